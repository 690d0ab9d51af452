// The sprite engine's subscriber, its message table and the sprite list.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/jpeg_glue.h"
#include "common/msgids.h"
#include "common/pixel_forms.h"
#include "common/rle_image.h"
#include "platform/debug_assert.h"
#include "plugins/sprites/sprite_engine.h"
#include "plugins/sprites/sprite_math.h"

namespace {

constexpr std::uint32_t kBmapType = FourCC("BMAP");

}  // namespace

const std::vector<std::uint32_t>& CSpriteSubscriber::SubscribedIds() {
  // Each subscribed alone, in this order.
  static const std::vector<std::uint32_t> kIds = {
      MSG_SPRITE_REMOVE_ALL,  MSG_SPRITE_FROM_BMAP,
      MSG_SPRITE_REMOVE,      MSG_SPRITE_FROM_BMAP_SCALED,
      MSG_SPRITE_MOVE_ID,     MSG_SPRITE_MOVE,
      MSG_SPRITE_CHANGED,     MSG_GET_VIEW_ORIGIN,
      MSG_SPRITE_AT_POINT,    MSG_GET_IMAGE_SIZE,
      MSG_SET_BACKGROUND,     MSG_SET_FILL_INDEX,
      MSG_SPRITE_DRAW_SCALED, MSG_RENDER,
      MSG_INVALIDATE_SCREEN,  MSG_SET_VIEW_ORIGIN,
      MSG_LOAD_COLOR_TABLE,   MSG_REMAP_COLOR_TABLE,
      MSG_SET_COLOR_TABLE,    MSG_SPRITE_CREATE_FILLED,
      MSG_SPRITE_RECOLOR,     MSG_SPRITE_FILL_REGION,
      MSG_SPRITE_READ,        MSG_SPRITE_WRITE,
      MSG_SPRITE_FIND,        MSG_INVALIDATE_RECT,
      MSG_LOCK_IMAGE,         MSG_UNLOCK_IMAGE,
      MSG_CREATE_IMAGE,       MSG_SET_FILL_COLOR,
      MSG_SPRITE_SET_BOUNDS,  MSG_SPRITE_PACK,
      MSG_SPRITE_UNPACK,      MSG_SET_SCREEN_BRIGHTNESS,
      MSG_SPRITE_COPY_RECT,   MSG_SPRITE_ENUM,
      MSG_GET_DRAW_MODE,      MSG_SET_DRAW_MODE,
      MSG_FREE_PIXELS,        MSG_SPRITE_SET_NOTIFY,
      MSG_SPRITE_HIT_TEST,    MSG_SET_PALETTE_ENTRIES,
  };
  return kIds;
}

CSpriteSubscriber::CSpriteSubscriber() {
  auto bg = std::make_unique<SpriteNode>();
  bg->id = 0;
  bg->sub_id = 0;
  bg->level = 0xFFFF;
  bg->format = kBackgroundFormat;
  bg->handle = next_handle_++;
  bg->dirty = false;
  nodes_.push_back(std::move(bg));
}

CSpriteSubscriber::~CSpriteSubscriber() = default;

bool CSpriteSubscriber::Init(CDispatcher* bus) {
  bus_ = bus;
  if (!bus_) return false;
  screen_width_ = static_cast<std::int32_t>(Send0(MSG_GET_SCREEN_WIDTH));
  screen_height_ = static_cast<std::int32_t>(Send0(MSG_GET_SCREEN_HEIGHT));
  screen_pitch_ = static_cast<std::int32_t>(Send0(MSG_GET_SCREEN_PITCH));
  screen_format_ = static_cast<std::int32_t>(Send0(MSG_GET_SCREEN_FORMAT));
  for (std::uint32_t id : SubscribedIds()) bus_->Subscribe(this, id, id);
  return true;
}

void CSpriteSubscriber::DeInit() {
  if (!bus_) return;
  for (std::uint32_t id : SubscribedIds()) bus_->Unsubscribe(this, id, id);
}

MsgWord CSpriteSubscriber::Send0(std::int32_t id) {
  if (!bus_) return 0;
  MessageBuf<0> m(id);
  return bus_->Send(&m);
}

int CSpriteSubscriber::Dispatch(MessageRecord* msg, MsgWord* result) {
  if (!msg) return 0;
  MsgWord dummy = 0;
  MsgWord& res = result ? *result : dummy;
  auto a = [msg](int i) { return msg->IntArg(i); };
  auto u = [msg](int i) { return static_cast<std::uint32_t>(msg->IntArg(i)); };
  switch (msg->id) {
    case MSG_SPRITE_FROM_BMAP:
      PlaceSprite(a(0), u(1), static_cast<std::uint16_t>(a(4)), 0, 0, a(2), a(3), 100.0);
      return 1;
    case MSG_SPRITE_FROM_BMAP_SCALED:
      res =
          PlaceSprite(a(0), u(1), static_cast<std::uint16_t>(a(2)), a(3), a(4), a(5), a(6), msg->FloatArg(7));
      return 1;
    case MSG_SPRITE_REMOVE_ALL:
      RemoveSprites(0, 0);
      return 1;
    case MSG_SPRITE_REMOVE:
      RemoveSprites(a(0), u(1));
      return 1;
    case MSG_SPRITE_MOVE_ID:
    case MSG_SPRITE_MOVE: {
      // Id 0 names no sprite (a script's sprite variable not yet set): the
      // background node it would find neither moves nor scales.
      if (a(0) == 0) return 1;
      // The node found takes the sub-id of the request: 0 when found by id.
      const bool by_id = msg->id == MSG_SPRITE_MOVE_ID;
      const int k = by_id ? 1 : 2;
      SpriteNode* node = by_id ? FindById(a(0)) : FindMatch(a(0), u(1));
      if (node) {
        node->sub_id = by_id ? 0 : u(1);
        MoveSprite(node, a(k), a(k + 1), a(k + 2));
        if (a(k + 3) != 0) ScaleSprite(node, static_cast<double>(a(k + 3)));
      }
      return 1;
    }
    case MSG_SPRITE_CHANGED:
      if (a(0) != 0) {
        if (SpriteNode* node = FindMatch(a(0), u(1))) {
          node->dirty = true;
          node->dirty_pieces.clear();
        }
      }
      return 1;
    case MSG_SPRITE_FIND: {
      SpriteNode* node = FindMatch(a(0), u(1));
      res = node ? static_cast<MsgWord>(node->handle) : 0;
      return 1;
    }
    case MSG_GET_IMAGE_SIZE: {
      // Answer pointers are checked before anything is written: a refused
      // one fails the request.
      bool ok = true;
      auto* width = msg->OutArg<std::int32_t>(1, &ok);
      auto* height = msg->OutArg<std::int32_t>(2, &ok);
      res = ok ? GetImageSize(a(0), width, height) : 0;
      return 1;
    }
    case MSG_SPRITE_SET_BOUNDS:
      res = SetBounds(a(0), a(1), a(2), a(3), a(4));
      return 1;
    case MSG_SPRITE_ENUM: {
      // The buffer holds size / 11 entries of 11 words.
      const std::int64_t words = a(2) > 0 ? a(2) / 11 * 11 : 0;
      bool ok = true;
      auto* buffer = words > 0 ? msg->OutArray<std::int32_t>(1, words, &ok) : nullptr;
      res = ok ? EnumSprites(a(0), buffer, a(2), u(3)) : 0;
      return 1;
    }
    case MSG_SPRITE_SET_NOTIFY:
      notify_ = a(0) != 0;
      return 1;
    case MSG_SET_PALETTE_ENTRIES: {
      // The triples of the entries from `first` up to 255 are read, at their
      // places from the start of the array; a refused array changes nothing.
      const std::int64_t first = a(1), count = std::min<std::int64_t>(a(2), 256 - first);
      const auto* rgb = first <= 255 && count > 0 ? msg->OutArray<const std::uint8_t>(0, 3 * count)
                                                  : msg->PtrArg<const std::uint8_t>(0);  // nothing is read
      SetPaletteEntries(palette_, rgb, a(1), a(2));
      return 1;
    }

    // Image locks.
    case MSG_LOCK_IMAGE:
      res = LockImage(a(0), u(1), a(2), msg->OutArg<LockInfo>(3));
      return 1;
    case MSG_UNLOCK_IMAGE: {
      const MsgWord r = UnlockImage(a(0), u(1), a(2));
      if (r) res = r;
      return 1;
    }
    case MSG_FREE_PIXELS:
      // Only looked up among the copies handed out, never read through.
      FreePixels(msg->PtrArg<void>(0));
      return 1;
    case MSG_INVALIDATE_RECT:
      InvalidateImageRect(a(0), u(1), IntRect{a(2), a(3), a(4), a(5)});
      return 1;
    case MSG_GET_DRAW_MODE: {
      if (a(0) == -1 || a(0) == -2) {
        res = kDrawModeCopy;
      } else {
        const SpriteNode* node = FindMatch(a(0), u(1));
        res = node ? DrawModeOfFormat(node->format) : 0;
      }
      return 1;
    }
    case MSG_SET_DRAW_MODE:
      if (SpriteNode* node = FindMatch(a(0), u(1))) node->format = FormatWithDrawMode(node->format, a(2));
      return 1;
    case MSG_SPRITE_PACK:
    case MSG_SPRITE_UNPACK:
      if (SpriteNode* node = FindMatch(a(0), u(1))) {
        const bool pack = msg->id == MSG_SPRITE_PACK;
        if (node->lock_count < 1) {
          if (pack) {
            PackSprite(node);
          } else {
            UnpackSprite(node);
          }
        } else if (pack) {
          node->saved_format |= 4u;  // the last unlock leaves it packed
        } else {
          node->saved_format &= ~4u;
        }
      }
      return 1;

    // Rendering.
    case MSG_RENDER:
      RenderFrame();
      return 1;
    case MSG_INVALIDATE_SCREEN: {
      const IntRect r{a(0), a(1), a(2), a(3)};
      if (r == IntRect{}) {
        InvalidateView();
      } else {
        Invalidate(r);
      }
      return 1;
    }
    case MSG_SET_VIEW_ORIGIN:
      SetViewOrigin(a(0), a(1));
      return 1;
    case MSG_GET_VIEW_ORIGIN:
      if (auto* x = msg->OutArg<std::int32_t>(0)) *x = origin_x_;
      if (auto* y = msg->OutArg<std::int32_t>(1)) *y = origin_y_;
      return 1;
    case MSG_SET_SCREEN_BRIGHTNESS: {
      if (bus_) {
        MessageBuf<2> m(MSG_HOST_SET_BRIGHTNESS, IntWord(a(0)), IntWord(0));
        bus_->Send(&m);
      }
      pending_present_.push_back(IntRect{0, 0, screen_width_, screen_height_});
      return 1;
    }
    case MSG_SET_FILL_INDEX:
      fill_index_ = static_cast<std::uint8_t>(a(0));
      fill_colour_set_ = false;
      return 1;
    case MSG_SET_FILL_COLOR:
      fill_colour_ = (u(3) & 0xFF) << 24 | (u(0) & 0xFF) << 16 | (u(1) & 0xFF) << 8 | (u(2) & 0xFF);
      fill_colour_set_ = true;
      return 1;
    case MSG_SET_BACKGROUND:
      res = SetBackground(a(0));
      return 1;

    // Hit tests.
    case MSG_SPRITE_AT_POINT:
      res = SpriteAtPoint(a(0), a(1));
      return 1;
    case MSG_SPRITE_HIT_TEST:
      if (a(0) < 0) {
        if (a(2) >= 0 && a(2) < screen_width_ && a(3) >= 0 && a(3) < screen_height_) res = 1;
      } else {
        const SpriteNode* node = FindMatch(a(0), u(1));
        res = node && HitTestSprite(*node, a(2), a(3)) ? 1 : 0;
      }
      return 1;

    // Sprite records and colour tables.
    case MSG_SPRITE_WRITE: {
      bool ok = true;
      auto* end = msg->OutArg<std::int32_t>(3, &ok);
      res = ok ? WriteSprite(a(0), a(1), a(2), end) : 0;
      return 1;
    }
    case MSG_SPRITE_READ:
      res = ReadSprite(a(0), a(1), a(2));
      return 1;
    case MSG_LOAD_COLOR_TABLE:
      if (a(1) == 0 || !bus_) {
        LoadColorTable(a(0), nullptr, 0);
      } else {
        const auto id = u(1);
        const void* data = bus_->GetResource(id, FourCC("STBL"));
        LoadColorTable(a(0), data, data ? bus_->GetResourceSize(id, FourCC("STBL")) : 0);
        if (data) bus_->ReleaseResource(id, FourCC("STBL"));
      }
      return 1;
    case MSG_SET_COLOR_TABLE: {
      // A table from a script or from data must lie inside its arena block
      // as far as its header (magic, length, shift) says it runs; a refused
      // word changes nothing.
      const MsgWord w = msg->Arg(1);
      std::size_t room = SIZE_MAX;
      if (w != 0 && ArgFitsCell(w)) {
        const auto* head = msg->OutArray<const std::uint8_t>(1, 12);
        if (!head) return 1;
        std::int32_t length = 0;
        std::memcpy(&length, head + 4, sizeof length);
        room = LowRoomFrom(head);
        if (length < 0 || static_cast<std::uint64_t>(length) + 8 > room) return 1;
      }
      LoadColorTable(a(0), reinterpret_cast<const void*>(w), room);
      return 1;
    }
    case MSG_REMAP_COLOR_TABLE:
      // Both maps: 256 bytes one way, 256 the other.
      RemapColorTable(a(0), msg->OutArray<const std::uint8_t>(1, 512));
      return 1;
    case MSG_SPRITE_RECOLOR:
      res = RecolorSprite(a(0), a(1));
      return 1;

    // Image creation, copies and region fill.
    case MSG_SPRITE_CREATE_FILLED:
      res = CreateFilled(a(0), u(1), a(2), a(3), a(4));
      return 1;
    case MSG_CREATE_IMAGE:
      res = CreateImage(a(0), a(1), a(2), a(3), a(4), a(5), a(6));
      return 1;
    case MSG_SPRITE_COPY_RECT:
      res = CopyRect(a(0), a(1), a(2), a(3), a(4), a(5));
      return 1;
    case MSG_SPRITE_DRAW_SCALED:
      DrawScaled(a(0), a(1), a(2), a(3), msg->FloatArg(4));
      return 1;
    case MSG_SPRITE_FILL_REGION:
      res = FillRegion(a(0), a(1), a(2), a(3), a(4), a(5));
      return 1;

    default:
      return 0;
  }
}

SpriteNode* CSpriteSubscriber::FindById(std::int32_t id) const {
  for (const auto& n : nodes_)
    if (n->id == id) return n.get();
  return nullptr;
}

SpriteNode* CSpriteSubscriber::FindMatch(std::int32_t id, std::uint32_t sub_id) const {
  for (const auto& n : nodes_)
    if (n->id == id && SubIdMatches(sub_id, n->sub_id)) return n.get();
  return nullptr;
}

std::size_t CSpriteSubscriber::IndexOf(const SpriteNode* node) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].get() == node) return i;
  return nodes_.size();
}

bool CSpriteSubscriber::LevelsInOrder() const {
  if (nodes_.empty()) return false;
  const SpriteNode& bg = *nodes_.front();
  if (bg.id != 0 || bg.sub_id != 0 || bg.level != 0xFFFF || bg.block) return false;
  for (std::size_t i = 1; i < nodes_.size(); ++i)
    if (nodes_[i]->level > nodes_[i - 1]->level) return false;
  return true;
}

bool CSpriteSubscriber::ListIsSound() const {
  if (!LevelsInOrder()) return false;
  // Handles come from a counter: each one was given out already. The check
  // allocates nothing, so it holds also while memory runs out.
  for (const auto& n : nodes_)
    if (n->handle == 0 || n->handle >= next_handle_) return false;
  return true;
}

void* CSpriteSubscriber::PixelsOf(const SpriteNode& node) const {
  return &node == nodes_.front().get() ? background_.get() : node.block.get();
}

SpriteNode* CSpriteSubscriber::NewSprite(std::int32_t id, std::uint32_t sub_id, std::uint16_t level,
                                         const IntRect& area, plat::LowBlock pixels, std::int32_t bytes,
                                         std::uint32_t format) {
  auto node = std::make_unique<SpriteNode>();
  node->area = area;
  node->clip = area;
  node->id = id;
  node->sub_id = sub_id;
  node->level = level;
  node->block = std::move(pixels);
  node->bytes = bytes;
  node->format = format;
  node->width = Sat(area.Width());
  node->height = Sat(area.Height());
  node->dirty = true;
  node->handle = next_handle_++;
  if (next_handle_ == 0) next_handle_ = 1;
  SpriteNode* raw = node.get();
  // Linked first, then moved to its level's place.
  nodes_.insert(nodes_.begin(), std::move(node));
  InsertSpriteByLevel(raw);
  KF_ASSERT(ListIsSound());
  return raw;
}

SpriteNode* CSpriteSubscriber::AddArgbSprite(std::int32_t id, std::uint32_t sub_id, std::uint16_t level,
                                             std::int32_t x, std::int32_t y, std::int32_t width,
                                             std::int32_t height, const std::uint32_t* argb,
                                             std::uint32_t format) {
  if (width <= 0 || height <= 0) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (bytes > 0x7FFFFFFFu) return nullptr;
  plat::LowBlock block(bytes);
  if (!block) return nullptr;
  if (argb) std::memcpy(block.get(), argb, bytes);
  return NewSprite(id, sub_id, level,
                   IntRect{x, y, Sat(std::int64_t{x} + width), Sat(std::int64_t{y} + height)},
                   std::move(block), static_cast<std::int32_t>(bytes), format);
}

void CSpriteSubscriber::InsertSpriteByLevel(SpriteNode* node) {
  const std::size_t at = IndexOf(node);
  if (at >= nodes_.size()) return;
  // The first node (other than this one) whose level is lower.
  std::size_t stop = nodes_.size();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (i == at) continue;
    if (nodes_[i]->level < node->level) {
      stop = i;
      break;
    }
  }
  if (stop == at + 1 || (stop == nodes_.size() && at == nodes_.size() - 1)) {
    KF_ASSERT(LevelsInOrder());
    return;  // already in place
  }
  auto owned = std::move(nodes_[at]);
  nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(at));
  if (stop > at) --stop;
  nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(stop), std::move(owned));
  KF_ASSERT(LevelsInOrder());
}

CSpriteSubscriber::PictureRead CSpriteSubscriber::ReadPicture(std::int32_t id, DecodedBmap* out,
                                                              bool announce) {
  if (!bus_) return PictureRead::kMissing;
  const auto rid = static_cast<std::uint32_t>(id);
  const void* res = bus_->GetResource(rid, kBmapType);
  if (!res) return PictureRead::kMissing;
  if (announce && notify_) {
    MessageBuf<1> m(MSG_IMAGE_DECODED, IntWord(id));
    bus_->Send(&m);
  }
  BmapProblem why;
  bool ok;
  {
    const JpegSubject subject("BMAP", id);  // names the picture in the decoder's warnings
    ok = DecodeBmap(res, bus_->GetResourceSize(rid, kBmapType), palette_, out, &why);
  }
  // Said while the resource is still held, so that its library is known.
  if (!why.Empty()) damage_.Say(bus_, kBmapType, rid, why.text);
  bus_->ReleaseResource(rid, kBmapType);
  return ok ? PictureRead::kDecoded : PictureRead::kDamaged;
}

MsgWord CSpriteSubscriber::PlaceSprite(std::int32_t id, std::uint32_t sub_id, std::uint16_t level,
                                       std::int32_t pivot_x, std::int32_t pivot_y, std::int32_t x,
                                       std::int32_t y, double scale) {
  if (id == 0) return 0;
  SpriteNode* node = FindMatch(id, sub_id);
  bool created = false;
  if (node) {
    node->sub_id = sub_id;
    if (node->level != level) {
      node->level = level;
      node->dirty = true;
      InsertSpriteByLevel(node);
    }
  } else {
    // A missing picture makes no sprite and the answer is 1 all the same, as
    // for a sprite made; a damaged one answers 0, so that an animation marks
    // the tracks that show it.
    DecodedBmap d;
    const PictureRead read = ReadPicture(id, &d);
    if (read != PictureRead::kDecoded) return read == PictureRead::kMissing ? 1 : 0;
    node = NewSprite(id, sub_id, level, IntRect{0, 0, d.width, d.height}, std::move(d.pixels), d.bytes,
                     d.format);
    created = true;
  }
  if (scale == 0.0 || std::isnan(scale)) scale = node->scale;
  const double old_scale = node->scale, old_x_offset = node->x_offset, old_y_offset = node->y_offset;
  IntRect area;
  if (scale == 100.0) {
    area = IntRect{x, y, Sat(std::int64_t{x} + node->width), Sat(std::int64_t{y} + node->height)};
    node->inverse_scale = 1.0;
    node->x_offset = 0.0;
    node->y_offset = 0.0;
  } else {
    scale = std::clamp(scale, 5.0, 500.0);
    const ScaledPlacement sp = PlaceScaled(node->width, node->height, scale, pivot_x, pivot_y, x, y);
    area = sp.area;
    node->inverse_scale = sp.inverse_scale;
    node->x_offset = sp.x_offset;
    node->y_offset = sp.y_offset;
  }
  node->scale = scale;
  // A sprite that moves or shows its pixels with another mapping is drawn
  // again, and what it covered before is redrawn behind it, also when it was
  // already waiting to be drawn: its dirty flag only covers where it goes.
  const bool mapping_changed =
      scale != old_scale || node->x_offset != old_x_offset || node->y_offset != old_y_offset;
  if (!created && (!(area == node->area) || mapping_changed)) {
    node->dirty = true;
    Invalidate(node->area);
  }
  node->area = area;
  return created ? 1 : 0;
}

void CSpriteSubscriber::MoveSprite(SpriteNode* node, std::int32_t dx, std::int32_t dy,
                                   std::int32_t level_delta) {
  // The background node keeps its level: it stays first, behind everything.
  if (level_delta != 0 && node != nodes_.front().get()) {
    node->level = static_cast<std::uint16_t>(node->level + level_delta);
    node->dirty = true;
    InsertSpriteByLevel(node);
  }
  if (dx != 0 || dy != 0) {
    node->dirty = true;
    Invalidate(node->area);
    // The edges move in 32-bit steps that wrap at the ends of the plane:
    // the area keeps its size, and a sprite moved out by some amount and
    // back by the same comes back where it was.
    auto step = [](std::int32_t edge, std::int32_t d) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(edge) + static_cast<std::uint32_t>(d));
    };
    const IntRect& a = node->area;
    node->area = IntRect{step(a.left, dx), step(a.top, dy), step(a.right, dx), step(a.bottom, dy)};
  }
}

void CSpriteSubscriber::ScaleSprite(SpriteNode* node, double scale) {
  if (scale == 0.0 || std::isnan(scale)) return;
  scale = std::clamp(scale, 5.0, 500.0);
  const double old_scale = node->scale;
  node->scale = scale;
  const double s = scale / 100.0;
  const std::int32_t right = SatD(std::floor((node->width - 0.1) * s) + 1 + node->area.left);
  const std::int32_t bottom = SatD(std::floor((node->height - 0.1) * s) + 1 + node->area.top);
  // Another scale over the same area still shows other pixels: the sprite
  // is drawn again whenever its mapping changes, and its old area is redrawn
  // behind it even when it was already waiting to be drawn.
  const bool mapping_changed =
      1.0 / s != node->inverse_scale || node->x_offset != 0.0 || node->y_offset != 0.0;
  if (right != node->area.right || bottom != node->area.bottom || (scale != old_scale && mapping_changed)) {
    Invalidate(node->area);
    node->dirty = true;
    node->x_offset = 0.0;
    node->y_offset = 0.0;
    node->inverse_scale = 1.0 / s;
    node->area.right = right;
    node->area.bottom = bottom;
  }
}

void CSpriteSubscriber::RemoveSprites(std::int32_t id, std::uint32_t sub_id) {
  for (std::size_t i = 1; i < nodes_.size();) {
    SpriteNode& n = *nodes_[i];
    const bool id_ok = id == 0 || n.id == id;
    const bool sub_ok = sub_id == 0 || sub_id == n.sub_id || (sub_id < 0x10000 && n.sub_id == 0 && id != 0) ||
                        ((sub_id & 0xFFFF) == 0 && (sub_id >> 16) == (n.sub_id >> 16));
    if (id_ok && sub_ok) {
      RectList gone{n.area};
      MergeDirtyRects(gone, nodes_.front()->dirty_pieces);
      nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  KF_ASSERT(ListIsSound());
}

bool CSpriteSubscriber::ReshapeSprite(SpriteNode* node, std::int32_t x_offset, std::int32_t y_offset,
                                      std::int32_t width, std::int32_t height) {
  if (x_offset == 0 && y_offset == 0 && width == node->width && height == node->height) return false;
  if (node == nodes_.front().get() || width <= 0 || height <= 0) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
  if (bytes > 0x7FFFFFFFu) return false;
  const bool was_rle = node->Form() == kFormRle;
  UnpackSprite(node);
  if (node->Form() != kFormArgb || !node->block) return false;
  plat::LowBlock fresh(static_cast<std::size_t>(bytes));
  if (!fresh) return false;
  const auto* src = node->block.As<const std::uint32_t>();
  auto* dst = fresh.As<std::uint32_t>();
  // Old pixel (x offset + c, y offset + r) lands at (c, r).
  const std::int64_t c0 = std::max<std::int64_t>(0, -std::int64_t{x_offset});
  const std::int64_t c1 = std::min<std::int64_t>(width, std::int64_t{node->width} - x_offset);
  for (std::int64_t r = 0; r < height && c0 < c1; ++r) {
    const std::int64_t sr = r + y_offset;
    if (sr < 0 || sr >= node->height) continue;
    std::memcpy(dst + r * width + c0, src + sr * node->width + (c0 + x_offset),
                static_cast<std::size_t>(c1 - c0) * 4);
  }
  // What the sprite covered is redrawn behind it; being dirty only redraws
  // its new area.
  Invalidate(node->area);
  const double s = node->scale / 100.0;
  node->area.right = SatD(std::trunc(node->area.right - (node->width - static_cast<double>(width)) * s));
  node->area.bottom = SatD(std::trunc(node->area.bottom - (node->height - static_cast<double>(height)) * s));
  // Pixels outside the old picture come in transparent: a sprite that was
  // all opaque now has clear pixels too.
  const bool adds = x_offset < 0 || y_offset < 0 || std::int64_t{x_offset} + width > node->width ||
                    std::int64_t{y_offset} + height > node->height;
  if (adds) node->format = FormatLoweredTo(node->format, kDrawModeOpaque);
  node->width = width;
  node->height = height;
  node->dirty = true;
  node->block = std::move(fresh);
  node->bytes = static_cast<std::int32_t>(bytes);
  if (was_rle) PackSprite(node);
  return true;
}

void CSpriteSubscriber::SendFormChanged(const SpriteNode& node, int now_rle) {
  if (!notify_ || !bus_) return;
  MessageBuf<2> m(MSG_SPRITE_FORM_CHANGED, IntWord(node.id & 0xFFFF), IntWord(now_rle));
  bus_->Send(&m);
}

void CSpriteSubscriber::PackSprite(SpriteNode* node) {
  if (node->Form() != kFormArgb || !node->block || node == nodes_.front().get()) return;
  std::size_t n = 0;
  plat::LowBlock packed = PackArgbToRle(node->block.As<const std::uint32_t>(), node->width, node->height, &n);
  if (!packed || n > 0x7FFFFFFFu) return;
  node->block = std::move(packed);
  node->bytes = static_cast<std::int32_t>(n);
  node->format = (node->format & ~kFormMask) | kFormRle;
  RedrawIfFormShows(node);
  SendFormChanged(*node, 1);
}

void CSpriteSubscriber::RedrawIfFormShows(SpriteNode* node) {
  // Unscaled, packed pixels draw by their own alpha, as blending does: in
  // the other modes see-through or half see-through pixels look different
  // once the form changes, so the sprite is drawn again.
  if (DrawModeOfFormat(node->format) == kDrawModeBlend) return;
  node->dirty = true;
  node->dirty_pieces.clear();
}

void CSpriteSubscriber::UnpackSprite(SpriteNode* node) {
  if (node->Form() != kFormRle || !node->block) return;
  RleImage image;
  if (!RleImage::Open(node->block.get(), static_cast<std::size_t>(node->bytes), &image)) return;
  plat::LowBlock argb = UnpackRleToArgb(image, node->width, node->height);
  if (!argb) return;
  node->bytes = static_cast<std::int32_t>(argb.size());
  node->block = std::move(argb);
  node->format = (node->format & ~kFormMask) | kFormArgb;
  RedrawIfFormShows(node);
  SendFormChanged(*node, 0);
}

MsgWord CSpriteSubscriber::GetImageSize(std::int32_t id, std::int32_t* width, std::int32_t* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (const SpriteNode* node = FindById(id)) {
    if (width) *width = node->width;
    if (height) *height = node->height;
    return 1;
  }
  if (!bus_) return 0;
  const void* res = bus_->GetResource(static_cast<std::uint32_t>(id), kBmapType);
  if (!res) return 0;
  std::int32_t w = 0, h = 0;
  const bool ok = BmapSize(res, bus_->GetResourceSize(static_cast<std::uint32_t>(id), kBmapType), &w, &h);
  bus_->ReleaseResource(static_cast<std::uint32_t>(id), kBmapType);
  if (!ok) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

MsgWord CSpriteSubscriber::SetBounds(std::int32_t id, std::int32_t x_offset, std::int32_t y_offset,
                                     std::int32_t width, std::int32_t height) {
  SpriteNode* node = FindById(id);
  if (!node) return 0;
  if (width != node->width || height != node->height || x_offset != 0 || y_offset != 0) {
    // The old area as it was drawn (a scaled sprite's right and bottom edges
    // come from its placement, not from its size alone).
    const IntRect old = node->area;
    if (old == IntRect{}) {
      InvalidateView();
    } else {
      Invalidate(old);
    }
  }
  ReshapeSprite(node, x_offset, y_offset, width, height);
  return 1;
}

MsgWord CSpriteSubscriber::EnumSprites(std::int32_t id, std::int32_t* buffer, std::int32_t size,
                                       std::uint32_t lowest) const {
  const std::int64_t capacity = size > 0 ? size / 11 : 0;
  std::int64_t count = 0;
  std::int64_t written = 0;
  for (const auto& p : nodes_) {
    const SpriteNode& n = *p;
    if (id != 0 && n.id != id) continue;
    if (n.sub_id < lowest) continue;
    ++count;
    if (buffer && written < capacity) {
      std::int32_t* e = buffer + written * 11;
      const std::uint32_t form = n.Form() == kFormRle ? 1u : 0u;
      const std::uint32_t flags = form | static_cast<std::uint32_t>(DrawModeOfFormat(n.format)) << 4 |
                                  (n.lock_count > 0 ? 0x100u : 0u);
      const std::int32_t v[11] = {n.id,
                                  static_cast<std::int32_t>(n.sub_id),
                                  n.area.left,
                                  n.area.top,
                                  n.level,
                                  Sat(n.area.Width()),
                                  Sat(n.area.Height()),
                                  SatD(std::trunc(n.scale)),
                                  n.width,
                                  n.height,
                                  static_cast<std::int32_t>(flags)};
      std::memcpy(e, v, sizeof v);
      ++written;
    }
  }
  return static_cast<MsgWord>(count);
}
