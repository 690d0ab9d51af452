/*
 * Defines the table and loader for CUPS; the macro must precede the include.
 */
#define KF_LAZY_DEFINING
#include "platform/lazy_cups.h"

KF_LAZY_LIBRARY_DEFINE(plat::lazy_cups, KF_CUPS_FUNCTIONS, "cups", "libcups.so.2", "printing")
