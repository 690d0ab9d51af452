// Two-image mixes: a fade toward a colour, a block dissolve that a script
// runs step by step, a cross-fade and a convolution with a square kernel.
// The clipped source rectangles are copied before the destination is
// created or re-shaped, so a destination that is also a source mixes the
// picture it held.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/image_lock.h"
#include "common/msgids.h"
#include "plugins/imageops/engine_lock.h"
#include "plugins/imageops/imageops_subscriber.h"
#include "plugins/imageops/kernel_channels.h"

using namespace imageops;

namespace {

constexpr std::int32_t kMixToColour = 17, kMixDissolve = 18, kMixCrossFade = 19, kMixNothing = 20,
                       kMixConvolve = 21;

using Rows = std::vector<std::uint32_t>;

// Copies w x h pixels from (x, y) of a locked image into compact rows.
Rows CopyRect(const LockedImage& lock, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  Rows out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::int32_t r = 0; r < h; ++r)
    std::copy_n(lock.Row(y + r) + x, w, out.begin() + static_cast<std::ptrdiff_t>(r) * w);
  return out;
}

// Alpha classes of the pixels of the w x h corner of a locked image that lie
// outside its old_w x old_h corner.
int AlphaClassesOutside(const LockedImage& lock, std::int32_t w, std::int32_t h, std::int32_t old_w,
                        std::int32_t old_h) {
  int classes = 0;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::int32_t from = y < old_h ? std::clamp(old_w, 0, w) : 0;
    classes |= AlphaClassesOf(lock.Row(y) + from, w - from);
  }
  return classes;
}

// a moves toward b by e / 256 in every channel of the mask.
std::uint32_t MixPixel(std::uint32_t a, std::uint32_t b, int e, std::uint32_t mask) {
  std::uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) {
    const int ca = static_cast<int>((a >> s) & 0xFF), cb = static_cast<int>((b >> s) & 0xFF);
    r |= static_cast<std::uint32_t>(((ca * 256 + (cb - ca) * e) >> 8) & 0xFF) << s;
  }
  return (r & mask) | (a & ~mask);
}

// The generator the dissolve orders its blocks with.
class BlockRandom {
 public:
  explicit BlockRandom(std::uint32_t seed) : state_(seed) {}
  double Fraction() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<double>((state_ >> 16) & 0x7FFF) / 32767.0;
  }

 private:
  std::uint32_t state_;
};

}  // namespace

std::vector<std::uint8_t> DissolveCells(std::int32_t columns, std::int32_t rows, std::int32_t low,
                                        std::int32_t high, std::uint32_t seed) {
  const std::int64_t total = static_cast<std::int64_t>(columns) * rows;
  std::vector<std::uint8_t> cells(static_cast<std::size_t>(std::max<std::int64_t>(total, 0)), 0);
  if (total <= 0) return cells;
  high = static_cast<std::int32_t>(std::min<std::int64_t>(high, total));
  BlockRandom rnd(seed);
  std::int64_t k = 0;
  auto place = [&](std::int64_t cell) {
    cells[static_cast<std::size_t>(cell)] = (k < low || k > high) ? 1 : 2;
    ++k;
  };
  const std::int64_t phase1 =
      std::min<std::int64_t>(high, static_cast<std::int64_t>(0.8 * static_cast<double>(total)));
  while (k < phase1) {
    std::int64_t c = static_cast<std::int64_t>(rnd.Fraction() * (columns - 1) + 0.5);
    std::int64_t r = static_cast<std::int64_t>(rnd.Fraction() * (rows - 1) + 0.5);
    std::int64_t step = 3;
    while (cells[static_cast<std::size_t>(r * columns + c)] != 0) {
      c += step;
      if (c >= columns) {
        c = 0;
        if (++r >= rows) {
          r = 0;
          step = 1;
        }
      }
    }
    place(r * columns + c);
  }
  if (k < high) {
    std::vector<std::int64_t> free_cells;
    for (std::int64_t i = 0; i < total; ++i)
      if (cells[static_cast<std::size_t>(i)] == 0) free_cells.push_back(i);
    std::vector<bool> used(free_cells.size(), false);
    const auto count = static_cast<std::int64_t>(free_cells.size());
    while (k < high && count > 0) {
      std::int64_t i = static_cast<std::int64_t>(rnd.Fraction() * static_cast<double>(count - 1) + 0.5);
      while (used[static_cast<std::size_t>(i)]) i = (i + 1) % count;
      used[static_cast<std::size_t>(i)] = true;
      place(free_cells[static_cast<std::size_t>(i)]);
    }
  }
  return cells;
}

void CImageOpsSubscriber::MixImages(const MixArgs& in) {
  if (!bus_ || in.source1 == 0 || in.destination <= 0) return;
  const std::int32_t type = in.type == 0 ? kMixToColour : in.type;
  // The record holds as many words as the type reads; one the sender may not
  // point at leaves the destination as it was.
  const std::int64_t kernel = in.parameter > 0 && in.parameter <= 0xFFFF ? in.parameter : 0;
  const std::int64_t record_words = type == kMixToColour   ? 4
                                    : type == kMixDissolve ? 2
                                    : type == kMixConvolve ? kernel * kernel
                                                           : 0;
  const std::int32_t* record =
      record_words > 0 ? WordArray<const std::int32_t>(in.record, record_words) : nullptr;
  if (in.record != 0 && record_words > 0 && !record) return;
  const std::int32_t id1 = in.source1, id2 = in.source2 == 0 ? in.source1 : in.source2;

  Rows px1, px2;
  std::int32_t x1 = in.x1, y1 = in.y1, x2 = in.x2, y2 = in.y2, w = in.width, h = in.height;
  bool dst_exists = false;
  std::int32_t old_w = 0, old_h = 0;  // the destination's size before it is re-shaped
  bool spans_source1 = false;
  {
    LockedImage s1(bus_), s2(bus_), probe(bus_);
    if (!s1.LockChecked(id1, 0, kLockWantArgb) || !s1.IsArgb()) return;
    if (!s2.LockChecked(id2, 0, kLockWantArgb) || !s2.IsArgb()) return;
    dst_exists = probe.Lock(in.destination, 0, kLockWantArgb | kLockAcceptRle | kLockNoResourceFallback);
    old_w = probe.width, old_h = probe.height;
    probe.Release();
    // Clip x first, then y, in 64 bits.
    auto clip = [](std::int64_t& a, std::int64_t& b, std::int64_t& size, std::int64_t limit_a,
                   std::int64_t limit_b) {
      if (a < 0) {
        size += a;
        b -= a;
        a = 0;
      }
      if (b < 0) {
        size += b;
        a -= b;
        b = 0;
      }
      size = std::min({size, limit_a - a, limit_b - b});
    };
    std::int64_t wide_x1 = x1, wide_x2 = x2, wide_y1 = y1, wide_y2 = y2, wide_w = w, wide_h = h;
    clip(wide_x1, wide_x2, wide_w, s1.width, s2.width);
    clip(wide_y1, wide_y2, wide_h, s1.height, s2.height);
    // A clip that leaves nothing ends the mix.
    if (wide_w <= 0 || wide_h <= 0) return;
    x1 = static_cast<std::int32_t>(wide_x1), x2 = static_cast<std::int32_t>(wide_x2);
    y1 = static_cast<std::int32_t>(wide_y1), y2 = static_cast<std::int32_t>(wide_y2);
    w = static_cast<std::int32_t>(wide_w), h = static_cast<std::int32_t>(wide_h);
    spans_source1 = s1.width == w;
    px1 = CopyRect(s1, x1, y1, w, h);
    px2 = CopyRect(s2, x2, y2, w, h);
  }

  if (!dst_exists) {
    MessageBuf<7> create(MSG_CREATE_IMAGE, IntWord(in.destination), IntWord(w), IntWord(h), IntWord(0),
                         IntWord(0), IntWord(0), IntWord(255));
    bus_->Send(&create);
    SetDrawMode(bus_, in.destination, kDrawModeCopy);
  } else {
    MessageBuf<5> bounds(MSG_SPRITE_SET_BOUNDS, IntWord(in.destination), IntWord(0), IntWord(0), IntWord(w),
                         IntWord(h));
    bus_->Send(&bounds);
  }
  const std::int32_t rw = w;  // row length of the copied rectangles
  // Growing the destination adds transparent pixels that its draw mode knew
  // nothing of.
  const bool grown = dst_exists && (w > old_w || h > old_h);
  LockedImage dst(bus_);
  if (!dst.LockChecked(in.destination, 0, kLockWantArgb | kLockNoResourceFallback) || !dst.IsArgb()) {
    if (grown) LowerDrawMode(bus_, in.destination, kDrawModeOpaque);
    return;
  }
  // The destination has the rectangle's size now; a smaller answer limits the mix.
  w = std::min(w, dst.width);
  h = std::min(h, dst.height);
  if (w <= 0 || h <= 0) return;

  const int mode1 = SaneDrawMode(GetDrawMode(bus_, id1));
  const int mode2 = SaneDrawMode(GetDrawMode(bus_, id2));
  int dmode = SaneDrawMode(GetDrawMode(bus_, in.destination));
  const bool invalidate = !(in.channels & kChannelNoInvalidate);
  const std::uint32_t mask = ChannelMask(in.channels);
  const bool all = mask == 0xFFFFFFFFu;
  const bool alpha_selected = (mask & 0xFF000000u) != 0;
  // Amounts beyond 0..255 would push the mix past its ends.
  const std::int32_t amount = std::clamp(in.amount, 0, 255);
  const int e = amount + (amount >> 7);

  auto s1 = [&](std::int32_t x, std::int32_t y) {
    return px1[static_cast<std::size_t>(y) * static_cast<std::size_t>(rw) + static_cast<std::size_t>(x)];
  };
  auto s2 = [&](std::int32_t x, std::int32_t y) {
    return px2[static_cast<std::size_t>(y) * static_cast<std::size_t>(rw) + static_cast<std::size_t>(x)];
  };
  auto invalidate_rect = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    if (invalidate) InvalidateRect(bus_, in.destination, l, t, r, b);
  };
  auto invalidate_all = [&] { invalidate_rect(0, 0, w, h); };
  auto each = [&](auto&& f) {
    for (std::int32_t y = 0; y < h; ++y) {
      std::uint32_t* row = dst.Row(y);
      for (std::int32_t x = 0; x < w; ++x) row[x] = f(x, y, row[x]);
    }
  };
  auto copy1 = [&] { each([&](std::int32_t x, std::int32_t y, std::uint32_t) { return s1(x, y); }); };
  auto copy2 = [&] { each([&](std::int32_t x, std::int32_t y, std::uint32_t) { return s2(x, y); }); };

  switch (type) {
    case kMixToColour: {
      std::uint32_t colour = 0;
      if (record) {
        colour = (static_cast<std::uint32_t>(record[3]) & 0xFF) << 24 |
                 (static_cast<std::uint32_t>(record[0]) & 0xFF) << 16 |
                 (static_cast<std::uint32_t>(record[1]) & 0xFF) << 8 |
                 (static_cast<std::uint32_t>(record[2]) & 0xFF);
      }
      const int colour_mode = DrawModeOfColour(colour);
      if (amount == 0) {
        copy1();
        dmode = std::min(dmode, mode1);
      } else if (amount == 255 && all) {
        each([&](std::int32_t, std::int32_t, std::uint32_t) { return colour; });
        dmode = std::min(dmode, colour_mode);
      } else {
        dmode = std::min(dmode, mode1);
        if (alpha_selected && (mode1 != kDrawModeCopy || colour_mode != kDrawModeCopy))
          dmode = kDrawModeBlend;
        each([&](std::int32_t x, std::int32_t y, std::uint32_t) {
          return MixPixel(s1(x, y), colour, e, mask);
        });
      }
      invalidate_all();
      break;
    }
    case kMixCrossFade:
      invalidate_all();
      if (amount == 0) {
        copy1();
        dmode = mode1;
      } else if (amount == 255 && all) {
        copy2();
        dmode = mode2;
      } else {
        if (alpha_selected && (mode1 != kDrawModeCopy || mode2 != kDrawModeCopy)) dmode = kDrawModeBlend;
        // Without alpha in the mix every pixel keeps source 1's alpha.
        if (!alpha_selected) dmode = std::min(dmode, mode1);
        each([&](std::int32_t x, std::int32_t y, std::uint32_t) {
          return MixPixel(s1(x, y), s2(x, y), e, mask);
        });
      }
      break;
    case kMixDissolve:
      dmode = Dissolve(dst, w, h, rw, px1, px2, in, record, amount, mask, mode1, mode2, dmode);
      break;
    case kMixConvolve: {
      // Only over source 1's full width; the destination is shaped all the same.
      const std::int64_t n = in.parameter;
      if (!spans_source1 || n <= 0 || n > w || n > h || !record) break;
      const std::int32_t* k = record;
      std::int64_t sum = 0;
      for (std::int64_t i = 0; i < n * n; ++i) sum += k[i];
      // Weights that sum to 0 (an edge filter) are taken unscaled.
      if (sum == 0) sum = 1;
      // Every window that fits, the last row and column included. The
      // alpha written is a weighted sum like any channel: the mode is
      // lowered for what was written.
      int written = 0;
      for (std::int64_t y = 0; y + n <= h; ++y) {
        for (std::int64_t x = 0; x + n <= w; ++x) {
          std::int64_t acc[4] = {0, 0, 0, 0};
          for (std::int64_t j = 0; j < n; ++j) {
            for (std::int64_t i = 0; i < n; ++i) {
              const std::uint32_t p = s1(static_cast<std::int32_t>(x + i), static_cast<std::int32_t>(y + j));
              const std::int64_t wgt = k[j * n + i];
              for (int c = 0; c < 4; ++c) acc[c] += wgt * ((p >> (8 * c)) & 0xFF);
            }
          }
          std::uint32_t out = 0;
          for (int c = 0; c < 4; ++c)
            out |= static_cast<std::uint32_t>(std::clamp<std::int64_t>(acc[c] / sum, 0, 255)) << (8 * c);
          dst.Row(static_cast<std::int32_t>(y + n / 2))[x + n / 2] = out;
          written |= AlphaClass(out);
        }
      }
      dmode = std::min(dmode, ModeOfAlphaClasses(written));
      invalidate_all();
      break;
    }
    case kMixNothing:
    default:
      break;
  }
  // The type's mode describes the destination as it was and what the type
  // wrote; the pixels the growth added are described by what they hold now,
  // transparent where the type left them.
  if (grown) dmode = std::min(dmode, ModeOfAlphaClasses(AlphaClassesOutside(dst, w, h, old_w, old_h)));
  SetDrawMode(bus_, in.destination, dmode);
  dst.Release();
}

int CImageOpsSubscriber::Dissolve(LockedImage& dst, std::int32_t w, std::int32_t h, std::int32_t rw,
                                  const std::vector<std::uint32_t>& px1,
                                  const std::vector<std::uint32_t>& px2, const MixArgs& in,
                                  const std::int32_t* record, std::int32_t amount, std::uint32_t mask,
                                  int mode1, int mode2, int dmode) {
  const bool invalidate = !(in.channels & kChannelNoInvalidate);
  auto invalidate_rect = [&](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    if (invalidate) InvalidateRect(bus_, in.destination, l, t, r, b);
  };
  const bool all = mask == 0xFFFFFFFFu;
  // Draws columns [xa, xb) of rows [ya, yb) from one of the copies through the mask.
  auto draw = [&](const std::vector<std::uint32_t>& from, std::int32_t xa, std::int32_t ya, std::int32_t xb,
                  std::int32_t yb) {
    for (std::int32_t y = ya; y < yb; ++y) {
      std::uint32_t* row = dst.Row(y);
      const std::uint32_t* src = from.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rw);
      for (std::int32_t x = xa; x < xb; ++x) row[x] = (src[x] & mask) | (row[x] & ~mask);
    }
  };
  std::int32_t previous = -1;
  std::uint32_t seed = 0;
  if (record) {
    previous = record[0] <= 0 ? -1 : std::min(record[0], 255);
    seed = static_cast<std::uint32_t>(record[1]);
  } else {
    invalidate_rect(0, 0, w, h);
  }
  const std::int64_t s = in.parameter;
  if (s <= 0) return dmode;  // no blocks
  if (amount == 0) {
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x)
        dst.Row(y)[x] =
            px1[static_cast<std::size_t>(y) * static_cast<std::size_t>(rw) + static_cast<std::size_t>(x)];
    invalidate_rect(0, 0, w, h);
    return mode1;
  }
  if (amount == 255 && all) {
    draw(px2, 0, 0, w, h);
    invalidate_rect(0, 0, w, h);
    return mode2;
  }
  dmode = std::min({dmode, mode1, mode2});
  const auto rows = static_cast<std::int64_t>(static_cast<double>(h) / static_cast<double>(s) + 0.9999);
  const auto columns = static_cast<std::int64_t>(static_cast<double>(w) / static_cast<double>(s) + 0.9999);
  const std::int64_t total = rows * columns;
  const auto target = static_cast<std::int64_t>((static_cast<double>(total) * amount + 0.0001) / 255);
  std::int64_t prev_count = 0;
  if (previous > 0)
    prev_count =
        std::min(total, static_cast<std::int64_t>((static_cast<double>(total) * previous + 0.0001) / 255));
  const std::int64_t low = std::min(target, prev_count), high = std::max(target, prev_count);
  if (target == total) {
    draw(px2, 0, 0, w, h);
    invalidate_rect(0, 0, w, h);
    // Drawn without alpha, the destination keeps its own.
    return (mask & 0xFF000000u) ? mode2 : dmode;
  }
  const std::vector<std::uint8_t> cells =
      DissolveCells(static_cast<std::int32_t>(columns), static_cast<std::int32_t>(rows),
                    static_cast<std::int32_t>(low), static_cast<std::int32_t>(high), seed);
  for (std::int64_t r = 0; r < rows; ++r) {
    const auto ya = static_cast<std::int32_t>(std::min<std::int64_t>(s * r, h));
    const auto yb = static_cast<std::int32_t>(std::min<std::int64_t>(s * (r + 1), h));
    std::int64_t c0 = 0;
    while (c0 < columns) {
      const std::uint8_t cell = cells[static_cast<std::size_t>(r * columns + c0)];
      std::int64_t c1 = c0 + 1;
      while (c1 < columns && cells[static_cast<std::size_t>(r * columns + c1)] == cell) ++c1;
      const auto xa = static_cast<std::int32_t>(std::min<std::int64_t>(s * c0, w));
      const auto xb = static_cast<std::int32_t>(std::min<std::int64_t>(s * c1, w));
      if (previous <= 0) {
        draw(cell == 0 ? px1 : px2, xa, ya, xb, yb);
      } else if (cell == 2) {
        draw(target < prev_count ? px1 : px2, xa, ya, xb, yb);
        invalidate_rect(xa, ya, xb, yb);
      }
      c0 = c1;
    }
  }
  return dmode;
}
