// libcairo.so.2, opened on first use (platform/lazy_library.h): the functions
// we call, and each name made a call through the table.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>

#include "platform/lazy_library.h"

#define KF_CAIRO_FUNCTIONS(X)       \
  X(cairo_clip)                     \
  X(cairo_close_path)               \
  X(cairo_create)                   \
  X(cairo_destroy)                  \
  X(cairo_fill)                     \
  X(cairo_font_extents)             \
  X(cairo_format_stride_for_width)  \
  X(cairo_get_source)               \
  X(cairo_image_surface_create)     \
  X(cairo_image_surface_get_data)   \
  X(cairo_image_surface_get_stride) \
  X(cairo_line_to)                  \
  X(cairo_matrix_init)              \
  X(cairo_matrix_invert)            \
  X(cairo_matrix_transform_point)   \
  X(cairo_move_to)                  \
  X(cairo_new_path)                 \
  X(cairo_paint)                    \
  X(cairo_pattern_set_filter)       \
  X(cairo_pdf_surface_create)       \
  X(cairo_pdf_surface_set_metadata) \
  X(cairo_rectangle)                \
  X(cairo_restore)                  \
  X(cairo_save)                     \
  X(cairo_scale)                    \
  X(cairo_select_font_face)         \
  X(cairo_set_fill_rule)            \
  X(cairo_set_font_size)            \
  X(cairo_set_line_cap)             \
  X(cairo_set_line_join)            \
  X(cairo_set_line_width)           \
  X(cairo_set_source_rgb)           \
  X(cairo_set_source_surface)       \
  X(cairo_show_page)                \
  X(cairo_show_text)                \
  X(cairo_status)                   \
  X(cairo_stroke)                   \
  X(cairo_surface_destroy)          \
  X(cairo_surface_finish)           \
  X(cairo_surface_flush)            \
  X(cairo_surface_mark_dirty)       \
  X(cairo_surface_status)           \
  X(cairo_text_extents)             \
  X(cairo_translate)

KF_LAZY_LIBRARY_DECLARE(plat::lazy_cairo, KF_CAIRO_FUNCTIONS)

// The source defining the table sees the names as they are.
#ifndef KF_LAZY_DEFINING
#define cairo_clip (::plat::lazy_cairo::Api().cairo_clip)
#define cairo_close_path (::plat::lazy_cairo::Api().cairo_close_path)
#define cairo_create (::plat::lazy_cairo::Api().cairo_create)
#define cairo_destroy (::plat::lazy_cairo::Api().cairo_destroy)
#define cairo_fill (::plat::lazy_cairo::Api().cairo_fill)
#define cairo_font_extents (::plat::lazy_cairo::Api().cairo_font_extents)
#define cairo_format_stride_for_width (::plat::lazy_cairo::Api().cairo_format_stride_for_width)
#define cairo_get_source (::plat::lazy_cairo::Api().cairo_get_source)
#define cairo_image_surface_create (::plat::lazy_cairo::Api().cairo_image_surface_create)
#define cairo_image_surface_get_data (::plat::lazy_cairo::Api().cairo_image_surface_get_data)
#define cairo_image_surface_get_stride (::plat::lazy_cairo::Api().cairo_image_surface_get_stride)
#define cairo_line_to (::plat::lazy_cairo::Api().cairo_line_to)
#define cairo_matrix_init (::plat::lazy_cairo::Api().cairo_matrix_init)
#define cairo_matrix_invert (::plat::lazy_cairo::Api().cairo_matrix_invert)
#define cairo_matrix_transform_point (::plat::lazy_cairo::Api().cairo_matrix_transform_point)
#define cairo_move_to (::plat::lazy_cairo::Api().cairo_move_to)
#define cairo_new_path (::plat::lazy_cairo::Api().cairo_new_path)
#define cairo_paint (::plat::lazy_cairo::Api().cairo_paint)
#define cairo_pattern_set_filter (::plat::lazy_cairo::Api().cairo_pattern_set_filter)
#define cairo_pdf_surface_create (::plat::lazy_cairo::Api().cairo_pdf_surface_create)
#define cairo_pdf_surface_set_metadata (::plat::lazy_cairo::Api().cairo_pdf_surface_set_metadata)
#define cairo_rectangle (::plat::lazy_cairo::Api().cairo_rectangle)
#define cairo_restore (::plat::lazy_cairo::Api().cairo_restore)
#define cairo_save (::plat::lazy_cairo::Api().cairo_save)
#define cairo_scale (::plat::lazy_cairo::Api().cairo_scale)
#define cairo_select_font_face (::plat::lazy_cairo::Api().cairo_select_font_face)
#define cairo_set_fill_rule (::plat::lazy_cairo::Api().cairo_set_fill_rule)
#define cairo_set_font_size (::plat::lazy_cairo::Api().cairo_set_font_size)
#define cairo_set_line_cap (::plat::lazy_cairo::Api().cairo_set_line_cap)
#define cairo_set_line_join (::plat::lazy_cairo::Api().cairo_set_line_join)
#define cairo_set_line_width (::plat::lazy_cairo::Api().cairo_set_line_width)
#define cairo_set_source_rgb (::plat::lazy_cairo::Api().cairo_set_source_rgb)
#define cairo_set_source_surface (::plat::lazy_cairo::Api().cairo_set_source_surface)
#define cairo_show_page (::plat::lazy_cairo::Api().cairo_show_page)
#define cairo_show_text (::plat::lazy_cairo::Api().cairo_show_text)
#define cairo_status (::plat::lazy_cairo::Api().cairo_status)
#define cairo_stroke (::plat::lazy_cairo::Api().cairo_stroke)
#define cairo_surface_destroy (::plat::lazy_cairo::Api().cairo_surface_destroy)
#define cairo_surface_finish (::plat::lazy_cairo::Api().cairo_surface_finish)
#define cairo_surface_flush (::plat::lazy_cairo::Api().cairo_surface_flush)
#define cairo_surface_mark_dirty (::plat::lazy_cairo::Api().cairo_surface_mark_dirty)
#define cairo_surface_status (::plat::lazy_cairo::Api().cairo_surface_status)
#define cairo_text_extents (::plat::lazy_cairo::Api().cairo_text_extents)
#define cairo_translate (::plat::lazy_cairo::Api().cairo_translate)
#endif
