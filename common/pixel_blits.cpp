/*
 * Writes 32-bit ARGB pixels row by row: plain rectangles, one scaled row, run-length images and
 * solid fills. The plain and scaled blits take their draw mode from the caller, while the
 * run-length blit follows the class of each code. Only the run-length blit clips, and only against
 * the source image, so callers must keep the destination in bounds.
 */
#include "common/pixel_blits.h"

#include <algorithm>
#include <cstring>

#include "common/pixel_forms.h"

void BlitRect(std::uint32_t* dst, const std::uint32_t* src, std::int32_t width, std::int32_t height,
              std::ptrdiff_t dst_pitch, std::ptrdiff_t src_pitch, int mode) {
  if (width <= 0 || height <= 0) return;
  const auto w = static_cast<std::size_t>(width);
  for (std::int32_t y = 0; y < height; ++y, dst += dst_pitch, src += src_pitch) {
    switch (mode) {
      case kDrawModeCopy:
        // memmove lets source and destination overlap within a row.
        std::memmove(dst, src, w * 4);
        break;
      case kDrawModeOpaque:
        for (std::size_t x = 0; x < w; ++x) {
          if ((src[x] >> 24) == 255) dst[x] = src[x];
        }
        break;
      default:
        for (std::size_t x = 0; x < w; ++x) dst[x] = BlendPixel(dst[x], src[x]);
        break;
    }
  }
}

void BlitScaledRow(std::uint32_t* dst, const std::uint32_t* src, std::int32_t count, std::uint32_t step,
                   std::uint32_t start, int mode) {
  std::uint32_t acc = start;
  for (std::int32_t k = 0; k < count; ++k, acc += step) {
    // With start 0 and step 0x8000, acc >> 16 gives 0, 0, 1, 1, doubling each pixel. Nothing
    // checks the index, so start and step must keep it inside the source row.
    const std::uint32_t s = src[acc >> 16];
    PutPixel(dst[k], s, mode);
  }
}

void BlitRle(void* dst, std::ptrdiff_t dst_pitch_bytes, const RleImage& image, std::int32_t width,
             std::int32_t height, std::int32_t sx, std::int32_t sy, std::int32_t count, std::int32_t rows) {
  if (sx < 0 || sy < 0 || count <= 0 || rows <= 0) return;
  // Width 10, sx 8 and count 5 leave 2 pixels; sx 12 leaves -2, which the check below rejects
  // before count is cast to unsigned.
  count = static_cast<std::int32_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(width) - sx));
  // The 64-bit sum keeps sy + rows from overflowing.
  const std::int64_t last =
      std::min<std::int64_t>({static_cast<std::int64_t>(sy) + rows, height, image.Rows()});
  if (count <= 0) return;
  auto* base = static_cast<unsigned char*>(dst);
  for (std::int32_t r = sy; r < last; ++r, base += dst_pitch_bytes) {
    std::size_t left = 0;
    const std::uint32_t* w = image.Row(r, &left);
    // A row without data still advances base, so later rows stay aligned.
    if (!w) continue;
    auto* d = reinterpret_cast<std::uint32_t*>(base);
    WalkRleRow(w, left, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(count),
               [d](const RleSpan& s) {
                 std::uint32_t* p = d + s.x;
                 switch (rle::ClassOfCode(s.code)) {
                   case 1:
                     if (s.literals) {
                       std::memcpy(p, s.literals, static_cast<std::size_t>(s.count) * 4);
                     } else {
                       std::fill(p, p + s.count, s.value);
                     }
                     break;
                   case 2:
                     // Literals are blended one by one, since each carries its own alpha.
                     for (std::int32_t i = 0; i < s.count; ++i)
                       p[i] = BlendPixel(p[i], s.literals ? s.literals[i] : s.value);
                     break;
                   default:
                     break;  // transparent: the destination is not touched
                 }
               });
  }
}

void FillRect(std::uint32_t* dst, std::uint32_t colour, std::int32_t width, std::int32_t height,
              std::ptrdiff_t pitch) {
  if (width <= 0 || height <= 0) return;
  // Alpha is stored as given; nothing is blended.
  for (std::int32_t y = 0; y < height; ++y, dst += pitch) std::fill(dst, dst + width, colour);
}
