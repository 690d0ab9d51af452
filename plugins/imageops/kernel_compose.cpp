/*
 * Changes a rectangle of ARGB pixels in place by one operation, either everywhere or weighted by a
 * mask. Two of the kernels build a Composer per call, ask it whether anything can change, then go
 * down the rows calling BeginRow before Target, so that the blur means are ready for each row. The
 * run-length kernel only fills and does without the Composer. Channel masks decide which bytes of
 * a pixel may change, and the caller's draw mode is updated last, from the arguments and not from
 * the pixels written.
 */
#include "plugins/imageops/kernel_compose.h"

#include <algorithm>
#include <vector>

#include "plugins/imageops/kernel_channels.h"

namespace imageops {

void BuildLevelsTable(std::int32_t amount, std::uint8_t (&table)[256]) {
  const int b = amount & 255;
  const int c = (amount >> 8) & 255;
  // Contrast runs before brightness, and both round, so swapping them changes the table. The
  // constants hold the rounding: 12850 is 128 x 100 + 50, and 25450 is 255 x 100 - 50.
  for (int v = 0; v < 256; ++v) {
    int t = v;
    if (c < 100) {
      // Below 100 values are drawn towards 128: contrast 50 turns 0 into 6450 / 100 = 64 and 255
      // into 192.
      t = (c * (t - 128) + 12850) / 100;
    } else if (c > 100) {
      // Above 100 each half is pushed to its own end: contrast 150 turns 127 into 64 and 128 into
      // 19200 / 100 = 192.
      t = t < 128 ? ((200 - c) * t + 50) / 100 : ((200 - c) * t + 255 * c - 25450) / 100;
    }
    // Above 200 the factor 200 - c is negative and results leave the byte range (contrast 255
    // turns 128 into 325), so clamp before brightness.
    t = std::clamp(t, 0, 255);
    if (b < 100) {
      t = (t * b + 50) / 100;
    } else if (b > 100) {
      // Scales the distance to white: 100 at brightness 150 gives 17800 / 100 = 178.
      t = (t * (200 - b) + 255 * b - 25450) / 100;
    }
    table[v] = static_cast<std::uint8_t>(std::clamp(t, 0, 255));
  }
}

namespace {

// A smaller mode promises less about alpha. The result is only taken down, so *result must hold a
// mode before the call.
void Lower(int* result, int mode) {
  if (mode < *result) *result = mode;
}

// s already carries d's bytes in the unselected channels, so moving d towards s leaves those
// channels as they are.
std::uint32_t StoreThroughMask(std::uint32_t d, std::uint32_t s, std::uint32_t ma) {
  if (ma == 255) return s;
  return LerpPixel(d, s, static_cast<std::uint32_t>(AlphaWeight(static_cast<int>(ma))));
}

// The per-pixel rules of every type; one object per kernel call.
class Composer {
 public:
  // Keeps a reference to in, so the ComposeInput must outlive the object.
  Composer(const ComposeInput& in, std::int32_t w, std::int32_t channels, int type, std::int32_t amount,
           bool masked)
      : in_(in), w_(w), type_(type), amount_(amount) {
    nibbles_ = ChannelMask(channels);
    group_ = GroupMask(channels);
    strength_ = AlphaWeight(std::clamp(amount, 0, 255));
    // Percentage to 8.8 fixed point: 150 becomes 384, and Target then turns 100 into 38400 >> 8 =
    // 150. A negative factor ends up clamped to 0.
    scale_ = static_cast<std::int64_t>(amount) * 256 / 100;
    if (type == COMPOSE_LEVELS) BuildLevelsTable(amount, levels_);
    // Single nibbles decide by default. A blur without a mask takes the three colours as a group.
    // Levels stores the whole pixel once any colour nibble is set, which leaves alpha alone
    // because Target carries d's alpha over.
    select_ = nibbles_;
    if (IsBlurType(type) && !masked) select_ = group_;
    if (type == COMPOSE_LEVELS) select_ = ColourSelected(channels) ? 0xFFFFFFFFu : 0u;
    if (IsBlurType(type)) means_.resize(static_cast<std::size_t>(w));
  }

  // True when the type changes anything at all.
  bool Active() const {
    // The fill tests the same mask that Target will use. An unknown type is inactive, so the
    // kernels return before touching pixels or mode.
    switch (type_) {
      case COMPOSE_FILL:
        return amount_ == 0 ? group_ != 0 : nibbles_ != 0;
      case COMPOSE_ADD:
      case COMPOSE_SUBTRACT:
      case COMPOSE_SCALE:
      case COMPOSE_INVERT:
      case COMPOSE_GREY:
      case COMPOSE_BLUR:
      case COMPOSE_BLUR_LIGHTEN:
      case COMPOSE_BLUR_DARKEN:
      case COMPOSE_LEVELS:
        return select_ != 0;
      default:
        return false;
    }
  }

  // Prepares row y (the means of the blur types). The 5 x 5 sums are kept
  // as four 16-bit lanes per column (at most 25 x 255 = 6375), slid down one
  // row and across one column at a time; no lane ever goes below zero.
  void BeginRow(std::int32_t y) {
    if (!IsBlurType(type_) || !in_.neighbourhood) return;
    const std::size_t ns = static_cast<std::size_t>(w_) + 4;
    const std::uint32_t* copy = in_.neighbourhood;
    auto row = [&](std::int32_t r) { return copy + static_cast<std::size_t>(r) * ns; };
    // Consecutive rows cost one row in and one row out; the first row or a jump sums five rows
    // anew. Row 0 needs its own test because last_row_ starts at -1 and would make it look like a
    // successor.
    if (y == 0 || y != last_row_ + 1) {
      colsum_.assign(ns, 0);
      for (std::int32_t r = y; r < y + 5; ++r) {
        for (std::size_t x = 0; x < ns; ++x) colsum_[x] += Spread(row(r)[x]);
      }
    } else {
      const std::uint32_t* in = row(y + 4);
      const std::uint32_t* out = row(y - 1);
      for (std::size_t x = 0; x < ns; ++x) colsum_[x] = colsum_[x] + Spread(in[x]) - Spread(out[x]);
    }
    last_row_ = y;
    // Copy columns x to x + 4 form the window of destination column x, whose own pixel lies at x +
    // 2.
    std::uint64_t win = colsum_[0] + colsum_[1] + colsum_[2] + colsum_[3] + colsum_[4];
    for (std::size_t x = 0; x < static_cast<std::size_t>(w_); ++x) {
      std::uint32_t mean = 0;
      for (int c = 0; c < 4; ++c) {
        const std::uint32_t sum = static_cast<std::uint32_t>((win >> (16 * c)) & 0xFFFFu);
        // Divides by 25 with a multiply, 2621 / 65536 being just under 1 / 25: a sum of 2500 gives
        // 2512 x 2621 >> 16 = 100, and the largest, 6375, gives 255.
        mean |= (((sum + 12) * 2621) >> 16) << (8 * c);
      }
      means_[x] = mean;
      // At the last x, x + 5 equals ns and there is no further column to take in.
      if (x + 5 < ns) win = win + colsum_[x + 5] - colsum_[x];
    }
  }

  // The selected result S for destination pixel d at column x; false when
  // the pixel is left alone (fill thresholds).
  bool Target(std::uint32_t d, std::int32_t x, std::uint32_t* out) const {
    std::uint32_t t = 0;
    switch (type_) {
      case COMPOSE_FILL: {
        if (amount_ == 0) {
          *out = Select(d, in_.colour, group_);
          return true;
        }
        // Amount 128 fills only alphas 128 to 255, amount -128 only alphas 0 to 127. Negating in
        // 64 bits also holds for the lowest int.
        const std::int64_t a = d >> 24;
        if (amount_ > 0 ? a < amount_ : a >= -static_cast<std::int64_t>(amount_)) return false;
        *out = Select(d, in_.colour, nibbles_);
        return true;
      }
      case COMPOSE_ADD:
      case COMPOSE_SUBTRACT:
      case COMPOSE_SCALE:
      case COMPOSE_INVERT:
        for (int shift = 0; shift <= 24; shift += 8) {
          const int dc = ByteOf(d, shift);
          const int cc = ByteOf(in_.colour, shift);
          std::int64_t v;
          if (type_ == COMPOSE_ADD)
            v = std::min(255, dc + cc);
          else if (type_ == COMPOSE_SUBTRACT)
            v = std::max(0, dc - cc);
          else if (type_ == COMPOSE_SCALE)
            v = std::clamp<std::int64_t>((dc * scale_) >> 8, 0, 255);
          else
            v = LerpChannel(dc, 255 - dc, strength_);
          t |= static_cast<std::uint32_t>(v) << shift;
        }
        break;
      case COMPOSE_GREY: {
        // The weights add up to 32, so the shift by 5 keeps white at 255.
        const int g = (4 * ByteOf(d, 0) + 18 * ByteOf(d, 8) + 10 * ByteOf(d, 16)) >> 5;
        t = d & 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
          t |= static_cast<std::uint32_t>(LerpChannel(ByteOf(d, shift), g, strength_)) << shift;
        }
        break;
      }
      case COMPOSE_BLUR:
      case COMPOSE_BLUR_LIGHTEN:
      case COMPOSE_BLUR_DARKEN: {
        const std::uint32_t mean = means_[static_cast<std::size_t>(x)];
        for (int shift = 0; shift <= 24; shift += 8) {
          const int dc = ByteOf(d, shift), mc = ByteOf(mean, shift);
          int v = dc;
          // Decided per channel: a lightening blur may raise red and leave blue in the same pixel.
          if (type_ == COMPOSE_BLUR || (type_ == COMPOSE_BLUR_LIGHTEN && dc < mc) ||
              (type_ == COMPOSE_BLUR_DARKEN && dc > mc)) {
            v = LerpChannel(dc, mc, strength_);
          }
          t |= static_cast<std::uint32_t>(v) << shift;
        }
        break;
      }
      case COMPOSE_LEVELS:
        t = (d & 0xFF000000u) | static_cast<std::uint32_t>(levels_[ByteOf(d, 16)]) << 16 |
            static_cast<std::uint32_t>(levels_[ByteOf(d, 8)]) << 8 | levels_[ByteOf(d, 0)];
        break;
      default:
        return false;
    }
    *out = Select(d, t, select_);
    return true;
  }

  // Fill of every channel at full strength: a plain row fill.
  bool IsPlainFill() const { return type_ == COMPOSE_FILL && amount_ == 0 && group_ == 0xFFFFFFFFu; }

 private:
  const ComposeInput& in_;
  std::int32_t w_;
  int type_;
  std::int32_t amount_;
  std::uint32_t nibbles_ = 0, group_ = 0, select_ = 0;
  int strength_ = 0;
  std::int64_t scale_ = 0;
  std::uint8_t levels_[256] = {};
  static std::uint64_t Spread(std::uint32_t p) {
    return (p & 0xFFu) | static_cast<std::uint64_t>((p >> 8) & 0xFFu) << 16 |
           static_cast<std::uint64_t>((p >> 16) & 0xFFu) << 32 | static_cast<std::uint64_t>(p >> 24) << 48;
  }
  // Sums over the five copy rows of the last prepared row, one entry per copy column; they can be
  // slid only to the row right after last_row_.
  std::vector<std::uint64_t> colsum_;
  std::int32_t last_row_ = -1;
  std::vector<std::uint32_t> means_;
};

// Result mode of every type but the fill, with or without a mask.
void LowerForType(int type, std::int32_t channels, std::uint32_t colour, std::int32_t amount, bool masked,
                  int dst_mode, int* result) {
  if (!AlphaSelected(channels)) return;
  switch (type) {
    case COMPOSE_ADD:
    case COMPOSE_SUBTRACT:
      // Without a mask, adding or subtracting an alpha of 0 changes no alpha, so the mode can
      // stay.
      if (masked || (colour >> 24) != 0) *result = kDrawModeBlend;
      break;
    case COMPOSE_SCALE:
    case COMPOSE_BLUR:
    case COMPOSE_BLUR_LIGHTEN:
    case COMPOSE_BLUR_DARKEN:
      *result = kDrawModeBlend;
      break;
    case COMPOSE_INVERT: {
      // A full-strength inversion keeps alpha two-valued (an opaque image
      // becomes a transparent one); a partial one leaves alpha in between.
      const int w = AlphaWeight(std::clamp(amount, 0, 255));
      if (masked)
        *result = kDrawModeBlend;
      else if (w == 0)
        break;
      else if (w != 256)
        *result = kDrawModeBlend;
      else if (dst_mode == kDrawModeCopy)
        *result = kDrawModeOpaque;
      break;
    }
    default:
      break;
  }
}

}  // namespace

void ComposeKernelNoMask(std::uint32_t* dst, std::ptrdiff_t stride, std::int32_t w, std::int32_t h,
                         const ComposeInput& in, std::int32_t channels, int type, std::int32_t amount,
                         int dst_mode, int* result) {
  if (w <= 0 || h <= 0) return;
  Composer c(in, w, channels, type, amount, false);
  if (!c.Active()) return;
  if (IsBlurType(type) && !in.neighbourhood) return;
  if (c.IsPlainFill()) {
    for (std::int32_t y = 0; y < h; ++y, dst += stride) std::fill(dst, dst + w, in.colour);
  } else {
    for (std::int32_t y = 0; y < h; ++y, dst += stride) {
      // Ascending rows let BeginRow slide its sums. Writing in place does not disturb a blur,
      // whose means come from the separate neighbourhood copy.
      c.BeginRow(y);
      for (std::int32_t x = 0; x < w; ++x) {
        std::uint32_t s;
        if (c.Target(dst[x], x, &s)) dst[x] = s;
      }
    }
  }
  if (type == COMPOSE_FILL) {
    // Applies to a threshold fill as well, even if no pixel passed.
    if (AlphaSelected(channels)) Lower(result, DrawModeOfColour(in.colour));
  } else {
    LowerForType(type, channels, in.colour, amount, false, dst_mode, result);
  }
}

void ComposeKernelArgbMask(std::uint32_t* dst, std::ptrdiff_t stride, std::int32_t w, std::int32_t h,
                           const ComposeInput& in, std::int32_t channels, const std::uint32_t* mask,
                           std::ptrdiff_t mask_stride, int type, std::int32_t amount, int dst_mode,
                           int mask_mode, int* result) {
  if (w <= 0 || h <= 0) return;
  Composer c(in, w, channels, type, amount, true);
  if (!c.Active()) return;
  if (IsBlurType(type) && !in.neighbourhood) return;
  // With a plain fill and a two-valued mask, each non-zero mask alpha counts as full, so the
  // colour is stored unmixed.
  const bool two_valued = type == COMPOSE_FILL && amount == 0 && mask_mode == kDrawModeOpaque;
  for (std::int32_t y = 0; y < h; ++y, dst += stride, mask += mask_stride) {
    c.BeginRow(y);
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint32_t ma = mask[x] >> 24;
      if (ma == 0) continue;
      if (two_valued) ma = 255;
      std::uint32_t s;
      if (c.Target(dst[x], x, &s)) dst[x] = StoreThroughMask(dst[x], s, ma);
    }
  }
  if (type == COMPOSE_FILL) {
    if (AlphaSelected(channels)) {
      Lower(result, DrawModeOfColour(in.colour));
      // Partial mask alphas mix old and new alpha, which can leave values in between even for an
      // opaque colour.
      if (mask_mode == kDrawModeBlend) *result = kDrawModeBlend;
    }
  } else {
    LowerForType(type, channels, in.colour, amount, true, dst_mode, result);
  }
}

void ComposeKernelRunMask(std::uint32_t* dst, std::ptrdiff_t stride, std::int32_t w, std::int32_t h,
                          std::uint32_t colour, std::int32_t channels, const RleImage& mask, std::int32_t mx,
                          std::int32_t my, std::int32_t mask_width, int dst_mode, int mask_mode,
                          int* result) {
  if (w <= 0 || h <= 0 || mx < 0 || my < 0) return;
  w = static_cast<std::int32_t>(std::min<std::int64_t>(w, static_cast<std::int64_t>(mask_width) - mx));
  const std::uint32_t group = GroupMask(channels);
  if (w <= 0 || group == 0) return;
  for (std::int32_t i = 0; i < h; ++i, dst += stride) {
    std::size_t left = 0;
    const std::uint32_t* words = mask.Row(my + i, &left);
    if (!words) continue;
    std::uint32_t* row = dst;
    WalkRleRow(words, left, static_cast<std::uint32_t>(mx), static_cast<std::uint32_t>(w),
               [&](const RleSpan& s) {
                 // Span positions count from the window's left edge at mx, so s.x indexes the
                 // destination row directly.
                 std::uint32_t* p = row + s.x;
                 switch (rle::ClassOfCode(s.code)) {
                   case 1:
                     if (group == 0xFFFFFFFFu) {
                       std::fill(p, p + s.count, colour);
                     } else {
                       for (std::int32_t k = 0; k < s.count; ++k) p[k] = Select(p[k], colour, group);
                     }
                     break;
                   case 2:
                     for (std::int32_t k = 0; k < s.count; ++k) {
                       const std::uint32_t ma = (s.literals ? s.literals[k] : s.value) >> 24;
                       if (ma == 0) continue;
                       p[k] = StoreThroughMask(p[k], Select(p[k], colour, group), ma);
                     }
                     break;
                   default:
                     break;
                 }
               });
  }
  // Assigned and not lowered, so the earlier value is lost; the early returns above leave it as it
  // was.
  if (AlphaSelected(channels)) *result = std::min({dst_mode, mask_mode, DrawModeOfColour(colour)});
}

}  // namespace imageops
