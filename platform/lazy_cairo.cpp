/*
 * Defines cairo's table and loader; the macro must precede the include.
 */
#define KF_LAZY_DEFINING
#include "platform/lazy_cairo.h"

KF_LAZY_LIBRARY_DEFINE(plat::lazy_cairo, KF_CAIRO_FUNCTIONS, "cairo", "libcairo.so.2",
                       "printing and metafile drawing")
