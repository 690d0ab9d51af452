// A fake host screen for tests of whoever draws: the main program's work
// buffer (in the low-address arena), its geometry and the present messages,
// answered as the main program answers them, with every presented
// rectangle recorded frame by frame.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bus.h"
#include "common/int_rect.h"

namespace testkit {

class FakeScreenHost final : public CSubscriber {
 public:
  struct Frame {
    std::vector<IntRect> rects;  // MSG_PRESENT_RECT between BEGIN and END
    bool ended = false;
  };

  // A work buffer of width x height pixels in the low-address arena, rows of
  // width x 4 + extra_pitch bytes, every pixel `fill`.
  FakeScreenHost(std::int32_t width, std::int32_t height, std::int32_t extra_pitch = 0,
                 std::uint32_t fill = 0);
  ~FakeScreenHost() override;
  FakeScreenHost(const FakeScreenHost&) = delete;
  FakeScreenHost& operator=(const FakeScreenHost&) = delete;

  const char* GetName() override { return "FakeScreenHost"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // MSG_LOCK_SCREEN answers null while set.
  void RefuseLock(bool refuse) { refuse_lock_ = refuse; }
  std::uint32_t Pixel(std::int32_t x, std::int32_t y) const;
  void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t v);
  void Fill(std::uint32_t v);
  std::uint32_t* Buffer() const { return buffer_; }
  std::int32_t Pitch() const { return pitch_; }
  const std::vector<Frame>& Frames() const { return frames_; }
  void ClearFrames() { frames_.clear(); }
  int Locks() const { return locks_; }
  int Unlocks() const { return unlocks_; }
  const std::vector<std::vector<MsgWord>>& Brightness() const { return brightness_; }

 private:
  CDispatcher* bus_ = nullptr;
  std::int32_t width_, height_, pitch_;
  std::uint32_t* buffer_ = nullptr;
  bool refuse_lock_ = false;
  std::vector<Frame> frames_;
  int locks_ = 0;
  int unlocks_ = 0;
  std::vector<std::vector<MsgWord>> brightness_;
};

}  // namespace testkit
