// libpng16.so.16, opened on first use (platform/lazy_library.h): only runs
// that write pictures need it. The functions we call, and each name made a
// call through the table (png_jmpbuf goes through png_set_longjmp_fn).
#pragma once

#include <png.h>

#include "platform/lazy_library.h"

#define KF_PNG_FUNCTIONS(X)   \
  X(png_create_info_struct)   \
  X(png_create_write_struct)  \
  X(png_destroy_write_struct) \
  X(png_init_io)              \
  X(png_set_IHDR)             \
  X(png_set_longjmp_fn)       \
  X(png_write_end)            \
  X(png_write_info)           \
  X(png_write_row)

KF_LAZY_LIBRARY_DECLARE(plat::lazy_png, KF_PNG_FUNCTIONS)

// The source defining the table sees the names as they are.
#ifndef KF_LAZY_DEFINING
#define png_create_info_struct (::plat::lazy_png::Api().png_create_info_struct)
#define png_create_write_struct (::plat::lazy_png::Api().png_create_write_struct)
#define png_destroy_write_struct (::plat::lazy_png::Api().png_destroy_write_struct)
#define png_init_io (::plat::lazy_png::Api().png_init_io)
#define png_set_IHDR (::plat::lazy_png::Api().png_set_IHDR)
#define png_set_longjmp_fn (::plat::lazy_png::Api().png_set_longjmp_fn)
#define png_write_end (::plat::lazy_png::Api().png_write_end)
#define png_write_info (::plat::lazy_png::Api().png_write_info)
#define png_write_row (::plat::lazy_png::Api().png_write_row)
#endif
