// The image operations plug-in's one subscriber. It owns no images: every
// operation locks the sprite engine's images it needs and gives every lock
// back before it answers.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bus.h"
#include "common/guarded_subscriber.h"
#include "common/image_lock.h"

// MSG_FLOOD_FILL's arguments.
struct FloodFillArgs {
  std::int32_t read = 0, written = 0;
  std::int32_t red = -1, green = -1, blue = -1, alpha = -1;  // negative: channel left out
  std::int32_t channels = 0;
  std::int32_t seed_x = 0, seed_y = 0;
  std::int32_t type = 0;  // 1 graded, 2 plain, 20 mark only; 0 means 2
  std::int32_t tolerance = 0;
  std::int32_t* left_out = nullptr;
  std::int32_t* top_out = nullptr;
  std::int64_t pattern_count = 0;
  const std::uint32_t* pattern = nullptr;
};

// The side of a flood fill's square pattern tile: floor(sqrt(count)), 0 for
// no pattern. The fill reads side * side colours.
inline std::int64_t PatternSide(std::int64_t count) {
  std::int64_t side = 0;
  while (count > 0 && (side + 1) * (side + 1) <= count) ++side;
  return side;
}

// MSG_MIX_IMAGES's arguments.
struct MixArgs {
  std::int32_t source1 = 0, source2 = 0, destination = 0;
  std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, width = 0, height = 0;
  std::int32_t channels = 0;
  std::int32_t type = 0;       // 17 to colour, 18 dissolve, 19 cross-fade, 20 nothing, 21 convolution
  std::int32_t parameter = 0;  // block size (18), kernel size (21)
  std::int32_t amount = 0;
  // Colour (17: 4 words), dissolve state (18: 2 words), kernel (21: size x
  // size words); a message word, checked for the extent the type reads.
  MsgWord record = 0;
};

// The dissolve's block order: columns x rows cells, 0 never placed, 1
// placed outside [low, high), 2 placed as block low .. high - 1; the order
// comes from the seeded generator.
std::vector<std::uint8_t> DissolveCells(std::int32_t columns, std::int32_t rows, std::int32_t low,
                                        std::int32_t high, std::uint32_t seed);

class CImageOpsSubscriber : public CGuardedSubscriber {
 public:
  CImageOpsSubscriber() = default;
  ~CImageOpsSubscriber() override = default;

  const char* GetName() override { return "Glimmetine"; }
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // One colour or pixel operation over a rectangle, optionally through a mask.
  void ComposeRect(std::int32_t image, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t height, std::int32_t red, std::int32_t green, std::int32_t blue,
                   std::int32_t alpha, std::int32_t channels, std::int32_t mask_image, std::int32_t mask_x,
                   std::int32_t mask_y, std::int32_t type, std::int32_t amount);

  // Draws a rectangle of one image onto another, scaled and masked as asked.
  // 0 when nothing could be attempted, else 1.
  std::int32_t DrawImage(std::int32_t dst, std::int32_t src, std::int32_t dx, std::int32_t dy,
                         std::int32_t dw, std::int32_t dh, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                         std::int32_t sh, std::int32_t channels, std::int32_t mask_image, std::int32_t mask_x,
                         std::int32_t mask_y, std::int32_t type, std::int32_t extra);

  // DrawImage at each of count positions; the sum of the results.
  std::int32_t DrawImageBatch(std::int32_t dst, std::int32_t src, const std::int32_t* dx,
                              const std::int32_t* dy, std::int32_t dw, std::int32_t dh, std::int32_t sx,
                              std::int32_t sy, std::int32_t sw, std::int32_t sh, std::int32_t channels,
                              std::int32_t mask_image, std::int32_t mask_x, std::int32_t mask_y,
                              std::int32_t type, std::int32_t extra, std::int32_t count);

  // One pixel's channels (0-255) through the pointers that are given; 1, or
  // 0 when the image can't be locked or (x, y) lies outside it.
  std::int32_t GetPixel(std::int32_t image, std::int32_t x, std::int32_t y, std::int32_t* red,
                        std::int32_t* green, std::int32_t* blue, std::int32_t* alpha);
  // Replaces the channels given as 0 or more; 1, or 0 as for GetPixel.
  std::int32_t SetPixel(std::int32_t image, std::int32_t x, std::int32_t y, std::int32_t red,
                        std::int32_t green, std::int32_t blue, std::int32_t alpha);
  // The box of the pixels whose alpha passes the threshold; 1 when any did.
  std::int32_t GetOpaqueBounds(std::int32_t image, std::int32_t* x, std::int32_t* y, std::int32_t* width,
                               std::int32_t* height, std::int32_t threshold);
  void FloodFill(const FloodFillArgs& args);
  // Mirrors and quarter turns; 1 when copied, 0 on failure.
  std::int32_t RotateFlip(std::int32_t dst, std::int32_t src, std::int32_t flip_x, std::int32_t flip_y,
                          std::int32_t turns);
  // Renders the transformed source, or with dst 0 writes the result's size
  // into the record; 1, or 0 for a failed lock or a singular matrix.
  std::int32_t AffineTransform(std::int32_t dst, std::int32_t src, float* record);
  void MixImages(const MixArgs& args);

  // The ids subscribed, in subscription order.
  static const std::uint32_t kIds[17];

 protected:
  int Dispatch(MessageRecord* msg, MsgWord* result) override;

 private:
  int Dissolve(LockedImage& dst, std::int32_t w, std::int32_t h, std::int32_t rw,
               const std::vector<std::uint32_t>& px1, const std::vector<std::uint32_t>& px2,
               const MixArgs& in, const std::int32_t* record, std::int32_t amount, std::uint32_t mask,
               int mode1, int mode2, int dmode);

  CDispatcher* bus_ = nullptr;
};

// Resamples sw x sh source pixels (stride in pixels) into dw x dh destination
// pixels, nearest-pixel or, with any of channel bits 16-19, bilinear. With
// `interior` the source has a pixel beyond the rectangle on every side.
// False when a working buffer could not be had.
bool ScaleImage(std::uint32_t* dst, std::ptrdiff_t dst_stride, std::int32_t dw, std::int32_t dh,
                const std::uint32_t* src, std::ptrdiff_t src_stride, std::int32_t sw, std::int32_t sh,
                std::int32_t channels, bool interior);
