/*
 * Defines GIO's table and loader; the macro must precede the include.
 */
#define KF_LAZY_DEFINING
#include "platform/lazy_gio.h"

KF_LAZY_LIBRARY_DEFINE(plat::lazy_gio, KF_GIO_FUNCTIONS, "gio", "libgio-2.0.so.0", "the desktop file chooser")
