/*
 * Instantiates libpng's function table, with the png_ names left unredirected.
 */
#define KF_LAZY_DEFINING
#include "platform/lazy_png.h"

KF_LAZY_LIBRARY_DEFINE(plat::lazy_png, KF_PNG_FUNCTIONS, "png", "libpng16.so.16", "pictures")
