#include "testkit/fake_screen_host.h"

#include "common/msgids.h"
#include "platform/lowmem.h"

namespace testkit {

FakeScreenHost::FakeScreenHost(std::int32_t width, std::int32_t height, std::int32_t extra_pitch,
                               std::uint32_t fill)
    : width_(width), height_(height), pitch_(width * 4 + extra_pitch) {
  buffer_ = static_cast<std::uint32_t*>(plat::LowAlloc(static_cast<std::size_t>(pitch_) * height_ + 4));
  Fill(fill);
}

FakeScreenHost::~FakeScreenHost() { plat::LowFree(buffer_); }

void FakeScreenHost::Fill(std::uint32_t v) {
  for (std::int32_t y = 0; y < height_; ++y)
    for (std::int32_t x = 0; x < width_; ++x) SetPixel(x, y, v);
}

std::uint32_t FakeScreenHost::Pixel(std::int32_t x, std::int32_t y) const {
  return *reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(buffer_) +
                                                 static_cast<std::ptrdiff_t>(y) * pitch_ + x * 4);
}

void FakeScreenHost::SetPixel(std::int32_t x, std::int32_t y, std::uint32_t v) {
  *reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(buffer_) +
                                    static_cast<std::ptrdiff_t>(y) * pitch_ + x * 4) = v;
}

bool FakeScreenHost::Init(CDispatcher* bus) {
  bus_ = bus;
  bus_->Subscribe(this, MSG_LOCK_SCREEN, MSG_PRESENT_END);
  bus_->Subscribe(this, MSG_HOST_SET_BRIGHTNESS, MSG_HOST_SET_BRIGHTNESS);
  return true;
}

void FakeScreenHost::DeInit() {
  if (bus_) bus_->UnsubscribeAll(this);
}

int FakeScreenHost::HandleMessage(MessageRecord* msg, MsgWord* result) {
  switch (msg->id) {
    case MSG_GET_SCREEN_WIDTH:
      *result = width_;
      return 1;
    case MSG_GET_SCREEN_HEIGHT:
      *result = height_;
      return 1;
    case MSG_GET_SCREEN_PITCH:
      *result = pitch_;
      return 1;
    case MSG_GET_SCREEN_FORMAT:
      *result = 0;
      return 1;
    case MSG_LOCK_SCREEN:
      ++locks_;
      *result = refuse_lock_ ? 0 : PtrWord(buffer_);
      return 1;
    case MSG_UNLOCK_SCREEN:
      ++unlocks_;
      return 1;
    case MSG_PRESENT_BEGIN:
      frames_.push_back(Frame{});
      return 1;
    case MSG_PRESENT_RECT:
      if (frames_.empty()) frames_.push_back(Frame{});
      frames_.back().rects.push_back(IntRect{msg->IntArg(0), msg->IntArg(1), msg->IntArg(2), msg->IntArg(3)});
      return 1;
    case MSG_PRESENT_END:
      if (!frames_.empty()) frames_.back().ended = true;
      return 1;
    case MSG_HOST_SET_BRIGHTNESS:
      brightness_.push_back({msg->Arg(0), msg->Arg(1)});
      return 1;
    default:
      return 0;
  }
}

}  // namespace testkit
