// The sprite engine: owner of every image the product shows. It keeps the
// sprite list ordered by level, the background image, the palette and the
// view origin; it hands out pixel access through the image lock protocol,
// answers hit tests and, once per frame, composes what changed into the
// host's work buffer and asks the host to present those rectangles.
//
// Coordinates: sprite areas and the background live on the world plane;
// screen = world - view origin.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/bus.h"
#include "common/damage_report.h"
#include "common/guarded_subscriber.h"
#include "common/image_lock.h"
#include "common/int_rect.h"
#include "platform/lowmem.h"
#include "plugins/sprites/bmap_decode.h"
#include "plugins/sprites/rect_merge.h"

// Format word of the background and of images the engine makes itself.
constexpr std::uint32_t kBackgroundFormat = 0x8021;  // ARGB, copy
constexpr std::uint32_t kOwnImageFormat = 0x4021;    // ARGB, blend
// Form 6: an 8-bit form that is always redrawn whole.
constexpr std::uint32_t kForm8Bit = 6;

struct SpriteNode {
  IntRect area;  // world plane; for a scaled sprite the scaled area
  IntRect clip;  // the piece being drawn, screen coordinates
  std::int32_t id = 0;
  std::uint32_t sub_id = 0;  // high 16 bits group, low 16 bits index
  std::uint16_t level = 0;   // 0 nearest to the viewer
  plat::LowBlock block;      // owned pixels (empty for the background node)
  std::int32_t bytes = 0;
  bool dirty = false;
  std::uint32_t format = 0;
  std::int32_t lock_count = 0;
  std::uint32_t saved_format = 0;
  double scale = 100.0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double inverse_scale = 1.0;
  double x_offset = 0.0;
  double y_offset = 0.0;
  RectList dirty_pieces;
  RectList draw_pieces;
  std::uint32_t handle = 0;  // nonzero name of the node for callers

  std::uint32_t Form() const { return format & 0x7F; }
};

// The sub-id rule: S (asked) matches N (the node's) when S is 0 or names the
// same group, and the indexes agree or either index is 0.
inline bool SubIdMatches(std::uint32_t asked, std::uint32_t node) {
  const bool group = asked == 0 || (asked >> 16) == (node >> 16);
  const bool index = (node & 0xFFFF) == 0 || (asked & 0xFFFF) == 0 || asked == node;
  return group && index;
}

class CSpriteSubscriber final : public CGuardedSubscriber {
 public:
  CSpriteSubscriber();
  ~CSpriteSubscriber() override;
  CSpriteSubscriber(const CSpriteSubscriber&) = delete;
  CSpriteSubscriber& operator=(const CSpriteSubscriber&) = delete;

  const char* GetName() override { return "Tesseline"; }
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // The ids subscribed by Init, in order.
  static const std::vector<std::uint32_t>& SubscribedIds();

  // Inspection, for tests and benchmarks.
  const std::vector<std::unique_ptr<SpriteNode>>& Nodes() const { return nodes_; }
  SpriteNode* FindById(std::int32_t id) const;
  SpriteNode* FindMatch(std::int32_t id, std::uint32_t sub_id) const;
  const RectList& PendingPresent() const { return pending_present_; }
  std::size_t TemporaryCopies() const { return temporary_copies_.size(); }
  const std::uint32_t* Palette() const { return palette_; }
  // A sprite made from ARGB pixels (copied), as the engine's own images are.
  SpriteNode* AddArgbSprite(std::int32_t id, std::uint32_t sub_id, std::uint16_t level, std::int32_t x,
                            std::int32_t y, std::int32_t width, std::int32_t height,
                            const std::uint32_t* argb, std::uint32_t format = kOwnImageFormat);

  // Sprite list.
  SpriteNode* NewSprite(std::int32_t id, std::uint32_t sub_id, std::uint16_t level, const IntRect& area,
                        plat::LowBlock pixels, std::int32_t bytes, std::uint32_t format);
  void InsertSpriteByLevel(SpriteNode* node);
  // What reading a picture resource came to.
  enum class PictureRead { kMissing, kDamaged, kDecoded };
  // Decodes the "BMAP" resource of `id` with the palette as it stands (with
  // `announce`, MSG_IMAGE_DECODED goes out first while notices are on). What
  // is wrong with a damaged picture is said once.
  PictureRead ReadPicture(std::int32_t id, DecodedBmap* out, bool announce = false);
  MsgWord PlaceSprite(std::int32_t id, std::uint32_t sub_id, std::uint16_t level, std::int32_t pivot_x,
                      std::int32_t pivot_y, std::int32_t x, std::int32_t y, double scale);
  void MoveSprite(SpriteNode* node, std::int32_t dx, std::int32_t dy, std::int32_t level_delta);
  void ScaleSprite(SpriteNode* node, double scale);
  void RemoveSprites(std::int32_t id, std::uint32_t sub_id);
  bool ReshapeSprite(SpriteNode* node, std::int32_t x_offset, std::int32_t y_offset, std::int32_t width,
                     std::int32_t height);
  void PackSprite(SpriteNode* node);
  void UnpackSprite(SpriteNode* node);
  // After a change of form: marks the sprite for drawing again where the
  // two forms draw differently.
  void RedrawIfFormShows(SpriteNode* node);

  // Image locks (owner side).
  MsgWord LockImage(std::int32_t id, std::uint32_t sub_id, std::int32_t flags, LockInfo* info);
  MsgWord UnlockImage(std::int32_t id, std::uint32_t sub_id, std::int32_t changed);
  bool FreePixels(void* pixels);
  void InvalidateImageRect(std::int32_t id, std::uint32_t sub_id, const IntRect& r);

  // Rendering.
  void RenderFrame();
  void Invalidate(const IntRect& world);
  void InvalidateView();
  IntRect ViewRect() const;
  MsgWord SetBackground(std::int32_t id);
  void SetViewOrigin(std::int32_t x, std::int32_t y);

  // Hit tests.
  bool HitTestSprite(const SpriteNode& node, std::int32_t x, std::int32_t y) const;
  std::int32_t SpriteAtPoint(std::int32_t x, std::int32_t y) const;

  // The pixels a node shows (the background node shows the background).
  void* PixelsOf(const SpriteNode& node) const;

  // Sprite records and colour tables.
  MsgWord WriteSprite(std::int32_t handle, std::int32_t id, std::int32_t offset, std::int32_t* end);
  MsgWord ReadSprite(std::int32_t handle, std::int32_t offset, std::int32_t replacement_id);
  // `size` is the bytes known to be at `data` (SIZE_MAX when the caller
  // vouches for a whole table).
  void LoadColorTable(std::int32_t slot, const void* data, std::size_t size);
  void RemapColorTable(std::int32_t slot, const std::uint8_t* map);
  MsgWord RecolorSprite(std::int32_t id, std::int32_t slot);
  // The slot's table (length + 8 bytes) or null.
  const std::uint8_t* ColorTable(std::int32_t slot) const;

  // Image creation, copies and region fill.
  MsgWord CreateFilled(std::int32_t id, std::uint32_t mode, std::int32_t width, std::int32_t height,
                       std::int32_t index);
  MsgWord CreateImage(std::int32_t id, std::int32_t width, std::int32_t height, std::int32_t red,
                      std::int32_t green, std::int32_t blue, std::int32_t alpha);
  MsgWord CopyRect(std::int32_t target, std::int32_t source, std::int32_t x, std::int32_t y,
                   std::int32_t width, std::int32_t height);
  void DrawScaled(std::int32_t target, std::int32_t source, std::int32_t x, std::int32_t y, float scale);
  MsgWord FillRegion(std::int32_t source, std::int32_t target, std::int32_t fill_index,
                     std::int32_t background_index, std::int32_t column, std::int32_t row);

 protected:
  int Dispatch(MessageRecord* msg, MsgWord* result) override;

 private:
  void ComposeSprites();
  void DrawSpritePiece(const SpriteNode& node, std::uint32_t* screen, std::ptrdiff_t pitch_px) const;
  void DrawPixelsPiece(const SpriteNode& node, const void* pixels, std::uint32_t* screen,
                       std::ptrdiff_t pitch_px, std::int32_t origin_x, std::int32_t origin_y) const;
  void MarkSlotUsers(std::int32_t slot);
  MsgWord DataSend(std::int32_t msg, std::int32_t handle, void* data, std::int64_t offset,
                   std::int64_t length);
  void DrawBackgroundPiece(const IntRect& c, std::uint32_t* screen, std::ptrdiff_t pitch_px) const;
  std::uint32_t FillColour() const;
  void SpreadBack(std::size_t before, const IntRect& p);
  void ClearBackground();
  void SendFormChanged(const SpriteNode& node, int now_rle);
  std::size_t IndexOf(const SpriteNode* node) const;
  // Whether the list is as every pass over it expects: the background node
  // first and levels never rising from first to last; for ListIsSound also
  // handles nonzero and unique. For debug checks.
  bool LevelsInOrder() const;
  bool ListIsSound() const;
  MsgWord Send0(std::int32_t id);
  MsgWord EnumSprites(std::int32_t id, std::int32_t* buffer, std::int32_t size, std::uint32_t lowest) const;
  MsgWord SetBounds(std::int32_t id, std::int32_t x_offset, std::int32_t y_offset, std::int32_t width,
                    std::int32_t height);
  MsgWord GetImageSize(std::int32_t id, std::int32_t* width, std::int32_t* height);

  std::vector<std::unique_ptr<SpriteNode>> nodes_;  // first = farthest back = background node
  RectList merged_present_;
  RectList pending_present_;
  IntRect view_;
  plat::LowBlock background_;
  std::int32_t background_bytes_ = 0;
  std::int32_t background_width_ = 0;
  std::int32_t background_height_ = 0;
  std::uint32_t* work_buffer_ = nullptr;
  std::uint8_t fill_index_ = 0;
  std::uint32_t fill_colour_ = 0xFF000000u;
  bool fill_colour_set_ = false;
  std::int32_t origin_x_ = 0;
  std::int32_t origin_y_ = 0;
  std::int32_t screen_width_ = 0;
  std::int32_t screen_height_ = 0;
  std::int32_t screen_pitch_ = 0;
  std::int32_t screen_format_ = 0;
  bool notify_ = false;
  CDispatcher* bus_ = nullptr;
  DamageReports damage_{"tessel"};
  std::uint32_t palette_[256] = {};
  std::uint32_t next_handle_ = 1;
  std::map<void*, plat::LowBlock> temporary_copies_;
  plat::LowBlock color_tables_[16];
  // Scratch rows of scaled drawing.
  mutable std::vector<std::int32_t> column_scratch_;
  mutable std::vector<std::uint32_t> row_scratch_;  // handed out by locks, freed by MSG_FREE_PIXELS
};
