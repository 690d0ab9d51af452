// Sprite records ("SPRT") in script-managed data objects, colour tables
// ("TBL1" in "STBL" resources), and the images the engine makes on request:
// filled sprites, blank images, copies, scaled drawings and region fills.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/msgids.h"
#include "common/pixel_forms.h"
#include "common/rle_image.h"
#include "platform/le_bytes.h"
#include "plugins/sprites/sprite_engine.h"
#include "plugins/sprites/sprite_math.h"

namespace {

constexpr std::uint32_t kRecordMagic = FourCC("SPRT");
constexpr std::uint32_t kTableMagic = FourCC("TBL1");
// Nine 4-byte fields: magic, id, sub id, format, level, left, top, width and height. The pixels
// follow directly.
constexpr std::int64_t kRecordHeader = 36;
// Limits a table resource to 2^16 tables of 256 bytes, 16 MiB, and keeps the shifts by k in range.
constexpr std::int32_t kMaxTableShift = 16;
// Lies far enough below 2^31 that a size still fits a signed 32-bit count after ReadSprite adds
// its 8 spare bytes.
constexpr std::uint64_t kMaxBlock = 0x7FFFFFF0u;

// The four characters at p as FourCC reads them.
std::uint32_t MagicOf(const void* p) { return le::U32(p); }

// Only the low 16 bits count, so -1 and 0xFFFF both name the background, and -2 and 0xFFFE the
// screen. Id 0 is not matched here.
bool NamesBackground(std::int32_t id) { return (id & 0xFFFF) == 0xFFFF; }
bool NamesScreen(std::int32_t id) { return (id & 0xFFFF) == 0xFFFE; }

// Bytes of the 2^k tables of a held table, or 0 when it is not one.
std::size_t TableBytes(const std::uint8_t* t) {
  if (!t || MagicOf(t) != kTableMagic) return 0;
  // LoadColorTable stores a table only with k from 0 to 16, which keeps this shift valid. With k =
  // 2 there are 4 tables, 1024 bytes.
  const auto k = static_cast<std::int32_t>(le::U32(t + 8));
  return std::size_t{256} << k;
}

// Gives an empty block for a size of zero or less, for one above kMaxBlock, or when memory runs
// out. The product of two positive 32-bit sizes and 4 stays below 2^64, so the limit test cannot
// be fooled by wrapping. Callers set the contents.
plat::LowBlock ArgbBlock(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return {};
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
  if (bytes > kMaxBlock) return {};
  return plat::LowBlock(static_cast<std::size_t>(bytes));
}

}  // namespace

// ---------------------------------------------------------------------------
// Sprite records.

MsgWord CSpriteSubscriber::DataSend(std::int32_t msg, std::int32_t handle, void* data, std::int64_t offset,
                                    std::int64_t length) {
  if (!bus_) return 0;
  // Offset and length are 64 bits wide as parameters so that callers can add to a 32-bit offset
  // without overflow; the message itself carries 32-bit words.
  MessageBuf<4> m(msg, IntWord(handle), PtrWord(data), IntWord(static_cast<std::int32_t>(offset)),
                  IntWord(static_cast<std::int32_t>(length)));
  return bus_->Send(&m);
}

// Writes the nine header fields one at a time through a single 4-byte arena block, field i at
// offset + 4 * i, then the pixels in one piece. *end receives the offset just past the record,
// where another can follow: offset 100 with 200 pixel bytes gives 336.
MsgWord CSpriteSubscriber::WriteSprite(std::int32_t handle, std::int32_t id, std::int32_t offset,
                                       std::int32_t* end) {
  SpriteNode* node = FindById(id);
  if (!node) return 0;
  plat::LowBlock field(4);
  if (!field) return 0;
  const std::uint32_t values[9] = {kRecordMagic,
                                   static_cast<std::uint32_t>(node->id),
                                   node->sub_id,
                                   node->format,
                                   node->level,
                                   static_cast<std::uint32_t>(node->area.left),
                                   static_cast<std::uint32_t>(node->area.top),
                                   static_cast<std::uint32_t>(node->width),
                                   static_cast<std::uint32_t>(node->height)};
  for (int i = 0; i < 9; ++i) {
    std::memcpy(field.get(), &values[i], 4);
    DataSend(MSG_WRITE_DATA, handle, field.get(), std::int64_t{offset} + 4 * i, 4);
  }
  void* pixels = PixelsOf(*node);
  // A node without a byte count is taken as ARGB, so 10 x 5 pixels give 200 bytes before the limit
  // below is applied.
  std::int64_t length = node->bytes != 0 ? node->bytes : std::int64_t{node->width} * node->height * 4;
  // Never more than the pixels held (the background node holds none itself).
  const std::int64_t held =
      node == nodes_.front().get() ? background_bytes_ : static_cast<std::int64_t>(node->block.size());
  if (!pixels) length = 0;
  length = std::clamp<std::int64_t>(length, 0, held);
  DataSend(MSG_WRITE_DATA, handle, pixels, std::int64_t{offset} + kRecordHeader, length);
  if (end) *end = static_cast<std::int32_t>(std::int64_t{offset} + kRecordHeader + length);
  return 1;
}

// Rebuilds a sprite from a record and answers its id, or 0. The checks all come before NewSprite,
// so a refused record leaves the existing sprites as they were.
MsgWord CSpriteSubscriber::ReadSprite(std::int32_t handle, std::int32_t offset, std::int32_t replacement_id) {
  if (!bus_ || offset < 0) return 0;
  MessageBuf<1> size_msg(MSG_GET_DATA_SIZE, IntWord(handle));
  const std::int64_t size = static_cast<std::int32_t>(bus_->Send(&size_msg));
  // The record stores no pixel length, so everything from its header to the end of the data object
  // counts as pixels: size 636 and offset 100 leave 500 bytes.
  const std::int64_t pixel_bytes = size - offset - kRecordHeader;
  if (pixel_bytes < 0) return 0;  // not even a whole record header
  plat::LowBlock head(kRecordHeader);
  if (!head) return 0;
  std::memset(head.get(), 0, kRecordHeader);
  auto* h = head.As<unsigned char>();
  // The block was zeroed, so a read that delivers nothing fails the magic test. The other 32 bytes
  // are requested only once the magic matches.
  DataSend(MSG_READ_DATA, handle, h, offset, 4);
  if (MagicOf(h) != kRecordMagic) return 0;
  DataSend(MSG_READ_DATA, handle, h + 4, std::int64_t{offset} + 4, 32);
  std::int32_t id = static_cast<std::int32_t>(le::U32(h + 4));
  const std::uint32_t sub_id = le::U32(h + 8);
  const std::uint32_t format = le::U32(h + 12);
  const auto level = static_cast<std::uint16_t>(le::U32(h + 16) & 0xFFFF);
  const auto left = static_cast<std::int32_t>(le::U32(h + 20));
  const auto top = static_cast<std::int32_t>(le::U32(h + 24));
  const auto width = static_cast<std::int32_t>(le::U32(h + 28));
  const auto height = static_cast<std::int32_t>(le::U32(h + 32));
  // A replacement id counts only from 1 to 65535; with other values the sprite keeps the id in the
  // record.
  if (replacement_id > 0 && replacement_id < 0x10000) id = replacement_id;
  // Ids 0 and -1 name the background, -2 the screen: a record never becomes one.
  if (id == 0 || id == -1 || id == -2) return 0;
  if (width <= 0 || height <= 0 || static_cast<std::uint64_t>(pixel_bytes) > kMaxBlock) return 0;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // Every image must be one that could be held unpacked.
  if (pixels * 4 > kMaxBlock) return 0;
  const std::uint32_t form = format & kFormMask;
  // ARGB needs 4 bytes a pixel and form 0 needs one. A run-length image has no fixed size, so it
  // is examined by RleImage::Open after loading.
  if (form == kFormArgb && static_cast<std::uint64_t>(pixel_bytes) < pixels * 4) return 0;
  if (form == 0 && static_cast<std::uint64_t>(pixel_bytes) < pixels) return 0;
  // The 8 extra bytes stay zero behind the pixels and are left out of the byte count given to the
  // node.
  plat::LowBlock block(static_cast<std::size_t>(pixel_bytes) + 8);
  if (!block) return 0;
  std::memset(block.get(), 0, static_cast<std::size_t>(pixel_bytes) + 8);
  DataSend(MSG_READ_DATA, handle, block.get(), std::int64_t{offset} + kRecordHeader, pixel_bytes);
  if (form == kFormRle) {
    RleImage check;
    if (!RleImage::Open(block.get(), static_cast<std::size_t>(pixel_bytes), &check)) return 0;
  }
  const IntRect area{left, top, Sat(std::int64_t{left} + width), Sat(std::int64_t{top} + height)};
  SpriteNode* node =
      NewSprite(id, sub_id, level, area, std::move(block), static_cast<std::int32_t>(pixel_bytes), format);
  // The area may be clipped at the ends of the plane; the pixels keep their size.
  node->width = width;
  node->height = height;
  return id;
}

// ---------------------------------------------------------------------------
// Colour tables.

const std::uint8_t* CSpriteSubscriber::ColorTable(std::int32_t slot) const {
  // Sixteen slots, matching the four slot bits (8 to 11) of a format word.
  if (slot < 0 || slot > 15) return nullptr;
  return color_tables_[slot].As<const std::uint8_t>();
}

// A sprite depends on a slot when bits 12-13 of its format hold 2 and bits 8-11 hold the slot
// number; format 0x2300, for example, uses slot 3. Such sprites are marked dirty whenever their
// table changes.
void CSpriteSubscriber::MarkSlotUsers(std::int32_t slot) {
  for (const auto& n : nodes_) {
    if (((n->format >> 12) & 3u) == 2 && static_cast<std::int32_t>((n->format >> 8) & 0xFu) == slot)
      n->dirty = true;
  }
}

// The old table goes first, so a missing or damaged resource leaves the slot empty, and the slot's
// users are marked in either case. Layout: magic at 0, length at 4, k at 8, tables from 12; the
// length counts the bytes after the first 8.
void CSpriteSubscriber::LoadColorTable(std::int32_t slot, const void* data, std::size_t size) {
  if (slot < 0 || slot > 15) return;
  color_tables_[slot] = plat::LowBlock();
  if (data && size >= 12 && MagicOf(data) == kTableMagic) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    const auto length = static_cast<std::int32_t>(le::U32(b + 4));
    const auto k = static_cast<std::int32_t>(le::U32(b + 8));
    // The 4 bytes of k plus the tables: 260 for k = 0, 1028 for k = 2. The clamp only keeps the
    // shift defined for a wild k, which the next test then refuses.
    const std::int64_t needed = 4 + (std::int64_t{256} << std::clamp(k, 0, kMaxTableShift));
    const bool fits =
        k >= 0 && k <= kMaxTableShift && length >= needed && static_cast<std::uint64_t>(length) + 8 <= size;
    if (fits) {
      plat::LowBlock copy(static_cast<std::size_t>(length) + 8);
      if (copy) {
        std::memcpy(copy.get(), b, static_cast<std::size_t>(length) + 8);
        color_tables_[slot] = std::move(copy);
      }
    }
  }
  MarkSlotUsers(slot);
}

// The map must hold 512 bytes. The first 256 renumber the values stored in each table, the second
// 256 rearrange the positions: with map[256 + 5] = 9, position 5 receives the already renumbered
// entry from position 9.
void CSpriteSubscriber::RemapColorTable(std::int32_t slot, const std::uint8_t* map) {
  if (slot < 0 || slot > 15 || !map) return;
  auto* t = color_tables_[slot].As<std::uint8_t>();
  const std::size_t bytes = TableBytes(t);
  if (!bytes) return;
  std::uint8_t* tables = t + 12;
  for (std::size_t i = 0; i < bytes; ++i) tables[i] = map[tables[i]];
  std::uint8_t old[256];
  for (std::size_t j0 = 0; j0 < bytes; j0 += 256) {
    // Rearranging in place would read entries that were already overwritten, so each table is
    // copied first.
    std::memcpy(old, tables + j0, 256);
    for (std::size_t j = 0; j < 256; ++j) tables[j0 + j] = old[map[256 + j]];
  }
  MarkSlotUsers(slot);
}

// Passes the sprite's index bytes through the last table of the slot, changing them in place.
// Repeated calls therefore add up. Answers 0 for forms other than 0 and 4.
MsgWord CSpriteSubscriber::RecolorSprite(std::int32_t id, std::int32_t slot) {
  SpriteNode* node = FindById(id);
  if (!node || slot < 0 || slot > 15) return 0;
  const std::uint8_t* t = color_tables_[slot].As<const std::uint8_t>();
  const std::size_t bytes = TableBytes(t);
  if (!bytes) return 0;
  // Tables start at byte 12, so the last one starts at 12 + bytes - 256. For k = 2 that is 780, or
  // 12 + 3 * 256.
  const std::uint8_t* last = t + bytes - 244;  // the last of the 2^k tables
  auto* px = node->block.As<std::uint8_t>();
  // The smaller of the block and the recorded byte count bounds both loops below, whatever sizes
  // the node or its data claim.
  const std::size_t held = std::min(node->block.size(), static_cast<std::size_t>(std::max(node->bytes, 0)));
  if (!px) return 0;
  if (node->Form() == 0) {
    const std::uint64_t n = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max(node->width, 0)) * std::max(node->height, 0), held);
    for (std::uint64_t i = 0; i < n; ++i) px[i] = last[px[i]];
    return 1;
  }
  // In this form the first byte tells how many index bytes follow it: a 16 recolours bytes 1 to 16
  // and leaves the rest alone.
  if (node->Form() == 4) {
    if (held < 1) return 0;
    const std::size_t n = std::min<std::size_t>(px[0], held - 1);
    for (std::size_t i = 1; i <= n; ++i) px[i] = last[px[i]];
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Image creation and copies.

MsgWord CSpriteSubscriber::CreateFilled(std::int32_t id, std::uint32_t mode, std::int32_t width,
                                        std::int32_t height, std::int32_t index) {
  if (id == 0) return 0;
  plat::LowBlock block = ArgbBlock(width, height);
  if (!block) return 0;
  std::uint32_t colour = palette_[index & 0xFF];
  // In palette mode 2 the low byte of the palette colour becomes the alpha of a black pixel:
  // 0xFF102080 turns into 0x80000000.
  if (((mode >> 12) & 3u) == 2) colour = (colour & 0xFFu) << 24;
  const std::size_t n = block.size() / 4;
  std::fill(block.As<std::uint32_t>(), block.As<std::uint32_t>() + n, colour);
  const auto bytes = static_cast<std::int32_t>(block.size());
  // The answer is the new node's handle, not the id; FillRegion relies on this to find the node
  // among others of the same id.
  return NewSprite(id, 0, 0, IntRect{0, 0, width, height}, std::move(block), bytes, kOwnImageFormat)->handle;
}

// Reshapes and repaints the sprite of that id, or makes a new one when there is none. A negative
// channel value means that channel is left as it is. Answers the handle, or 0 for id 0 or when no
// block can be had.
MsgWord CSpriteSubscriber::CreateImage(std::int32_t id, std::int32_t width, std::int32_t height,
                                       std::int32_t red, std::int32_t green, std::int32_t blue,
                                       std::int32_t alpha) {
  if (id == 0) return 0;
  // Selects the channels to overwrite. Red 255 and green 0 with alpha and blue negative give mask
  // 0x00FFFF00, so pixel 0x80123456 becomes 0x80FF0056.
  const std::uint32_t mask = (alpha >= 0 ? 0xFF000000u : 0) | (red >= 0 ? 0x00FF0000u : 0) |
                             (green >= 0 ? 0x0000FF00u : 0) | (blue >= 0 ? 0x000000FFu : 0);
  const std::uint32_t colour =
      (static_cast<std::uint32_t>(alpha) & 0xFF) << 24 | (static_cast<std::uint32_t>(red) & 0xFF) << 16 |
      (static_cast<std::uint32_t>(green) & 0xFF) << 8 | (static_cast<std::uint32_t>(blue) & 0xFF);
  auto paint = [&](std::uint32_t* px, std::size_t n) {
    if (mask == 0) return;
    for (std::size_t i = 0; i < n; ++i) px[i] = (px[i] & ~mask) | (colour & mask);
  };
  if (SpriteNode* node = FindById(id)) {
    // Must come before painting, which writes one 32-bit word per pixel.
    UnpackSprite(node);
    const bool resized = ReshapeSprite(node, 0, 0, width, height);
    if (node->Form() == kFormArgb && node->block) {
      const std::size_t n =
          std::min(node->block.size(), static_cast<std::size_t>(std::max(node->bytes, 0))) / 4;
      paint(node->block.As<std::uint32_t>(), n);
      // Every alpha is now the colour's: the draw mode must allow for it.
      if (alpha >= 0) node->format = FormatLoweredTo(node->format, DrawModeOfColour(colour));
    }
    // With no new size and every channel negative nothing changed, so no redraw is marked.
    if (resized || mask != 0) {
      node->dirty = true;
      node->dirty_pieces.clear();
    }
    return node->handle;
  }
  plat::LowBlock block = ArgbBlock(width, height);
  if (!block) return 0;
  // In a new image the channels left out of the mask must read as zero, because painting keeps
  // their old bits.
  std::memset(block.get(), 0, block.size());
  paint(block.As<std::uint32_t>(), block.size() / 4);
  const auto bytes = static_cast<std::int32_t>(block.size());
  // A new image starts 2000 pixels left of the origin; one 100 wide covers -2000 to -1900.
  const IntRect area{-2000, 0, Sat(std::int64_t{width} - 2000), height};
  SpriteNode* node = NewSprite(id, 0, 0, area, std::move(block), bytes, kOwnImageFormat);
  node->width = width;
  node->height = height;
  return node->handle;
}

// Copies a piece of the source into the target, which is created when missing. With target and
// source the same, an existing sprite is simply reshaped to the piece. A source that cannot be
// locked yields an image painted transparent black at the requested size.
MsgWord CSpriteSubscriber::CopyRect(std::int32_t target, std::int32_t source, std::int32_t x, std::int32_t y,
                                    std::int32_t width, std::int32_t height) {
  if (target == 0) return 0;
  if (target == source) {
    if (SpriteNode* node = FindById(target)) {
      ReshapeSprite(node, x, y, width, height);
      return node->handle;
    }
  }
  LockInfo info;
  if (!LockImage(source, 0, kLockWantArgb | kLockAcceptRle, &info))
    return CreateImage(target, width, height, 0, 0, 0, 0);
  // An all-zero rectangle stands for the whole source.
  if (x == 0 && y == 0 && width == 0 && height == 0) {
    width = info.width;
    height = info.height;
  }
  // The lock only served to learn the size.
  if (info.flags & kLockTemporaryCopy) {
    // A temporary copy belongs to no sprite, so it is returned by address; UnlockImage would not
    // release it.
    FreePixels(plat::CellToPtr(info.pixels));
  } else {
    UnlockImage(source, 0, 0);
  }
  SpriteNode* node = FindById(target);
  if (!node) {
    if (!CreateImage(target, width, height, 0, 0, 0, 0)) return 0;
    node = FindById(target);
    if (!node) return 0;
  }
  ReshapeSprite(node, 0, 0, width, height);
  if (bus_) {
    // Both rectangles in the message have the same width and height, one at 0, 0 and the other at
    // x, y, so no change of size is asked for.
    MessageBuf<13> m(MSG_DRAW_IMAGE_SCALED, IntWord(target), IntWord(source), IntWord(0), IntWord(0),
                     IntWord(width), IntWord(height), IntWord(x), IntWord(y), IntWord(width), IntWord(height),
                     IntWord(0x101111), IntWord(2), IntWord(0));
    bus_->Send(&m);
  }
  node = FindById(target);  // the copy may have replaced nodes
  if (!node) return 0;
  node->dirty = true;
  node->dirty_pieces.clear();
  return node->handle;
}

// Resolves the source to a pixel pointer, size and format, describes it as a temporary node placed
// at x, y, and has DrawPixelsPiece draw that node into the target. The target must be the
// background or a sprite that is ARGB after unpacking; otherwise dst stays null and nothing is
// drawn.
void CSpriteSubscriber::DrawScaled(std::int32_t target, std::int32_t source, std::int32_t x, std::int32_t y,
                                   float scale) {
  // Written as a negated comparison so that NaN is refused too. A scale above zero is also needed
  // for the division that gives inverse_scale.
  if (!(scale > 0.0f) || !std::isfinite(scale)) return;
  // The target is unpacked first: it may be the source itself, whose pixels
  // must not move once taken.
  SpriteNode* target_node = nullptr;
  if (!NamesBackground(target) && !NamesScreen(target)) {
    target_node = FindById(target);
    if (target_node) UnpackSprite(target_node);
  }
  // The source: where its pixels are, their size, form and draw mode.
  const void* pixels = nullptr;
  std::int32_t w = 0, h = 0, bytes = 0;
  std::uint32_t format = 0;
  // Owns the pixels of a decoded picture, to which the bare pointer above may refer, so it has to
  // live until the drawing is done.
  DecodedBmap decoded;
  bool screen_locked = false;
  if (NamesBackground(source)) {
    pixels = background_.get();
    w = background_width_;
    h = background_height_;
    bytes = background_bytes_;
    format = kBackgroundFormat;
  } else if (NamesScreen(source)) {
    if (!bus_) return;
    MessageBuf<0> m(MSG_LOCK_SCREEN);
    pixels = reinterpret_cast<const void*>(bus_->Send(&m));
    screen_locked = true;
    // The width is taken from the pitch, so that width x 4 is the true distance between rows.
    w = screen_pitch_ / 4;
    h = screen_height_;
    bytes = Sat(std::int64_t{w} * h * 4);
    format = kBackgroundFormat;
  } else if (const SpriteNode* s = FindById(source)) {
    pixels = PixelsOf(*s);
    w = s->width;
    h = s->height;
    bytes = s->bytes;
    // A sprite source is drawn blended, whatever draw mode its own format carries.
    format = FormatWithDrawMode(s->format, kDrawModeBlend);
  } else if (ReadPicture(source, &decoded) == PictureRead::kDecoded) {
    pixels = decoded.pixels.get();
    w = decoded.width;
    h = decoded.height;
    bytes = decoded.bytes;
    format = decoded.format;
  }
  // Every way out after the screen was locked has to pass through here, including the one for a
  // null screen pointer.
  auto finish = [&] {
    if (screen_locked) Send0(MSG_UNLOCK_SCREEN);
  };
  if (!pixels || w <= 0 || h <= 0) return finish();

  SpriteNode temp;
  temp.width = w;
  temp.height = h;
  temp.bytes = bytes;
  temp.format = format;
  temp.scale = scale;
  temp.inverse_scale = 100.0 / scale;
  // The 0.1 keeps exact sizes from gaining a pixel. Width 100 at scale 50 gives floor(49.95) + 1 =
  // 50 columns, where plain 100 would give 51; width 101 gives 51, so a partial column still
  // counts.
  temp.area = IntRect{x, y, SatD(std::floor((w - 0.1) * scale / 100.0) + 1 + x),
                      SatD(std::floor((h - 0.1) * scale / 100.0) + 1 + y)};
  temp.clip = temp.area;

  std::uint32_t* dst = nullptr;
  std::int32_t tw = 0, th = 0;
  if (NamesBackground(target)) {
    dst = background_.As<std::uint32_t>();
    tw = background_width_;
    th = background_height_;
  } else if (target_node) {
    if (SpriteNode* t = target_node) {
      // The block must really hold width x height ARGB pixels, since the clip below is built from
      // those sizes alone.
      if (t->Form() == kFormArgb && t->block &&
          t->block.size() >= static_cast<std::uint64_t>(std::max(t->width, 0)) * std::max(t->height, 0) * 4) {
        dst = t->block.As<std::uint32_t>();
        tw = t->width;
        th = t->height;
      }
    }
  }
  if (dst && tw > 0 && th > 0) {
    // The scaled area may start at negative coordinates or run past the target; the intersection
    // keeps the drawing within its pixels.
    temp.clip = IntersectRects(temp.clip, IntRect{0, 0, tw, th});
    if (!temp.clip.IsEmpty()) DrawPixelsPiece(temp, pixels, dst, tw, 0, 0);
  }
  finish();
}

// ---------------------------------------------------------------------------
// Region fill.

MsgWord CSpriteSubscriber::FillRegion(std::int32_t source, std::int32_t target, std::int32_t fill_index,
                                      std::int32_t background_index, std::int32_t column, std::int32_t row) {
  SpriteNode* src_node = FindById(source);
  if (!src_node) return 0;
  UnpackSprite(src_node);
  const std::int32_t w = src_node->width, h = src_node->height;
  if (src_node->Form() != kFormArgb || !src_node->block || w <= 0 || h <= 0) return 0;
  const std::uint64_t count = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  if (src_node->block.size() < count * 4) return 0;
  // The unsigned comparison refuses negative coordinates as well, since -1 becomes 0xFFFFFFFF.
  if (static_cast<std::uint32_t>(column) >= static_cast<std::uint32_t>(w) ||
      static_cast<std::uint32_t>(row) >= static_cast<std::uint32_t>(h))
    return 0;

  // With target 0 or equal to the source the region is filled in place. Otherwise the source is
  // only read, and the filled shape appears in the target on the background colour.
  SpriteNode* dst_node = src_node;
  if (target != 0 && target != source) {
    const std::uint32_t background = palette_[background_index & 0xFF];
    dst_node = FindById(target);
    if (dst_node) UnpackSprite(dst_node);
    const bool same_size =
        dst_node && dst_node->Form() == kFormArgb && dst_node->block &&
        static_cast<std::uint64_t>(std::max(dst_node->width, 0)) * std::max(dst_node->height, 0) == count &&
        dst_node->block.size() >= count * 4;
    if (same_size) {
      std::fill(dst_node->block.As<std::uint32_t>(), dst_node->block.As<std::uint32_t>() + count, background);
      dst_node->format = FormatLoweredTo(dst_node->format, DrawModeOfColour(background));
    } else {
      // An older sprite of that id stays; the new one is found by its handle.
      const MsgWord handle = CreateFilled(target, 0, w, h, background_index);
      if (!handle) return 0;
      dst_node = nullptr;
      for (const auto& n : nodes_)
        if (n->handle == handle) dst_node = n.get();
      if (!dst_node) return 0;
    }
  }
  const auto* s = src_node->block.As<const std::uint32_t>();
  auto* t = dst_node->block.As<std::uint32_t>();
  const std::size_t stride = static_cast<std::size_t>(w);
  // Copied out before any writing, because filling in place overwrites the seed pixel.
  const std::uint32_t d = s[static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(column)];
  const std::uint32_t fill = palette_[fill_index & 0xFF];
  // The seed pixel is always filled.
  dst_node->format = FormatLoweredTo(dst_node->format, DrawModeOfColour(fill));

  // Each entry is a pixel from which one row is filled in both directions. An explicit stack keeps
  // large regions from exhausting the call stack, as recursion could.
  std::vector<std::pair<std::int32_t, std::int32_t>> stack;
  stack.emplace_back(column, row);
  while (!stack.empty()) {
    const auto [px, py] = stack.back();
    stack.pop_back();
    const std::size_t base = static_cast<std::size_t>(py) * stride;
    t[base + static_cast<std::size_t>(px)] = fill;
    std::int32_t right = px, left = px;
    while (right + 1 < w && s[base + static_cast<std::size_t>(right + 1)] == d) {
      ++right;
      t[base + static_cast<std::size_t>(right)] = fill;
    }
    while (left - 1 >= 0 && s[base + static_cast<std::size_t>(left - 1)] == d) {
      --left;
      t[base + static_cast<std::size_t>(left)] = fill;
    }
    // Only the columns just filled are examined in the rows below and above, so the region spreads
    // across edges and not across corners.
    for (const std::int32_t ny : {py + 1, py - 1}) {
      if (ny < 0 || ny >= h) continue;
      const std::size_t nb = static_cast<std::size_t>(ny) * stride;
      bool in_run = false;
      for (std::int32_t x = left; x <= right; ++x) {
        const std::size_t i = nb + static_cast<std::size_t>(x);
        // When filling into another sprite the source never changes, so the test on t is what
        // marks a pixel as done and lets the loop end.
        const bool open = s[i] == d && t[i] != fill;
        if (open) in_run = true;
        // One entry per run of open pixels is enough, placed at its last pixel. With columns 2 to
        // 8 filled and 3, 4, 5 and 8 open in this row, x = 6 pushes 5 and x = 8 pushes 8.
        if (in_run && (!open || x == right)) {
          stack.emplace_back(open ? x : x - 1, ny);
          in_run = false;
        }
      }
    }
  }
  return 1;
}
