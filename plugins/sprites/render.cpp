// Frame rendering: the dirty pieces of every sprite, the composition of the
// changed parts into the host's work buffer, back to front, and the
// presentation of the merged changed rectangles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/msgids.h"
#include "common/pixel_blits.h"
#include "common/pixel_forms.h"
#include "common/rle_image.h"
#include "plugins/sprites/sprite_engine.h"
#include "plugins/sprites/sprite_math.h"

namespace {

// Appends r unless the piece recorded last already holds it: the same
// overlap is often spread from several nodes in a row.
void AddPiece(RectList& pieces, const IntRect& r) {
  // Looks at the last entry and no further. A repeat further back in the list does no harm, since
  // ComposeSprites merges the pieces before it draws.
  if (!pieces.empty()) {
    const IntRect& b = pieces.back();
    if (r.left >= b.left && r.right <= b.right && r.top >= b.top && r.bottom <= b.bottom) return;
  }
  pieces.push_back(r);
}

// Destination pixel k takes source pixel cols[k]; a column of -1 draws nothing.
void BlitColumnsRow(std::uint32_t* dst, const std::uint32_t* src, const std::int32_t* cols,
                    std::int32_t count, int mode) {
  for (std::int32_t k = 0; k < count; ++k) {
    // The sign test has to come before src is indexed. With cols {-1, 0, 0, 1} the first
    // destination pixel is left as it was, the next two take src[0] and the last takes src[1].
    if (cols[k] < 0) continue;
    const std::uint32_t s = src[cols[k]];
    PutPixel(dst[k], s, mode);
  }
}

}  // namespace

// The visible part of the world plane. The sums are made in 64 bits and narrowed by Sat, as an
// origin near the end of the 32-bit range would overflow. Origin 100 and width 640 give right =
// 740.
IntRect CSpriteSubscriber::ViewRect() const {
  return IntRect{origin_x_, origin_y_, Sat(std::int64_t{origin_x_} + screen_width_),
                 Sat(std::int64_t{origin_y_} + screen_height_)};
}

// Records the area, in world coordinates, on the background node alone. ComposeSprites later
// carries it forward to the sprites that overlap it. The background node must exist, since front()
// of an empty list is undefined.
void CSpriteSubscriber::Invalidate(const IntRect& world) {
  if (!world.IsEmpty()) AddPiece(nodes_.front()->dirty_pieces, world);
}

void CSpriteSubscriber::InvalidateView() { Invalidate(ViewRect()); }

// Moves the view, marks it for drawing and tells the bus how far it moved. The message goes out
// even when nothing changed, with both distances 0.
void CSpriteSubscriber::SetViewOrigin(std::int32_t x, std::int32_t y) {
  // Must be taken before origin_x_ is overwritten. Unsigned subtraction wraps where a signed one
  // would be undefined; going from 10 to 4 still gives -6.
  const std::int32_t dx =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(origin_x_));
  const std::int32_t dy =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(origin_y_));
  if (x != origin_x_ || y != origin_y_) {
    origin_x_ = x;
    origin_y_ = y;
    // ViewRect reads the origin members, so they have to hold the new values by now.
    InvalidateView();
  }
  if (bus_) {
    MessageBuf<2> m(MSG_VIEW_ORIGIN_CHANGED, IntWord(dx), IntWord(dy));
    bus_->Send(&m);
  }
}

// The background node itself stays in the list with no size, since other code reaches it through
// nodes_.front(). With background_ empty, DrawBackgroundPiece paints the fill colour instead.
void CSpriteSubscriber::ClearBackground() {
  background_ = plat::LowBlock();
  background_bytes_ = 0;
  background_width_ = 0;
  background_height_ = 0;
  SpriteNode& bg = *nodes_.front();
  bg.area = IntRect{};
  bg.width = 0;
  bg.height = 0;
  bg.bytes = 0;
  InvalidateView();
}

// Copies the pixels of image `id` into background_ and returns 1. Id 0 clears the background and
// returns 0, as does a refused lock; an image that is too large or a failed allocation returns 0
// with the old pixels kept. The view origin goes back to 0,0 in every case.
MsgWord CSpriteSubscriber::SetBackground(std::int32_t id) {
  origin_x_ = 0;
  origin_y_ = 0;
  if (id == 0) {
    ClearBackground();
    return 0;
  }
  LockInfo info;
  const MsgWord locked = LockImage(id, 0, kLockWantArgb, &info);
  void* pixels = locked ? plat::CellToPtr(info.pixels) : nullptr;
  // Ends the lock in the way its flags ask for: a temporary copy is freed, other pixels are
  // unlocked and reported as unchanged. Each path out after the lock has to call it once, and not
  // before the pixels have been read for the last time.
  auto give_back = [&] {
    if (!locked) return;
    if (info.flags & kLockTemporaryCopy) {
      FreePixels(pixels);
    } else {
      UnlockImage(id, 0, 0);
    }
  };
  // A lock that hands out no pixels counts as refused.
  if (!locked || !pixels || info.width <= 0 || info.height <= 0 ||
      static_cast<std::int64_t>(info.pitch) < std::int64_t{info.width} * 4) {
    give_back();
    ClearBackground();
    return 0;
  }
  const std::int32_t w = info.width;
  const std::int32_t h = info.height;
  const std::uint64_t bytes = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4;
  // The size must fit the signed 32-bit background_bytes_. 23170 x 23170 pixels take 2147395600
  // bytes and pass; 23171 x 23171 take 2147580964 and do not. The 64-bit product cannot wrap for
  // positive 32-bit sides.
  if (bytes > 0x7FFFFFFFu) {
    give_back();
    return 0;
  }
  // Compares pixel counts, not shapes: a 200 x 100 image can reuse the block of a 100 x 200 one,
  // because the rows are stored without gaps.
  const bool same_size =
      background_ && std::int64_t{w} * h == std::int64_t{background_width_} * background_height_;
  plat::LowBlock fresh;
  if (!same_size) {
    fresh = plat::LowBlock(static_cast<std::size_t>(bytes));
    if (!fresh) {
      give_back();
      return 0;  // the old background stays
    }
  }
  std::uint32_t* target = same_size ? background_.As<std::uint32_t>() : fresh.As<std::uint32_t>();
  // Equal pointers mean the lock handed out the background block itself, so there is nothing to
  // copy.
  if (target != pixels) {
    // Row by row: the screen's rows may be longer than its width.
    const auto* src = static_cast<const unsigned char*>(pixels);
    for (std::int32_t r = 0; r < h; ++r)
      std::memmove(target + static_cast<std::size_t>(r) * static_cast<std::size_t>(w),
                   src + static_cast<std::size_t>(r) * static_cast<std::size_t>(info.pitch),
                   static_cast<std::size_t>(w) * 4);
  }
  // Replaces the old block after the copy, so the previous background survives until the new one
  // is complete.
  if (!same_size) background_ = std::move(fresh);
  background_width_ = w;
  background_height_ = h;
  background_bytes_ = static_cast<std::int32_t>(bytes);
  // The node repeats the size kept in the background_ members. ComposeSprites uses the node,
  // DrawBackgroundPiece the members, so the two must change together.
  SpriteNode& bg = *nodes_.front();
  bg.area = IntRect{0, 0, w, h};
  bg.width = w;
  bg.height = h;
  bg.bytes = background_bytes_;
  InvalidateView();
  give_back();
  return 1;
}

std::uint32_t CSpriteSubscriber::FillColour() const {
  // A palette entry gets its alpha forced to opaque, 0x00102030 becoming 0xFF102030. A colour that
  // was set directly is returned as it is.
  return fill_colour_set_ ? fill_colour_ : (palette_[fill_index_] | 0xFF000000u);
}

// Draws and presents one frame. If the screen cannot be locked, nothing is composed and the nodes
// keep their dirty marks and pieces for a later frame, while rectangles already queued are still
// presented.
void CSpriteSubscriber::RenderFrame() {
  view_ = ViewRect();
  void* screen = reinterpret_cast<void*>(Send0(MSG_LOCK_SCREEN));
  if (screen) {
    // The pointer is good between lock and unlock only, hence the reset to null before the unlock.
    work_buffer_ = static_cast<std::uint32_t*>(screen);
    ComposeSprites();
    work_buffer_ = nullptr;
    Send0(MSG_UNLOCK_SCREEN);
  }
  // Rectangles queued by callers may lie anywhere: only the screen is shown.
  const IntRect whole{0, 0, screen_width_, screen_height_};
  for (IntRect& r : pending_present_) r = IntersectRects(r, whole);
  // Drops the rectangles that clipping left empty, and empties pending_present_ for the next
  // frame.
  MergeDirtyRects(pending_present_, merged_present_);
  if (!merged_present_.empty() && bus_) {
    Send0(MSG_PRESENT_BEGIN);
    for (const IntRect& r : merged_present_) {
      MessageBuf<4> m(MSG_PRESENT_RECT, IntWord(r.left), IntWord(r.top), IntWord(r.right), IntWord(r.bottom));
      bus_->Send(&m);
    }
    Send0(MSG_PRESENT_END);
  }
  merged_present_.clear();
}

// Marks p on the nodes behind index `before`, clipped to their areas, and whole on the background.
// With before = 3 it visits nodes 2 and 1, then 0. The early return also keeps before - 1 from
// wrapping.
void CSpriteSubscriber::SpreadBack(std::size_t before, const IntRect& p) {
  if (before == 0) return;
  for (std::size_t i = before - 1; i >= 1; --i) {
    const IntRect q = IntersectRects(p, nodes_[i]->area);
    if (!q.IsEmpty()) AddPiece(nodes_[i]->dirty_pieces, q);
  }
  AddPiece(nodes_.front()->dirty_pieces, p);
}

void CSpriteSubscriber::ComposeSprites() {
  const std::size_t n = nodes_.size();
  // 1. Dirty nodes need their whole visible area.
  for (std::size_t i = 0; i < n; ++i) {
    SpriteNode& node = *nodes_[i];
    if (node.dirty) {
      // The whole visible area replaces any smaller pieces. Invalidate also puts it on the
      // background, so that what lies behind is drawn again first.
      node.dirty_pieces.clear();
      const IntRect p = IntersectRects(node.area, view_);
      if (!p.IsEmpty()) {
        Invalidate(p);
        node.dirty_pieces.push_back(p);
      }
    } else if (node.Form() == kForm8Bit && !node.dirty_pieces.empty()) {
      node.dirty_pieces.clear();
      const IntRect p = IntersectRects(node.area, view_);
      if (!p.IsEmpty()) {
        Invalidate(p);
        node.dirty_pieces.push_back(p);
        // From here on the node counts as wholly recorded, and step 2 will not add its area a
        // second time.
        node.dirty = true;
      }
    }
  }
  // 2. What changes behind a sprite is drawn again in front of it, and what
  // a sprite in front covers is drawn again behind it.
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t s = r + 1; s < n; ++s) {
      SpriteNode& front = *nodes_[s];
      // The size is read afresh on each round and d is a copy, because SpreadBack(s, q) can append
      // to this same list and move its storage.
      for (std::size_t k = 0; k < nodes_[r]->dirty_pieces.size(); ++k) {
        const IntRect d = nodes_[r]->dirty_pieces[k];
        const IntRect p = IntersectRects(front.area, d);
        if (p.IsEmpty()) continue;
        if (front.Form() != kForm8Bit) {
          // Goes to draw_pieces, not dirty_pieces, so that it does not spread again from this
          // node. A dirty node already has its whole visible area recorded.
          if (!front.dirty) AddPiece(front.draw_pieces, p);
          SpreadBack(r, p);
        } else if (!front.dirty) {
          const IntRect q = IntersectRects(front.area, view_);
          if (!q.IsEmpty()) {
            front.draw_pieces.push_back(q);
            front.dirty = true;
            SpreadBack(s, q);
          }
        }
      }
    }
  }
  // 3 and 4. Everything a node draws, merged into pieces that do not overlap.
  for (auto& node : nodes_) {
    // Both lists are joined in dirty_pieces and merged back into draw_pieces, which leaves
    // dirty_pieces empty. The pieces must not overlap, as a blended pixel drawn twice would be
    // blended twice.
    node->dirty_pieces.insert(node->dirty_pieces.end(), node->draw_pieces.begin(), node->draw_pieces.end());
    node->draw_pieces.clear();
    MergeDirtyRects(node->dirty_pieces, node->draw_pieces);
  }
  // 5. Draw, back to front.
  const std::ptrdiff_t pitch_px = screen_pitch_ / 4;
  // Uses the smaller of width and pitch, so a row never runs into the next one. The pitch is in
  // bytes: 2560 makes 640 pixels.
  const IntRect drawable{0, 0, std::min<std::int32_t>(screen_width_, static_cast<std::int32_t>(pitch_px)),
                         screen_height_};
  for (std::size_t i = 0; i < n; ++i) {
    SpriteNode& node = *nodes_[i];
    if (node.draw_pieces.empty()) continue;
    for (const IntRect& piece : node.draw_pieces) {
      const IntRect v = IntersectRects(piece, view_);
      if (v.IsEmpty()) continue;
      // World to screen: with the view origin at 100, a left edge of 120 becomes 20.
      IntRect c{Sat(std::int64_t{v.left} - origin_x_), Sat(std::int64_t{v.top} - origin_y_),
                Sat(std::int64_t{v.right} - origin_x_), Sat(std::int64_t{v.bottom} - origin_y_)};
      c = IntersectRects(c, drawable);
      if (c.IsEmpty()) continue;
      node.clip = c;
      if (i == 0) {
        DrawBackgroundPiece(c, work_buffer_, pitch_px);
      } else {
        DrawSpritePiece(node, work_buffer_, pitch_px);
      }
      pending_present_.push_back(c);
    }
    // Reached only by nodes that had pieces. A dirty sprite with nothing to draw, such as one
    // outside the view, stays dirty.
    node.dirty = false;
    node.draw_pieces.clear();
  }
}

void CSpriteSubscriber::DrawSpritePiece(const SpriteNode& node, std::uint32_t* screen,
                                        std::ptrdiff_t pitch_px) const {
  DrawPixelsPiece(node, PixelsOf(node), screen, pitch_px, origin_x_, origin_y_);
}

// Draws the part of the node inside node.clip, which the caller must have set in screen
// coordinates. Pixels and origin are parameters, so they need not be the node's own or the current
// view's. Forms other than ARGB and run-length draw nothing, nor does packed data that fails to
// open.
void CSpriteSubscriber::DrawPixelsPiece(const SpriteNode& node, const void* pixels, std::uint32_t* screen,
                                        std::ptrdiff_t pitch_px, std::int32_t origin_x,
                                        std::int32_t origin_y) const {
  if (!pixels || node.width <= 0 || node.height <= 0) return;
  const bool argb = node.Form() == kFormArgb;
  const bool rle = node.Form() == kFormRle;
  if (!argb && !rle) return;
  RleImage image;
  if (rle && !RleImage::Open(pixels, static_cast<std::size_t>(node.bytes), &image)) return;
  // Unscaled, packed pixels go by their codes whatever the mode (the
  // run-length blit); scaled, their expanded rows are drawn in the mode.
  const int mode = DrawModeOfFormat(node.format);
  const auto* src = static_cast<const std::uint32_t*>(pixels);
  const std::size_t w = static_cast<std::size_t>(node.width);
  IntRect c = node.clip;

  if (node.scale == 100.0) {
    // The part of the clip that the image covers.
    const std::int64_t left = std::int64_t{node.area.left} - origin_x;
    const std::int64_t top = std::int64_t{node.area.top} - origin_y;
    c = IntersectRects(c, IntRect{Sat(left), Sat(top), Sat(left + node.width), Sat(top + node.height)});
    if (c.IsEmpty()) return;
    // First source column to read. A sprite at world 50 with the origin at 60 has left = -10, so a
    // clip starting at 0 begins with source column 10.
    const std::int32_t sx = static_cast<std::int32_t>(c.left - left);
    const std::int32_t sy = static_cast<std::int32_t>(c.top - top);
    std::uint32_t* dst = screen + c.top * pitch_px + c.left;
    if (argb) {
      BlitRect(dst, src + static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx),
               static_cast<std::int32_t>(c.Width()), static_cast<std::int32_t>(c.Height()), pitch_px,
               static_cast<std::ptrdiff_t>(w), mode);
    } else {
      // The screen pitch is passed in bytes here, whereas BlitRect above takes it in pixels.
      BlitRle(dst, pitch_px * 4, image, node.width, node.height, sx, sy, static_cast<std::int32_t>(c.Width()),
              static_cast<std::int32_t>(c.Height()));
    }
    return;
  }

  // Scaled: each screen pixel maps back to one source pixel, by its
  // distance from the sprite's edge (not from the piece's), so that pieces
  // drawn in different frames meet without seams.
  const std::int64_t cw = c.Width();
  // Member scratch space spares an allocation per piece, but it makes this const method unfit for
  // two draws at once on the same object.
  std::vector<std::int32_t>& cols = column_scratch_;
  cols.resize(static_cast<std::size_t>(cw));
  bool any = false;
  for (std::int64_t k = 0; k < cw; ++k) {
    const double col =
        ScaledSource(std::int64_t{c.left} + k + origin_x - node.area.left, node.inverse_scale, node.x_offset);
    // The range is tested on the double, since converting a value that does not fit an int32 is
    // undefined.
    const bool inside = col >= 0 && col < node.width;
    cols[static_cast<std::size_t>(k)] = inside ? static_cast<std::int32_t>(col) : -1;
    any = any || inside;
  }
  if (!any) return;
  std::vector<std::uint32_t>& row = row_scratch_;
  if (rle) row.assign(w + 1, 0u);
  for (std::int32_t y = c.top; y < c.bottom; ++y) {
    const double sr_d =
        ScaledSource(std::int64_t{y} + origin_y - node.area.top, node.inverse_scale, node.y_offset);
    if (sr_d < 0 || sr_d >= node.height) continue;
    const auto sr = static_cast<std::int32_t>(sr_d);
    const std::uint32_t* line;
    if (argb) {
      line = src + static_cast<std::size_t>(sr) * w;
    } else {
      // Clears what the previous row left, so that pixels the decoder does not write read as 0.
      std::fill(row.begin(), row.end(), 0u);
      DecodeRleRow(image, row.data(), sr, static_cast<std::uint32_t>(node.width));
      line = row.data();
    }
    BlitColumnsRow(screen + y * pitch_px + c.left, line, cols.data(), static_cast<std::int32_t>(cw), mode);
  }
}

// Paints c in full, without drawing a pixel twice: the part the image covers is copied, the rest
// takes the fill colour.
void CSpriteSubscriber::DrawBackgroundPiece(const IntRect& c, std::uint32_t* screen,
                                            std::ptrdiff_t pitch_px) const {
  const std::uint32_t fill = FillColour();
  auto fill_rect = [&](const IntRect& r) {
    if (r.IsEmpty()) return;
    FillRect(screen + r.top * pitch_px + r.left, fill, static_cast<std::int32_t>(r.Width()),
             static_cast<std::int32_t>(r.Height()), pitch_px);
  };
  if (!background_ || background_width_ <= 0 || background_height_ <= 0) {
    fill_rect(c);
    return;
  }
  // The background in screen coordinates: 800 pixels wide with the origin at 300, it runs from
  // -300 to 500.
  const IntRect b{Sat(-std::int64_t{origin_x_}), Sat(-std::int64_t{origin_y_}),
                  Sat(std::int64_t{background_width_} - origin_x_),
                  Sat(std::int64_t{background_height_} - origin_y_)};
  const IntRect i = IntersectRects(c, b);
  if (i.IsEmpty()) {
    fill_rect(c);
    return;
  }
  const auto* bg = background_.As<const std::uint32_t>();
  // Not negative, because i lies inside b, whose left edge is -origin_x_.
  const std::size_t sx = static_cast<std::size_t>(std::int64_t{i.left} + origin_x_);
  const std::size_t sy = static_cast<std::size_t>(std::int64_t{i.top} + origin_y_);
  BlitRect(screen + i.top * pitch_px + i.left, bg + sy * static_cast<std::size_t>(background_width_) + sx,
           static_cast<std::int32_t>(i.Width()), static_cast<std::int32_t>(i.Height()), pitch_px,
           background_width_, kDrawModeCopy);
  if (i == c) return;
  // The strips above and below take the full width of c, the side strips only the rows of i, so
  // they do not overlap. For c = 0,0,640,480 and i = 0,0,500,480 only the right strip, columns 500
  // to 640, is not empty.
  fill_rect(IntRect{c.left, c.top, c.right, i.top});
  fill_rect(IntRect{c.left, i.top, i.left, i.bottom});
  fill_rect(IntRect{i.right, i.top, c.right, i.bottom});
  fill_rect(IntRect{c.left, i.bottom, c.right, c.bottom});
}
