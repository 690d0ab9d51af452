/*
 * Defines the FreeType call table, with the header's renaming macros switched off.
 */
#define KF_LAZY_DEFINING
#include "engine/display/lazy_freetype.h"

KF_LAZY_LIBRARY_DEFINE(lazy_freetype, KF_FREETYPE_FUNCTIONS, "freetype", "libfreetype.so.6", "menu texts")
