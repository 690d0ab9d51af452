// The owner side of the image lock protocol: who gets which pixels, how
// nested locks of a sprite restore its form, temporary copies of pictures
// that are no sprite, and redraw requests after pixels changed.
#include <cmath>

#include "common/msgids.h"
#include "common/pixel_forms.h"
#include "common/rle_image.h"
#include "plugins/sprites/sprite_engine.h"
#include "plugins/sprites/sprite_math.h"

namespace {

// Both the background and the screen are handed out with this value: form code 1, the one
// LockImage also gives for ARGB sprites (2 is the run-length form), plus the copying draw mode.
constexpr std::int32_t kWholeImageFlags = (kDrawModeCopy << kLockDrawModeShift) | 1;  // 0x200001

}  // namespace

// Tries the background, the screen, a sprite and last a picture resource. Answers 0 with *info
// untouched when the pixels cannot be given in a form the caller takes. How a lock ends depends on
// the case: sprites and the screen go back through UnlockImage, a temporary copy through
// FreePixels.
MsgWord CSpriteSubscriber::LockImage(std::int32_t id, std::uint32_t sub_id, std::int32_t flags,
                                     LockInfo* info) {
  if (!info) return 0;
  const bool want_argb = (flags & kLockWantArgb) != 0;
  const bool accept_rle = (flags & kLockAcceptRle) != 0;

  if (id == 0 || id == -1) {
    if (!want_argb) return 0;
    std::int32_t cell = 0;
    if (!plat::PtrToCell(background_.get(), &cell)) return 0;
    *info = LockInfo{1,
                     cell,
                     background_width_,
                     background_height_,
                     Sat(std::int64_t{background_width_} * 4),
                     kWholeImageFlags};
    return 1;
  }

  // The screen stays locked after a successful return; UnlockImage with id -2 sends the matching
  // unlock.
  if (id == -2) {
    if (!want_argb) return 0;
    void* screen = reinterpret_cast<void*>(Send0(MSG_LOCK_SCREEN));
    std::int32_t cell = 0;
    if (!plat::PtrToCell(screen, &cell)) {
      // A work buffer that cannot travel in a 32-bit cell is not handed out.
      Send0(MSG_UNLOCK_SCREEN);
      return 0;
    }
    *info = LockInfo{1, cell, screen_width_, screen_height_, screen_pitch_, kWholeImageFlags};
    return 1;
  }

  if (SpriteNode* node = FindMatch(id, sub_id)) {
    std::int32_t form_out = 0;
    if (node->Form() == kFormArgb) {
      if (!want_argb) return 0;
      // Only the first lock records the format. A nested lock may find the sprite already
      // unpacked, and saving again would lose the run-length form that the last unlock has to
      // restore.
      if (node->lock_count == 0) node->saved_format = node->format;
      ++node->lock_count;
      form_out = 1;
    } else if (node->Form() == kFormRle) {
      if (accept_rle) {
        if (node->lock_count == 0) node->saved_format = node->format;
        ++node->lock_count;
        form_out = 2;
      } else {
        // With locks outstanding, other callers hold the run-length pixels, so the sprite must not
        // be unpacked beneath them.
        if (node->lock_count != 0 || !want_argb) return 0;
        node->saved_format = node->format;
        UnpackSprite(node);
        // Unpacking can fail; the count is raised only afterwards, so a refused lock leaves
        // nothing to undo.
        if (node->Form() != kFormArgb) return 0;
        node->lock_count = 1;
        form_out = 1;
      }
    } else {
      return 0;
    }
    std::int32_t cell = 0;
    if (!plat::PtrToCell(node->block.get(), &cell)) cell = 0;  // arena blocks always fit
    *info = LockInfo{1,
                     cell,
                     node->width,
                     node->height,
                     Sat(std::int64_t{node->width} * 4),
                     (DrawModeOfFormat(node->format) << kLockDrawModeShift) | form_out};
    return 1;
  }

  // No sprite: a picture resource of that id, decoded into a copy.
  if ((flags & kLockNoResourceFallback) || !bus_) return 0;
  DecodedBmap d;
  if (ReadPicture(id, &d, true) != PictureRead::kDecoded) return 0;
  const std::int32_t mode_bits = DrawModeOfFormat(d.format) << kLockDrawModeShift;
  std::int32_t form_out = 0;
  if ((d.format & kFormMask) == kFormArgb) {
    if (want_argb) form_out = 1;
  } else if ((d.format & kFormMask) == kFormRle) {
    if (accept_rle) {
      form_out = 2;
    } else if (want_argb) {
      // Only the pixels are exchanged: d.bytes still counts the run-length image and is not used
      // after this point.
      RleImage image;
      if (!RleImage::Open(d.pixels.get(), static_cast<std::size_t>(d.bytes), &image)) return 0;
      plat::LowBlock argb = UnpackRleToArgb(image, d.width, d.height);
      if (!argb) return 0;
      d.pixels = std::move(argb);
      form_out = 1;
    }
  }
  if (form_out == 0) return 0;  // the decoded copy goes with d
  std::int32_t cell = 0;
  if (!plat::PtrToCell(d.pixels.get(), &cell)) return 0;
  // The address is taken before the move empties d.pixels. It is the key by which FreePixels finds
  // the copy, and the map owns the block until then.
  void* key = d.pixels.get();
  *info = LockInfo{
      1, cell, d.width, d.height, Sat(std::int64_t{d.width} * 4), mode_bits | kLockTemporaryCopy | form_out};
  temporary_copies_[key] = std::move(d.pixels);
  return 1;
}

// Id -2 unlocks the screen and then joins the -1 path, so both can request a redraw, but -2
// answers 1 and -1 answers 0.
MsgWord CSpriteSubscriber::UnlockImage(std::int32_t id, std::uint32_t sub_id, std::int32_t changed) {
  MsgWord result = 0;
  if (id == -2) {
    Send0(MSG_UNLOCK_SCREEN);
    result = 1;
    id = -1;
  }
  if (id == -1) {
    // Changed pixels of the screen are presented as they are.
    if (changed) pending_present_.push_back(IntRect{0, 0, screen_width_, screen_height_});
    return result;
  }
  SpriteNode* node = FindMatch(id, sub_id);
  if (!node) return 0;
  if (node->lock_count > 0) {
    --node->lock_count;
    // Only the last of real locks restores the form: an unlock too many
    // changes nothing.
    if (node->lock_count == 0) {
      // Only the form bits are compared and restored. A run-length sprite unpacked for an ARGB
      // lock is packed again here; the other bits of saved_format are not written back.
      const std::uint32_t saved = node->saved_format & kFormMask;
      if (saved != node->Form()) {
        if (saved == kFormArgb) {
          UnpackSprite(node);
        } else if (saved == kFormRle) {
          PackSprite(node);
        }
      }
    }
  }
  if (changed && id != 0) {
    node->dirty = true;
    node->dirty_pieces.clear();
  }
  return 1;
}

// Erasing the map entry releases the block, so freeing the same copy twice finds no entry and
// answers false.
bool CSpriteSubscriber::FreePixels(void* pixels) {
  auto it = temporary_copies_.find(pixels);
  if (it == temporary_copies_.end()) return false;  // not a copy this engine handed out
  temporary_copies_.erase(it);
  return true;
}

// Turns a rectangle in image coordinates into world coordinates and asks for a redraw there;
// screen rectangles skip the conversion and go straight to the presentation list.
void CSpriteSubscriber::InvalidateImageRect(std::int32_t id, std::uint32_t sub_id, const IntRect& r) {
  IntRect world;
  if (id == -2) {
    pending_present_.push_back(r);
    return;
  }
  if (id == 0 || id == -1) {
    world = IntRect{Sat(std::int64_t{r.left} + origin_x_), Sat(std::int64_t{r.top} + origin_y_),
                    Sat(std::int64_t{r.right} + origin_x_), Sat(std::int64_t{r.bottom} + origin_y_)};
  } else {
    const SpriteNode* node = FindMatch(id, sub_id);
    if (!node) return;
    // The extra 1 on the right and bottom keeps partly covered pixels inside. At scale 50 with
    // area.left 100, columns 10 to 21 become 105 to 111: the true edge 110.5 lies in pixel 110,
    // which an exclusive edge of 111 still takes in.
    const double s = node->scale / 100.0;
    world =
        IntRect{SatD(std::trunc(r.left * s + node->area.left)), SatD(std::trunc(r.top * s + node->area.top)),
                SatD(std::trunc(r.right * s + node->area.left + 1)),
                SatD(std::trunc(r.bottom * s + node->area.top + 1))};
  }
  // After conversion, a rectangle equal to IntRect{} stands for the whole view, while other empty
  // ones ask for nothing.
  if (world == IntRect{}) {
    InvalidateView();
  } else if (!world.IsEmpty()) {
    Invalidate(world);
  }
}
