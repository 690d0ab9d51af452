// The sprite engine on a fake bus with a fake host screen.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/bus.h"
#include "common/msgids.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_screen_host.h"
#include "testkit/sprite_pictures.h"

namespace spritetest {

constexpr std::uint32_t kBmap = FourCC("BMAP");

class EngineTest : public ::testing::Test {
 protected:
  static constexpr std::int32_t kScreenW = 64;
  static constexpr std::int32_t kScreenH = 48;

  explicit EngineTest(std::int32_t extra_pitch = 0) : host_(kScreenW, kScreenH, extra_pitch) {}

  void SetUp() override {
    host_.Init(&bus_);
    ASSERT_TRUE(engine_.Init(&bus_));
  }
  void TearDown() override { engine_.DeInit(); }

  template <class... A>
  MsgWord Send(std::int32_t id, A... args) {
    MessageBuf<static_cast<int>(sizeof...(A))> m(id, static_cast<MsgWord>(args)...);
    return bus_.Send(&m);
  }

  // A picture resource of one colour, or of the pixels given.
  void AddPicture(std::int32_t id, std::int32_t w, std::int32_t h, std::uint32_t colour) {
    bus_.AddResource(
        static_cast<std::uint32_t>(id), kBmap,
        testkit::BuildArgbBmap(w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w * h), colour)));
  }
  void AddPicture(std::int32_t id, std::int32_t w, std::int32_t h, const std::vector<std::uint32_t>& px,
                  std::uint16_t mode_bits = 0x4000) {
    bus_.AddResource(static_cast<std::uint32_t>(id), kBmap, testkit::BuildArgbBmap(w, h, px, mode_bits));
  }
  // Places a picture sprite at (x, y) on a level; answers the engine's node.
  SpriteNode* Place(std::int32_t id, std::uint32_t sub, std::int32_t x, std::int32_t y, std::int32_t level) {
    Send(MSG_SPRITE_FROM_BMAP, id, sub, x, y, level);
    return engine_.FindMatch(id, sub);
  }
  std::vector<std::int32_t> OrderOfIds() const {
    std::vector<std::int32_t> ids;
    for (const auto& n : engine_.Nodes()) ids.push_back(n->id);
    return ids;
  }
  // Every frame's presented rectangles, then forgets them.
  std::vector<IntRect> RenderAndTakePresented() {
    host_.ClearFrames();
    Send(MSG_RENDER);
    std::vector<IntRect> all;
    for (const auto& f : host_.Frames()) all.insert(all.end(), f.rects.begin(), f.rects.end());
    host_.ClearFrames();
    return all;
  }

  testkit::FakeBus bus_;
  testkit::FakeScreenHost host_;
  CSpriteSubscriber engine_;
};

}  // namespace spritetest
