// libfreetype.so.6, opened on first use (platform/lazy_library.h): the
// functions the menu drawing calls, and each name made a call through the
// table. Include after FreeType's own headers.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/lazy_library.h"

#define KF_FREETYPE_FUNCTIONS(X) \
  X(FT_Done_Face)                \
  X(FT_Done_FreeType)            \
  X(FT_Init_FreeType)            \
  X(FT_Load_Char)                \
  X(FT_New_Face)                 \
  X(FT_Set_Pixel_Sizes)

KF_LAZY_LIBRARY_DECLARE(lazy_freetype, KF_FREETYPE_FUNCTIONS)

// The source defining the table sees the names as they are.
#ifndef KF_LAZY_DEFINING
#define FT_Done_Face (::lazy_freetype::Api().FT_Done_Face)
#define FT_Done_FreeType (::lazy_freetype::Api().FT_Done_FreeType)
#define FT_Init_FreeType (::lazy_freetype::Api().FT_Init_FreeType)
#define FT_Load_Char (::lazy_freetype::Api().FT_Load_Char)
#define FT_New_Face (::lazy_freetype::Api().FT_New_Face)
#define FT_Set_Pixel_Sizes (::lazy_freetype::Api().FT_Set_Pixel_Sizes)
#endif
