/*
 * Plays the owner of images for components that lock, create and resize them over the bus. The Add
 * functions fill a map of images by id, and HandleMessage answers from it. Lock counts a lock and
 * hands out the block's address as a 32-bit cell; the last Unlock restores the packed form. A
 * resource is handed out as a copy instead, which lives until MSG_FREE_PIXELS. Create and
 * SetBounds first turn a packed or resource image into plain ARGB rows with Pixels and
 * ReplaceImage, then let Reshape change its size.
 */
#include "testkit/fake_image_owner.h"

#include <algorithm>
#include <cstring>

#include "common/msgids.h"
#include "common/rle_image.h"

namespace testkit {

namespace {

// Asks for one spare word, so that an empty vector still requests 4 bytes. The block tests false
// when the arena has no room, which ReplaceImage passes on to its callers.
plat::LowBlock ArgbBlock(const std::vector<std::uint32_t>& argb) {
  plat::LowBlock b(argb.size() * 4 + 4);
  if (b && !argb.empty()) std::memcpy(b.get(), argb.data(), argb.size() * 4);
  return b;
}

// Each id here has its case in HandleMessage; an id added without one would be answered as not
// handled.
constexpr std::uint32_t kIds[] = {MSG_LOCK_IMAGE,      MSG_UNLOCK_IMAGE,      MSG_FREE_PIXELS,
                                  MSG_INVALIDATE_RECT, MSG_CREATE_IMAGE,      MSG_GET_DRAW_MODE,
                                  MSG_SET_DRAW_MODE,   MSG_SPRITE_SET_BOUNDS, MSG_SPRITE_CHANGED};

}  // namespace

FakeImageOwner::~FakeImageOwner() { DeInit(); }

bool FakeImageOwner::Init(CDispatcher* bus) {
  // Leaves the former bus first, so that a second Init keeps no subscription there.
  DeInit();
  bus_ = bus;
  if (bus_)
    for (auto id : kIds) bus_->Subscribe(this, id, id);
  return true;
}

void FakeImageOwner::DeInit() {
  if (bus_) bus_->UnsubscribeAll(this);
  bus_ = nullptr;
}

void FakeImageOwner::AddImage(std::int32_t id, std::int32_t width, std::int32_t height,
                              const std::vector<std::uint32_t>& argb, int mode, bool packed) {
  Image im;
  im.width = width;
  im.height = height;
  // A packed image gets this pitch too, and a run-length lock reports it although such a block has
  // no rows of that length.
  im.pitch = width * 4;
  im.mode = mode;
  im.packed = packed;
  if (packed) {
    std::size_t bytes = 0;
    im.pixels = PackArgbToRle(argb.data(), width, height, &bytes);
  } else {
    im.pixels = ArgbBlock(argb);
  }
  // An id already in use is overwritten whole, its lock count included.
  images_[id] = std::move(im);
}

const FakeImageOwner::Image& FakeImageOwner::AddFilledImage(std::int32_t id, std::int32_t width,
                                                            std::int32_t height, std::uint32_t fill,
                                                            std::int32_t extra_pitch) {
  Image im;
  im.width = width;
  im.height = height;
  // With width 3 and extra_pitch 4 the rows start 16 bytes apart; the fill below writes the first
  // 12 bytes of each and leaves the padding alone.
  im.pitch = width * 4 + extra_pitch;
  im.pixels = plat::LowBlock(static_cast<std::size_t>(im.pitch) * static_cast<std::size_t>(height) + 4);
  for (std::int32_t y = 0; y < height; ++y)
    std::fill_n(
        reinterpret_cast<std::uint32_t*>(im.pixels.As<char>() + static_cast<std::ptrdiff_t>(y) * im.pitch),
        width, fill);
  return images_[id] = std::move(im);
}

void FakeImageOwner::AddResourceImage(std::int32_t id, std::int32_t width, std::int32_t height,
                                      const std::vector<std::uint32_t>& argb, int mode, bool packed) {
  AddImage(id, width, height, argb, mode, packed);
  images_[id].resource = true;
}

void FakeImageOwner::AddRawRle(std::int32_t id, std::int32_t width, std::int32_t height,
                               const std::vector<std::uint32_t>& words, int mode) {
  Image im;
  im.width = width;
  im.height = height;
  im.pitch = width * 4;
  im.mode = mode;
  im.packed = true;
  // Requested without the spare word of ArgbBlock, because Pixels passes the block's size to
  // RleImage::Open as the length of the data.
  im.pixels = plat::LowBlock(words.size() * 4);
  if (!words.empty()) std::memcpy(im.pixels.get(), words.data(), words.size() * 4);
  images_[id] = std::move(im);
}

FakeImageOwner::Image* FakeImageOwner::FindMutable(std::int32_t id) {
  auto it = images_.find(id);
  return it == images_.end() ? nullptr : &it->second;
}

const FakeImageOwner::Image* FakeImageOwner::Find(std::int32_t id) const {
  auto it = images_.find(id);
  return it == images_.end() ? nullptr : &it->second;
}

std::vector<std::uint32_t> FakeImageOwner::Pixels(std::int32_t id) const {
  const Image* im = Find(id);
  if (!im) return {};
  // Starts as zeros, so a packed block that Open refuses still gives width x height pixels, all 0.
  std::vector<std::uint32_t> out(static_cast<std::size_t>(im->width) * static_cast<std::size_t>(im->height));
  if (im->packed) {
    RleImage r;
    if (RleImage::Open(im->pixels.get(), im->pixels.size(), &r))
      DecodeRleImage(r, out.data(), im->width, im->height);
  } else {
    // Copying row by row drops the padding of a wider pitch.
    for (std::int32_t y = 0; y < im->height; ++y)
      std::memcpy(out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(im->width),
                  im->pixels.As<char>() + static_cast<std::ptrdiff_t>(y) * im->pitch,
                  static_cast<std::size_t>(im->width) * 4);
  }
  return out;
}

int FakeImageOwner::Mode(std::int32_t id) const {
  const Image* im = Find(id);
  return im ? im->mode : -1;
}

bool FakeImageOwner::IsPacked(std::int32_t id) const {
  const Image* im = Find(id);
  return im && im->packed;
}

int FakeImageOwner::OpenLocks() const {
  int n = 0;
  for (const auto& [id, im] : images_) n += im.locks;
  return n + OpenCopies();
}

// Bit 1 of flags accepts ARGB, bit 2 the run-length form, and 0x10000 refuses resources. A refusal
// answers 0 and leaves info untouched.
MsgWord FakeImageOwner::Lock(std::int32_t id, std::int32_t flags, std::int32_t* info) {
  Image* im = FindMutable(id);
  if (!im || !info) return 0;
  const bool want_argb = flags & 1, take_rle = flags & 2;
  void* pixels = nullptr;
  std::int32_t form = 0, extra = 0, pitch = im->pitch;
  if (im->resource) {
    if (flags & 0x10000) return 0;
    plat::LowBlock copy;
    // The run-length form wins when both bits are set: flags 3 on a packed resource gives form 2,
    // on an unpacked one form 1.
    if (im->packed && take_rle) {
      copy = plat::LowBlock(im->pixels.size());
      std::memcpy(copy.get(), im->pixels.get(), im->pixels.size());
      form = 2;
    } else if (want_argb) {
      copy = ArgbBlock(Pixels(id));
      form = 1;
      pitch = im->width * 4;
    } else {
      return 0;
    }
    pixels = copy.get();
    // Keyed by the address handed out, which MSG_FREE_PIXELS brings back. The address is read
    // before the move empties copy.
    copies_[pixels] = std::move(copy);
    extra = 0x20000;
  } else if (!im->packed) {
    if (!want_argb) return 0;
    // Only the first lock notes the form. A second ARGB lock on an image that Lock has unpacked
    // also comes here, and must not erase the note that it was packed.
    if (im->locks++ == 0) im->saved_packed = false;
    pixels = im->pixels.get();
    form = 1;
  } else if (take_rle) {
    if (im->locks++ == 0) im->saved_packed = true;
    pixels = im->pixels.get();
    form = 2;
  } else {
    // Unpacking replaces the block, so it is refused while another lock still holds the address of
    // the packed one.
    if (im->locks != 0 || !want_argb) return 0;
    im->locks = 1;
    im->saved_packed = true;
    // Has to run before pixels and packed change, since Pixels reads both.
    std::vector<std::uint32_t> argb = Pixels(id);
    im->pixels = ArgbBlock(argb);
    im->packed = false;
    im->pitch = im->width * 4;
    pitch = im->pitch;
    pixels = im->pixels.get();
    form = 1;
  }
  std::int32_t cell = 0;
  // The address must fit the 32-bit cell of the reply, hence the pixels in the low-address arena.
  if (!plat::PtrToCell(pixels, &cell)) return 0;
  info[0] = 1;
  info[1] = cell;
  info[2] = im->width;
  info[3] = im->height;
  info[4] = pitch;
  // The draw mode sits above bit 20, 0x20000 marks a temporary copy and the low bits give the
  // form: an ARGB copy of a resource with mode 2 gives 0x220001.
  info[5] = im->mode << 20 | extra | form;
  return 1;
}

MsgWord FakeImageOwner::Unlock(std::int32_t id) {
  Image* im = FindMutable(id);
  // Resources hold no lock count; their copies go back through MSG_FREE_PIXELS.
  if (!im || im->resource) return 0;
  if (im->locks > 0) --im->locks;
  if (im->locks == 0 && im->saved_packed != im->packed) {
    // Packs the rows again, with what was written through the lock. The other direction does
    // nothing: a packed image that was never locked has saved_packed false and stays packed.
    if (im->saved_packed) {
      std::size_t bytes = 0;
      std::vector<std::uint32_t> argb = Pixels(id);
      im->pixels = PackArgbToRle(argb.data(), im->width, im->height, &bytes);
      im->packed = true;
    }
  }
  return 1;
}

MsgWord FakeImageOwner::Create(const MessageRecord* msg) {
  const std::int32_t id = msg->IntArg(0);
  std::int32_t width = msg->IntArg(1), height = msg->IntArg(2);
  // Tests the size asked for, before the forced size replaces it, so a request for width 0 fails
  // even with ForceCreateSize on.
  if (id == 0 || fail_create_ || width <= 0 || height <= 0) return 0;
  if (forced_w_ > 0) {
    width = forced_w_;
    height = forced_h_;
  }
  std::uint32_t color = 0, mask = 0;
  const int shifts[4] = {16, 8, 0, 24};  // red, green, blue, alpha
  // A negative channel is left out of the mask and keeps its old bits. Red 255 with the others -1
  // gives colour and mask 0x00FF0000, which turns the pixel 0x80123456 into 0x80FF3456.
  for (int c = 0; c < 4; ++c) {
    const std::int32_t v = msg->IntArg(3 + c);
    if (v >= 0) {
      color |= static_cast<std::uint32_t>(v & 0xFF) << shifts[c];
      mask |= 0xFFu << shifts[c];
    }
  }
  Image* im = FindMutable(id);
  if (im && (im->packed || im->resource)) {
    // A packed or resource image becomes plain ARGB rows first.
    std::vector<std::uint32_t> argb = Pixels(id);
    if (!ReplaceImage(id, im->width, im->height, argb, im->mode)) return 0;
    im = FindMutable(id);
  }
  if (im) {
    // Creating ends the open locks, and clearing saved_packed keeps a late Unlock from packing the
    // new picture.
    im->locks = 0;
    im->saved_packed = false;
  }
  // Existing pixels are kept where the new size overlaps them; an image of
  // the same size keeps its block.
  if (!im || im->width != width || im->height != height) {
    if (!Reshape(id, 0, 0, width, height)) return 0;
    im = FindMutable(id);
  }
  // With all four channels negative the pixels stay as they are, which means 0 for a new image.
  if (mask != 0)
    for (std::int32_t y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(im->pixels.As<char>() +
                                                   static_cast<std::ptrdiff_t>(y) * im->pitch);
      for (std::int32_t x = 0; x < width; ++x) row[x] = (row[x] & ~mask) | (color & mask);
    }
  return 0x1000 + id;
}

MsgWord FakeImageOwner::SetBounds(std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t width,
                                  std::int32_t height) {
  Image* im = FindMutable(id);
  if (!im || width <= 0 || height <= 0) return 0;
  if (im->packed || im->resource) {
    std::vector<std::uint32_t> argb = Pixels(id);
    // ReplaceImage stores a fresh record with no locks. The count is carried over, unlike in
    // Create, so that the Unlocks still to come match.
    const int locks = im->locks;
    if (!ReplaceImage(id, im->width, im->height, argb, im->mode)) return 0;
    images_[id].locks = locks;
  }
  // The image is plain ARGB from here on; a saved packed form would make the last Unlock pack it
  // again.
  images_[id].saved_packed = false;
  return Reshape(id, x, y, width, height) ? 1 : 0;
}

bool FakeImageOwner::Reshape(std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height) {
  Image* im = FindMutable(id);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  // The sums are taken in 64 bits, so a large x plus width cannot wrap round and pass as inside.
  if (im && x >= 0 && y >= 0 && static_cast<std::int64_t>(x) + width <= im->width &&
      static_cast<std::int64_t>(y) + height <= im->height) {
    // Inside the old picture: the rows move down the same block (each row
    // starts no later than its source does).
    char* base = im->pixels.As<char>();
    // Source and target may overlap, so rows go top down with memmove. Taking 2 x 2 pixels at (1,
    // 1) from a pitch of 16 moves offset 20 to 0, then 36 to 8.
    for (std::int32_t r = 0; r < height; ++r)
      std::memmove(base + static_cast<std::size_t>(r) * row_bytes,
                   base + static_cast<std::ptrdiff_t>(y + r) * im->pitch + static_cast<std::ptrdiff_t>(x) * 4,
                   row_bytes);
    im->width = width;
    im->height = height;
    im->pitch = width * 4;
    return true;
  }
  plat::LowBlock block(row_bytes * static_cast<std::size_t>(height) + 4);
  if (!block) return false;
  std::memset(block.get(), 0, block.size());
  if (im) {
    // The overlap of the new rectangle with the old picture, row by row.
    const std::int64_t c0 = std::max<std::int64_t>(0, -static_cast<std::int64_t>(x));
    // For x = -1, width 4 and an old width of 2, c0 is 1 and c1 is 3: new columns 1 and 2 take old
    // columns 0 and 1.
    const std::int64_t c1 = std::min<std::int64_t>(width, static_cast<std::int64_t>(im->width) - x);
    const std::int64_t r0 = std::max<std::int64_t>(0, -static_cast<std::int64_t>(y));
    const std::int64_t r1 = std::min<std::int64_t>(height, static_cast<std::int64_t>(im->height) - y);
    // The c0 < c1 test stops a rectangle beside the picture, whose negative width would become a
    // huge byte count.
    for (std::int64_t r = r0; c0 < c1 && r < r1; ++r)
      std::memcpy(
          block.As<char>() + static_cast<std::size_t>(r) * row_bytes + static_cast<std::size_t>(c0) * 4,
          im->pixels.As<char>() + (y + r) * im->pitch + (x + c0) * 4, static_cast<std::size_t>(c1 - c0) * 4);
  } else {
    // The entry is made only once the block exists, so a failed allocation adds no empty image.
    im = &images_[id];
  }
  // Set after the copy, which still needs the old width and pitch.
  im->width = width;
  im->height = height;
  im->pitch = width * 4;
  im->pixels = std::move(block);
  return true;
}

bool FakeImageOwner::ReplaceImage(std::int32_t id, std::int32_t width, std::int32_t height,
                                  const std::vector<std::uint32_t>& argb, int mode) {
  // Allocates before touching the map, so a failure keeps the old image. The new record is neither
  // packed nor a resource.
  plat::LowBlock block = ArgbBlock(argb);
  if (!block) return false;
  Image im;
  im.width = width;
  im.height = height;
  im.pitch = width * 4;
  im.mode = mode;
  im.pixels = std::move(block);
  images_[id] = std::move(im);
  return true;
}

// The return value only tells whether the id is handled; a refused request still returns 1, with 0
// in result.
int FakeImageOwner::HandleMessage(MessageRecord* msg, MsgWord* result) {
  switch (msg->id) {
    case MSG_LOCK_IMAGE:
      *result = Lock(msg->IntArg(0), msg->IntArg(2), msg->PtrArg<std::int32_t>(3));
      return 1;
    case MSG_UNLOCK_IMAGE:
      *result = Unlock(msg->IntArg(0));
      return 1;
    case MSG_FREE_PIXELS:
      // An address that is not in the map is ignored.
      copies_.erase(msg->PtrArg<void>(0));
      return 1;
    case MSG_INVALIDATE_RECT: {
      std::vector<std::int32_t> r;
      for (int i = 0; i < 6; ++i) r.push_back(msg->IntArg(i));
      invalidated_.push_back(std::move(r));
      return 1;
    }
    case MSG_CREATE_IMAGE:
      *result = Create(msg);
      return 1;
    case MSG_SPRITE_SET_BOUNDS:
      *result = SetBounds(msg->IntArg(0), msg->IntArg(1), msg->IntArg(2), msg->IntArg(3), msg->IntArg(4));
      return 1;
    case MSG_SPRITE_CHANGED:
      changed_.push_back(msg->IntArg(0));
      return 1;
    case MSG_GET_DRAW_MODE: {
      const Image* im = Find(msg->IntArg(0));
      *result = im ? im->mode : 0;
      return 1;
    }
    case MSG_SET_DRAW_MODE: {
      Image* im = FindMutable(msg->IntArg(0));
      const int mode = msg->IntArg(2);
      // A mode outside 0 to 2 or a missing image changes nothing, yet the message counts as
      // handled.
      if (im && mode >= 0 && mode <= 2) im->mode = mode;
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace testkit
