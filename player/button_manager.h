// The button module "Button Manager": a hot area for every "BUTN" resource
// that is loaded (a rectangle, an ellipse, a polygon or a set of sprites),
// the button under a point, and, while button input is on, the enter, leave
// and move events of the pointer for scripts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/bus.h"

class CButtonManager final : public CSubscriber {
 public:
  enum Kind : std::uint16_t { kRectangle = 0, kEllipse = 1, kPolygon = 3, kSpriteSet = 4 };

  struct Point {
    std::int32_t x, y;
  };
  struct Button {
    std::uint32_t id = 0;
    std::uint16_t order = 0;
    std::uint16_t words[3] = {};  // kept with the button, not used
    bool enabled = false;
    std::uint16_t kind = 0;
    std::vector<Point> polygon;  // rectangles as four corners
    std::int64_t cx = 0, cy = 0, rx = 0, ry = 0, rx2 = 0, ry2 = 0;
    std::vector<std::uint16_t> sprites;
    MsgWord section = 0;  // the library section whose notice made it
  };

  // A button from "BUTN" bytes, or null when they make none (too short for
  // what their kind needs, a polygon under 3 points, an empty sprite set).
  static std::unique_ptr<Button> Build(std::uint32_t id, const std::uint8_t* data, std::uint64_t size);
  // Whether (x, y) lies inside a polygon by the crossing rule.
  static bool PolygonHit(const std::vector<Point>& polygon, std::int32_t x, std::int32_t y);

  CButtonManager() = default;
  ~CButtonManager() override = default;
  CButtonManager(const CButtonManager&) = delete;
  CButtonManager& operator=(const CButtonManager&) = delete;

  const char* GetName() override { return "Button Manager"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // State, for tests.
  std::size_t ButtonCount() const { return buttons_.size(); }
  std::uint32_t Hovered() const { return hovered_; }
  bool InputOn() const { return input_on_; }

 private:
  std::uint32_t ButtonAt(std::int32_t x, std::int32_t y);
  void HoverTest(std::int32_t x, std::int32_t y);
  void SetEnabled(std::uint32_t id, bool enabled);
  void Event(std::int32_t id, std::uint32_t button);

  CDispatcher* bus_ = nullptr;
  std::multimap<std::uint16_t, std::unique_ptr<Button>> buttons_;
  // Enter and leave events of one hover test with the tests its handlers
  // cause; handlers that keep changing buttons cannot go beyond.
  static constexpr int kMaxHoverEvents = 64;

  std::uint32_t hovered_ = 0;     // the button scripts were last told they entered
  std::uint32_t moves_sent_ = 0;  // MSG_BUTTON_POINTER_MOVED events sent
  int hover_depth_ = 0;           // hover tests under way, one inside another's handler
  int hover_events_left_ = 0;
  std::int32_t last_x_ = 0, last_y_ = 0;
  bool input_on_ = true;
};
