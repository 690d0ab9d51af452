// Pixel-exact hit tests: a point hits a sprite only where the sprite's pixel
// under it has a nonzero alpha, at any scale.
#include <cmath>

#include "common/pixel_forms.h"
#include "common/rle_image.h"
#include "plugins/sprites/sprite_engine.h"
#include "plugins/sprites/sprite_math.h"

bool CSpriteSubscriber::HitTestSprite(const SpriteNode& node, std::int32_t x, std::int32_t y) const {
  if (!node.area.Contains(x, y) || node.scale <= 0) return false;
  const double column_d = ScaledSource(std::int64_t{x} - node.area.left, node.inverse_scale, node.x_offset);
  const double row_d = ScaledSource(std::int64_t{y} - node.area.top, node.inverse_scale, node.y_offset);
  if (column_d < 0 || row_d < 0 || column_d >= node.width || row_d >= node.height) return false;
  const auto column = static_cast<std::uint32_t>(column_d);
  const auto row = static_cast<std::int32_t>(row_d);
  const void* pixels = PixelsOf(node);
  if (!pixels) return false;
  std::uint32_t pixel = 0;
  if (node.Form() == kFormArgb) {
    pixel = static_cast<const std::uint32_t*>(
        pixels)[static_cast<std::size_t>(row) * static_cast<std::size_t>(node.width) + column];
  } else if (node.Form() == kFormRle) {
    RleImage image;
    if (!RleImage::Open(pixels, static_cast<std::size_t>(node.bytes), &image)) return false;
    std::size_t left = 0;
    const std::uint32_t* words = image.Row(row, &left);
    if (!words) return false;
    // Only the one pixel of the row is expanded.
    WalkRleRow(words, left, column, 1, [&pixel](const RleSpan& s) {
      pixel = s.literals ? s.literals[0] : (s.code == rle::kZeroRun ? 0u : s.value);
    });
  } else {
    return false;
  }
  return AlphaOf(pixel) != 0;
}

std::int32_t CSpriteSubscriber::SpriteAtPoint(std::int32_t x, std::int32_t y) const {
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    const SpriteNode& node = *nodes_[i];
    if (node.level == 0) continue;  // the cursor and other overlays
    if (HitTestSprite(node, x, y)) return node.id;
  }
  return 0;
}
