// The image operations plug-in's one subscriber. It owns no images: every
// operation locks the sprite engine's images it needs and gives every lock
// back before it answers.
#pragma once

#include <cstdint>

#include "common/bus.h"

class CImageOpsSubscriber : public CSubscriber {
 public:
  CImageOpsSubscriber() = default;
  ~CImageOpsSubscriber() override = default;

  const char* GetName() override { return "Glimmetine"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // One colour or pixel operation over a rectangle, optionally through a mask.
  void ComposeRect(std::int32_t image, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                   std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t alpha,
                   std::int32_t channels, std::int32_t mask_image, std::int32_t mask_x, std::int32_t mask_y,
                   std::int32_t type, std::int32_t amount);

  // Draws a rectangle of one image onto another, scaled and masked as asked.
  // 0 when nothing could be attempted, else 1.
  std::int32_t DrawImage(std::int32_t dst, std::int32_t src, std::int32_t dx, std::int32_t dy, std::int32_t dw,
                         std::int32_t dh, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
                         std::int32_t channels, std::int32_t mask_image, std::int32_t mask_x, std::int32_t mask_y,
                         std::int32_t type, std::int32_t extra);

  // DrawImage at each of count positions; the sum of the results.
  std::int32_t DrawImageBatch(std::int32_t dst, std::int32_t src, const std::int32_t* dx, const std::int32_t* dy,
                              std::int32_t dw, std::int32_t dh, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                              std::int32_t sh, std::int32_t channels, std::int32_t mask_image,
                              std::int32_t mask_x, std::int32_t mask_y, std::int32_t type, std::int32_t extra,
                              std::int32_t count);

  // The ids subscribed, in subscription order.
  static const std::uint32_t kIds[17];

 private:
  CDispatcher* bus_ = nullptr;
};

// Resamples sw x sh source pixels (stride in pixels) into dw x dh destination
// pixels, nearest-pixel or, with any of channel bits 16-19, bilinear. With
// `interior` the source has a pixel beyond the rectangle on every side.
// False when a working buffer could not be had.
bool ScaleImage(std::uint32_t* dst, std::ptrdiff_t dst_stride, std::int32_t dw, std::int32_t dh,
                const std::uint32_t* src, std::ptrdiff_t src_stride, std::int32_t sw, std::int32_t sh,
                std::int32_t channels, bool interior);
