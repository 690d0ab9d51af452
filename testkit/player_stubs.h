// Stand-ins for the sprite engine and the sound plug-in, so that the
// player's modules are tested through the bus before the real plug-ins
// exist.
//
// StubSprites answers the view origin, the sprite at a point (from boxes
// the test gives), the hit test of the screen image and the placements; it
// keeps the sprites placed (id -> sub-id and position) and records every
// placement, move and removal.
//
// StubSound answers the status of a channel with scripted values and
// records what it is asked to play, stop and pause; a sound whose id has a
// stock number in its high half is looked up the way the sound plug-in does
// it: MSG_ANIM_SOUND_STOCK, FindEntry (id, "WAVE") and OpenStream on the
// stock, and its bytes are kept.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/bus.h"

namespace testkit {

class StubSprites final : public CSubscriber {
 public:
  struct Call {
    std::int32_t id;  // the message
    std::vector<MsgWord> args;
  };
  struct Box {
    std::int32_t left, top, right, bottom;  // right and bottom exclusive
    std::int32_t sprite;
  };
  struct Placed {
    std::int32_t sub_id, x, y, level;
    float scale;
  };

  const char* GetName() override { return "StubSprites"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // Set-up.
  void SetOrigin(std::int32_t x, std::int32_t y) { origin_x_ = x, origin_y_ = y; }
  // Later boxes lie in front of earlier ones.
  void AddBox(Box b) { boxes_.push_back(b); }
  // The screen image, for MSG_SPRITE_HIT_TEST {-2, ...} in screen coordinates.
  void SetScreen(std::int32_t width, std::int32_t height) { width_ = width, height_ = height; }
  // A picture that cannot be made: placing it makes no sprite and answers 0.
  void Damage(std::int32_t sprite) { damaged_.insert(sprite); }

  // What happened.
  const std::vector<Call>& Calls() const { return calls_; }
  std::vector<Call> CallsOf(std::int32_t id) const;
  void ClearCalls() { calls_.clear(); }
  const std::map<std::int32_t, Placed>& Sprites() const { return sprites_; }
  bool Has(std::int32_t sprite) const { return sprites_.count(sprite) != 0; }
  std::int32_t SpriteAtPointAsks() const { return point_asks_; }

 private:
  CDispatcher* bus_ = nullptr;
  std::int32_t origin_x_ = 0, origin_y_ = 0;
  std::int32_t width_ = 640, height_ = 480;
  std::vector<Box> boxes_;
  std::vector<Call> calls_;
  std::map<std::int32_t, Placed> sprites_;
  std::set<std::int32_t> damaged_;
  std::int32_t point_asks_ = 0;
};

class StubSound final : public CSubscriber {
 public:
  struct Call {
    std::int32_t id;
    std::vector<MsgWord> args;
  };

  const char* GetName() override { return "StubSound"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // Set-up: the answer of MSG_SOUND_STATUS for a channel.
  void SetStatus(std::int32_t channel, std::int32_t status, std::int32_t position) {
    status_[channel] = {status, position};
  }

  const std::vector<Call>& Calls() const { return calls_; }
  std::vector<Call> CallsOf(std::int32_t id) const;
  void ClearCalls() { calls_.clear(); }
  // The bytes of each sound found in a stock, by sound id, in playing order.
  const std::vector<std::pair<std::int32_t, std::string>>& StockSounds() const { return stock_sounds_; }

 private:
  void PlayFromStock(std::int32_t sound);

  CDispatcher* bus_ = nullptr;
  std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>> status_;
  std::vector<Call> calls_;
  std::vector<std::pair<std::int32_t, std::string>> stock_sounds_;
};

}  // namespace testkit
