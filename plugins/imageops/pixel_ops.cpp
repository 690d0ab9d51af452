// Single-pixel reads and writes, the bounds of the pixels whose alpha passes
// a threshold, and the flood fill.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/image_lock.h"
#include "common/msgids.h"
#include "common/rle_image.h"
#include "platform/lowmem.h"
#include "plugins/imageops/engine_lock.h"
#include "plugins/imageops/imageops_subscriber.h"
#include "plugins/imageops/kernel_channels.h"

using namespace imageops;

namespace {

// The lock may hand back either plain ARGB or run-length rows under this value, so GetPixel has to
// branch on IsArgb() and IsRle().
constexpr std::int32_t kLockReadAny = kLockWantArgb | kLockAcceptRle;
constexpr std::int32_t kLockWriteSprite = kLockWantArgb | kLockNoResourceFallback;
// Visited-map value of a pattern pixel: outside the region, never matched.
constexpr std::uint8_t kOutline = 2;

// Result pointers may be null: a caller passes only those it wants filled.
void Store(std::int32_t* out, std::int32_t v) {
  if (out) *out = v;
}

bool Inside(const LockedImage& lock, std::int32_t x, std::int32_t y) {
  return x >= 0 && y >= 0 && x < lock.width && y < lock.height;
}

// The mask of the channels a channel-flags argument selects, by nibble.
std::uint32_t NibbleMask(std::int32_t channels) {
  // The nibbles do not follow the byte order of a pixel: from the lowest up they stand for alpha,
  // blue, green and red. One set bit selects the whole channel, so 0x0011 gives 0xFF0000FF. With
  // no nibble set the mask is 0 and, at tolerance 0, each unvisited pixel equals the seed.
  std::uint32_t m = 0;
  if (channels & 0x000F) m |= 0xFF000000u;
  if (channels & 0x00F0) m |= 0x000000FFu;
  if (channels & 0x0F00) m |= 0x0000FF00u;
  if (channels & 0xF000) m |= 0x00FF0000u;
  return m;
}

}  // namespace

// Returns 1 with each channel as 0..255. On a return of 0 the outputs are untouched, since they
// are stored only after the pixel has been read.
std::int32_t CImageOpsSubscriber::GetPixel(std::int32_t image, std::int32_t x, std::int32_t y,
                                           std::int32_t* red, std::int32_t* green, std::int32_t* blue,
                                           std::int32_t* alpha) {
  if (!bus_) return 0;
  LockedImage lock(bus_);
  if (!lock.LockChecked(image, 0, kLockReadAny) || !Inside(lock, x, y)) return 0;
  std::uint32_t p = 0;
  if (lock.IsArgb()) {
    p = lock.Row(y)[x];
  } else if (lock.IsRle()) {
    RleImage rle;
    if (!RleImage::Open(lock.pixels, plat::LowSize(lock.pixels), &rle)) return 0;
    // A run-length row cannot be indexed by x, so the whole row is decoded and one entry picked.
    // Inside() has already made sure that the row holds at least x + 1 entries.
    std::vector<std::uint32_t> row(static_cast<std::size_t>(lock.width));
    if (!DecodeRleRow(rle, row.data(), y, static_cast<std::uint32_t>(lock.width))) return 0;
    p = row[static_cast<std::size_t>(x)];
  } else {
    return 0;
  }
  Store(blue, static_cast<std::int32_t>(p & 0xFF));
  Store(green, static_cast<std::int32_t>((p >> 8) & 0xFF));
  Store(red, static_cast<std::int32_t>((p >> 16) & 0xFF));
  Store(alpha, static_cast<std::int32_t>(p >> 24));
  return 1;
}

// A negative channel argument leaves that channel as it is. Of the others only the low 8 bits
// count, so 256 writes 0.
std::int32_t CImageOpsSubscriber::SetPixel(std::int32_t image, std::int32_t x, std::int32_t y,
                                           std::int32_t red, std::int32_t green, std::int32_t blue,
                                           std::int32_t alpha) {
  if (!bus_) return 0;
  LockedImage lock(bus_);
  if (!lock.LockChecked(image, 0, kLockWriteSprite) || !lock.IsArgb() || !Inside(lock, x, y)) return 0;
  std::uint32_t& p = lock.Row(y)[x];
  // Listed from the lowest byte of the pixel upwards, so that 8 * c is the shift of channel c;
  // reordering the array would swap colours.
  const std::int32_t values[4] = {blue, green, red, alpha};
  for (int c = 0; c < 4; ++c) {
    if (values[c] < 0) continue;
    const int shift = 8 * c;
    // Clears one byte and puts the new one in. With p = 0x80112233 and red = 0x1FF, c is 2 and the
    // shift 16: 0x80002233 becomes 0x80FF2233.
    p = (p & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(values[c]) & 0xFFu) << shift;
  }
  // An alpha below 255 may no longer fit the image's draw mode: the mode
  // is lowered then (and only then asked for).
  if (alpha >= 0 && (alpha & 0xFF) != 255) LowerDrawMode(bus_, image, ModeOfAlphaClasses(AlphaClass(p)));
  return 1;
}

// A positive threshold selects alphas at or above it, a negative one alphas at or below its
// magnitude: -10 selects 0..10. Zero acts as 1, which selects each pixel that is not fully
// transparent. Returns 1 if a pixel was selected.
std::int32_t CImageOpsSubscriber::GetOpaqueBounds(std::int32_t image, std::int32_t* x_out,
                                                  std::int32_t* y_out, std::int32_t* width_out,
                                                  std::int32_t* height_out, std::int32_t threshold) {
  if (!bus_) return 0;
  LockedImage lock(bus_);
  if (!lock.LockChecked(image, 0, kLockWriteSprite) || !lock.IsArgb()) return 0;
  if (threshold == 0) threshold = 1;
  // Widened to 64 bits so that negating the smallest 32-bit threshold below cannot overflow.
  const std::int64_t t = threshold;
  // The box starts inside out, so the first selected pixel sets all four sides. A right side still
  // at -1 afterwards means that none was selected.
  std::int32_t left = lock.width, top = lock.height, right = -1, bottom = -1;
  for (std::int32_t y = 0; y < lock.height; ++y) {
    const std::uint32_t* row = lock.Row(y);
    for (std::int32_t x = 0; x < lock.width; ++x) {
      const std::int64_t a = row[x] >> 24;
      if (t > 0 ? a >= t : a <= -t) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  const bool found = right >= 0;
  Store(x_out, found ? left : 0);
  Store(y_out, found ? top : 0);
  // The sides are inclusive, hence the + 1: columns 3 to 5 are 3 wide. With nothing selected the
  // outputs describe the whole image at 0,0, and only the return value tells the cases apart.
  Store(width_out, found ? right - left + 1 : lock.width);
  Store(height_out, found ? bottom - top + 1 : lock.height);
  lock.Release();
  return found ? 1 : 0;
}

// Scanline fill of the region joined to the seed through horizontal and vertical neighbours.
// Matching reads the `read` image and painting goes to the `written` one. A visited map and a
// stack of spans drive it, and the bounding box gathered on the way decides which messages follow.
void CImageOpsSubscriber::FloodFill(const FloodFillArgs& a) {
  if (!bus_) return;
  // The pattern is a square tile of side floor(sqrt(count)).
  const std::int64_t side = PatternSide(a.pattern_count);
  if (side > 0 && !a.pattern) return;
  const std::int32_t type = a.type == 0 ? 2 : a.type;

  LockedImage out(bus_), in(bus_);
  if (!out.LockChecked(a.written, 0, kLockWriteSprite) || !out.IsArgb()) return;
  if (!in.LockChecked(a.read, 0, kLockWantArgb) || !in.IsArgb()) return;

  const int old_mode = SaneDrawMode(GetDrawMode(bus_, a.written));
  int new_mode = old_mode;
  // A negative alpha writes no alpha, so the mode stays. Otherwise it can only go down to what the
  // fill's alpha allows, except that a graded fill, which leaves in-between alphas, gets the blend
  // mode.
  if (a.alpha >= 0) {
    const int limit = DrawModeOfColour(static_cast<std::uint32_t>(a.alpha & 0xFF) << 24);
    new_mode = std::min(old_mode, limit);
    if (type == 1 && a.tolerance != 0) new_mode = kDrawModeBlend;
  }

  const std::int32_t w = in.width, h = in.height;
  // The same coordinates index both images, so the written one must cover the read one. It may be
  // larger: pixels beyond w and h are never reached.
  if (out.width < w || out.height < h || a.seed_x < 0 || a.seed_y < 0 || a.seed_x >= w || a.seed_y >= h)
    return;

  const std::uint32_t cmask = NibbleMask(a.channels);
  // Channels with a negative argument stay out of write_mask and so keep their old bits. Red 255
  // and blue 0 with green and alpha -1 give fill 0x00FF0000 and write_mask 0x00FF00FF.
  std::uint32_t fill = 0, write_mask = 0;
  const std::int32_t args[4] = {a.red, a.green, a.blue, a.alpha};
  const int shifts[4] = {16, 8, 0, 24};
  for (int c = 0; c < 4; ++c) {
    if (args[c] < 0) continue;
    fill |= (static_cast<std::uint32_t>(args[c]) & 0xFFu) << shifts[c];
    write_mask |= 0xFFu << shifts[c];
  }
  const std::uint32_t keep = ~write_mask;
  const std::uint32_t seed = in.Row(a.seed_y)[a.seed_x] & cmask;
  const std::int32_t tol = a.tolerance;
  // A graded fill divides by the tolerance, so with tolerance 0 it becomes the flat fill.
  const std::int32_t kind = (type == 1 && tol == 0) ? 2 : type;

  std::int32_t bl = out.width, bt = out.height, br = -1, bb = -1;
  int tile_alphas = 0;  // the classes of the pattern entries written
  auto widen = [&](std::int32_t x, std::int32_t y) {
    bl = std::min(bl, x);
    br = std::max(br, x);
    bt = std::min(bt, y);
    bb = std::max(bb, y);
  };

  std::vector<std::uint8_t> visited;
  bool have_map = true;
  try {
    visited.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  } catch (const std::bad_alloc&) {
    // Without the map the fill is skipped, the box stays empty, and neither bounds nor a redraw go
    // out.
    have_map = false;
  }

  if (have_map && (kind == 1 || kind == 2 || kind == 20)) {
    auto vis = [&](std::int32_t x, std::int32_t y) -> std::uint8_t& {
      return visited[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
    };
    auto channel_diff = [&](std::uint32_t p, int shift) {
      return std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((seed >> shift) & 0xFF));
    };
    auto match = [&](std::int32_t x, std::int32_t y) {
      // Must come before the colour test: in a fill of an image into itself, a painted pixel no
      // longer holds its original colour.
      if (vis(x, y)) return false;
      const std::uint32_t p = in.Row(y)[x] & cmask;
      if (tol == 0) return p == seed;
      // The difference must be strictly below the tolerance in each channel: 10 accepts up to 9.
      // Channels outside cmask are 0 on both sides and so pass any positive tolerance.
      for (int s = 0; s < 32; s += 8)
        if (!(channel_diff(p, s) < tol)) return false;
      return true;
    };
    auto fill_pixel = [&](std::int32_t x, std::int32_t y) {
      vis(x, y) = 1;
      widen(x, y);
      std::uint32_t& d = out.Row(y)[x];
      if (kind == 2) {
        d = (d & keep) | fill;
      } else if (kind == 1) {
        // Read before d is written, as both may be the same pixel.
        const std::uint32_t p = in.Row(y)[x] & cmask;
        int diff = 0;
        for (int s = 0; s < 32; s += 8) diff = std::max(diff, channel_diff(p, s));
        // match() has ensured diff < tol, so the weight lies in 1..256. With tol 32 and diff 8 it
        // is 256 - 64 = 192, and a channel of 100 with target 200 moves by 100 * 192 >> 8 = 75 to
        // 175.
        const std::uint32_t weight =
            256u - static_cast<std::uint32_t>(diff) * 256u / static_cast<std::uint32_t>(tol);
        for (int c = 0; c < 4; ++c) {
          if (args[c] < 0) continue;
          const int ch = static_cast<int>((d >> shifts[c]) & 0xFF);
          const int target = args[c] & 0xFF;
          const int v = (ch + (((target - ch) * static_cast<int>(weight)) >> 8)) & 0xFF;
          d = (d & ~(0xFFu << shifts[c])) | static_cast<std::uint32_t>(v) << shifts[c];
        }
      }
    };
    // A pattern pixel lies just outside the region: it is marked so, or a
    // fill of an image into itself would read the entry back, and one equal
    // to the seed would carry the fill through the outline.
    auto tile = [&](std::int32_t x, std::int32_t y) {
      if (side <= 0) return;
      // The tile is anchored at the image's origin, not at the seed. With side 3, pixel 7,5 takes
      // entry 3 * 2 + 1 = 7.
      const std::int64_t i = side == 1 ? 0 : side * (y % side) + (x % side);
      vis(x, y) = kOutline;
      out.Row(y)[x] = a.pattern[i];
      tile_alphas |= AlphaClass(a.pattern[i]);
      widen(x, y);
    };

    // A growable span stack: no span is ever dropped.
    struct Span {
      // A run l..r on row y, with dy the direction of the neighbouring row still to be scanned.
      std::int32_t y, l, r, dy;
    };
    std::vector<Span> stack;
    auto push = [&](std::int32_t y, std::int32_t l, std::int32_t r, std::int32_t dy) {
      if (y + dy >= 0 && y + dy < h) stack.push_back({y, l, r, dy});
    };
    push(a.seed_y, a.seed_x, a.seed_x, 1);
    // Popped first, as the stack is last in, first out: it scans the seed's own row, coming from
    // the row after it. The span pushed before it then covers the other direction.
    push(a.seed_y + 1, a.seed_x, a.seed_x, -1);
    while (!stack.empty()) {
      const Span s = stack.back();
      stack.pop_back();
      const std::int32_t y = s.y + s.dy;
      std::int32_t x = s.l, l = 0;
      // Runs left from the span's start, and may go past it. If the first pixel already fails, x
      // stays at s.l and `skip` sends the loop straight to the search for a match.
      for (; x >= 0 && match(x, y); --x) fill_pixel(x, y);
      if (x >= 0 && !vis(x, y)) tile(x, y);
      bool skip = x >= s.l;
      if (!skip) {
        l = x + 1;
        // The run sticks out to the left of its parent, so the row it came from may be open there
        // too. With parent 5..9 and a run starting at 3, 3..4 is scanned backwards.
        if (l < s.l) push(y, l, s.l - 1, -s.dy);
        x = s.l + 1;
      }
      do {
        if (!skip) {
          for (; x <= w - 1 && match(x, y); ++x) fill_pixel(x, y);
          if (x <= w - 1 && !vis(x, y)) tile(x, y);
          push(y, l, x - 1, s.dy);
          // The same overhang on the right: with a parent ending at 9 and a run ending at 12, x is
          // 13 and 10..12 is scanned backwards.
          if (x > s.r + 1) push(y, s.r + 1, x - 1, -s.dy);
        }
        skip = false;
        // Looks under the rest of the parent span for the next run, giving pattern entries to the
        // pixels that fail on the way. Several runs can lie under one parent, and each passes
        // through the outer loop.
        for (++x; x <= s.r; ++x) {
          if (vis(x, y)) continue;
          if (match(x, y)) break;
          tile(x, y);
        }
        l = x;
      } while (x <= s.r);
    }
  }

  const bool empty = br < bl || bb < bt;
  if (a.left_out && a.top_out) {
    // An empty region re-shapes nothing: no negative size goes out.
    if (!empty) {
      MessageBuf<5> bounds(MSG_SPRITE_SET_BOUNDS, IntWord(a.written), IntWord(bl), IntWord(bt),
                           IntWord(br - bl + 1), IntWord(bb - bt + 1));
      bus_->Send(&bounds);
      MessageBuf<2> changed(MSG_SPRITE_CHANGED, IntWord(a.written), IntWord(0));
      bus_->Send(&changed);
      *a.left_out = bl;
      *a.top_out = bt;
    }
  } else if (!(a.channels & kChannelNoInvalidate) && !empty) {
    // The box is inclusive, while this call gets the column and row just past it.
    InvalidateRect(bus_, a.written, bl, bt, br + 1, bb + 1);
  }
  // Pattern entries are written whole: the mode describes their alpha too.
  SetDrawMode(bus_, a.written, std::min(new_mode, ModeOfAlphaClasses(tile_alphas)));
  out.Release();
  in.Release();
}
