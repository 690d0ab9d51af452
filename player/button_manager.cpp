#include "player/button_manager.h"

#include <algorithm>
#include <cstdlib>

#include "common/msgids.h"
#include "platform/le_bytes.h"

namespace {

constexpr std::uint32_t kButtonType = FourCC("BUTN");
constexpr std::uint64_t kHeader = 16;
constexpr std::uint32_t kIds[] = {MSG_BUTTON_AT_POINT,    MSG_BUTTON_ENABLE,    MSG_BUTTON_DISABLE,
                                  MSG_LIBRARY_DATA_READY, MSG_RESOURCE_LOADED,  MSG_RESOURCE_UNLOADED,
                                  MSG_BUTTONS_POINTER,    MSG_BUTTONS_INPUT_ON, MSG_BUTTONS_INPUT_OFF,
                                  MSG_BUTTON_FIND_BY_ID};

}  // namespace

std::unique_ptr<CButtonManager::Button> CButtonManager::Build(std::uint32_t id, const std::uint8_t* data,
                                                              std::uint64_t size) {
  if (!data || size < kHeader) return nullptr;
  auto b = std::make_unique<Button>();
  b->id = id;
  const std::uint16_t head = le::U16(data);
  b->kind = head & 0x0FFF;
  b->enabled = (head & 0x8000) != 0;
  b->order = le::U16(data + 2);
  for (int i = 0; i < 3; ++i) b->words[i] = le::U16(data + 4 + 2 * i);
  const std::uint16_t count = le::U16(data + 14);
  const std::uint8_t* shape = data + kHeader;
  switch (b->kind) {
    case kRectangle:
    case kEllipse: {
      if (size < kHeader + 8) return nullptr;
      const std::int32_t x1 = le::S16(shape), y1 = le::S16(shape + 2), x2 = le::S16(shape + 4),
                         y2 = le::S16(shape + 6);
      if (b->kind == kRectangle) {
        b->polygon = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
      } else {
        b->cx = (x1 + x2) / 2;
        b->cy = (y1 + y2) / 2;
        b->rx = std::abs(x2 - x1) / 2;
        b->ry = std::abs(y2 - y1) / 2;
        b->rx2 = b->rx * b->rx;
        b->ry2 = b->ry * b->ry;
      }
      break;
    }
    case kPolygon:
      if (count < 3 || size < kHeader + 4ull * count) return nullptr;
      b->polygon.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i)
        b->polygon.push_back({le::S16(shape + 4 * i), le::S16(shape + 4 * i + 2)});
      break;
    case kSpriteSet:
      if (count == 0 || size < kHeader + 2ull * count) return nullptr;
      b->sprites.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) b->sprites.push_back(le::U16(shape + 2 * i));
      std::sort(b->sprites.begin(), b->sprites.end());
      break;
    default:
      break;  // a button that no point hits
  }
  return b;
}

bool CButtonManager::PolygonHit(const std::vector<Point>& polygon, std::int32_t x, std::int32_t y) {
  const std::size_t n = polygon.size();
  unsigned count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point a = polygon[i], b = polygon[(i + 1) % n];
    if (a.y == b.y) continue;
    if (y < std::min(a.y, b.y) || y > std::max(a.y, b.y)) continue;
    const Point low = a.y > b.y ? a : b;  // the end with the larger y
    if (low.y == y && low.x >= x) {
      ++count;
      continue;
    }
    const double t = static_cast<double>(y - a.y) / static_cast<double>(b.y - a.y);
    if (t > 0 && t < 1 && x <= a.x + t * (b.x - a.x)) ++count;
  }
  return (count & 1) != 0;
}

bool CButtonManager::Init(CDispatcher* bus) {
  if (!bus) return false;
  bus_ = bus;
  for (std::uint32_t id : kIds) bus_->Subscribe(this, id, id);
  return true;
}

void CButtonManager::DeInit() {
  if (!bus_) return;
  for (std::uint32_t id : kIds) bus_->Unsubscribe(this, id, id);
  bus_ = nullptr;
}

void CButtonManager::Event(std::int32_t id, std::uint32_t button) {
  MessageBuf<1> m(id, static_cast<MsgWord>(button));
  bus_->Send(&m);
}

std::uint32_t CButtonManager::ButtonAt(std::int32_t x, std::int32_t y) {
  MessageBuf<2> ask(MSG_SPRITE_AT_POINT, x, y);
  const auto sprite = static_cast<std::int32_t>(bus_->Send(&ask));
  for (const auto& [order, b] : buttons_) {
    if (!b->enabled) continue;
    bool hit = false;
    switch (b->kind) {
      case kRectangle:
      case kPolygon:
        hit = PolygonHit(b->polygon, x, y);
        break;
      case kEllipse: {
        const std::int64_t dx = std::abs(std::int64_t{x} - b->cx), dy = std::abs(std::int64_t{y} - b->cy);
        hit = dx <= b->rx && dy <= b->ry && b->ry2 * dx * dx + b->rx2 * dy * dy <= b->rx2 * b->ry2;
        break;
      }
      case kSpriteSet:
        hit = sprite > 0 && sprite <= 0xFFFF &&
              std::binary_search(b->sprites.begin(), b->sprites.end(), static_cast<std::uint16_t>(sprite));
        break;
      default:
        break;
    }
    if (hit) return b->id;
  }
  return 0;
}

void CButtonManager::HoverTest(std::int32_t x, std::int32_t y) {
  const bool moved = x != last_x_ || y != last_y_;
  // The position first: a handler's own hover test (a button enabled or
  // disabled from a leave) tests where the pointer is now.
  last_x_ = x;
  last_y_ = y;
  if (!input_on_) return;
  // Each event's handler may change the buttons, so after each one the
  // button at the point is asked again. `hovered_` is always the button
  // scripts were last told they entered: every ENTER gets its LEAVE and
  // none names a button that is gone. Handlers that toggle a button on
  // every event, each toggle a hover test of its own, cannot keep this
  // going: the events of one outermost test are bounded.
  if (hover_depth_ == 0) hover_events_left_ = kMaxHoverEvents;
  ++hover_depth_;
  const std::uint32_t moves = moves_sent_;
  bool changed = false;
  while (hover_events_left_ > 0) {
    const std::uint32_t b = ButtonAt(x, y);
    if (b == hovered_) break;
    changed = true;
    --hover_events_left_;
    if (hovered_ != 0) {
      const std::uint32_t old = hovered_;
      hovered_ = 0;
      Event(MSG_BUTTON_LEAVE, old);
    } else {
      hovered_ = b;
      Event(MSG_BUTTON_ENTER, b);
    }
    if (!bus_) break;
  }
  --hover_depth_;
  // One move event, unless a handler's hover test has sent it already.
  if (bus_ && (changed || moved) && moves == moves_sent_) {
    ++moves_sent_;
    MessageBuf<3> pointer(MSG_BUTTON_POINTER_MOVED, static_cast<MsgWord>(hovered_), x, y);
    bus_->Send(&pointer);
  }
}

void CButtonManager::SetEnabled(std::uint32_t id, bool enabled) {
  for (auto& [order, b] : buttons_)
    if (b->id == id) b->enabled = enabled;
  HoverTest(last_x_, last_y_);
}

int CButtonManager::HandleMessage(MessageRecord* msg, MsgWord* result) {
  if (!bus_) return 0;
  switch (msg->id) {
    case MSG_RESOURCE_LOADED: {
      if (static_cast<std::uint32_t>(msg->IntArg(1)) != kButtonType) return 1;
      const auto id = static_cast<std::uint32_t>(msg->IntArg(0));
      const auto* data = static_cast<const std::uint8_t*>(bus_->GetResource(id, kButtonType));
      // The reference is kept: the button's resource stays loaded with it.
      auto b = Build(id, data, data ? bus_->GetResourceSize(id, kButtonType) : 0);
      *result = b ? 1 : 0;
      if (b) {
        b->section = msg->Arg(2);
        const std::uint16_t order = b->order;
        buttons_.emplace(order, std::move(b));
      }
      return 1;
    }
    case MSG_RESOURCE_UNLOADED: {
      if (static_cast<std::uint32_t>(msg->IntArg(1)) != kButtonType) return 1;
      const auto id = static_cast<std::uint32_t>(msg->IntArg(0));
      // The button that the section's own notice made: another library's
      // button of the same id stays.
      const MsgWord section = msg->Arg(2);
      auto made = [&](const auto& e) { return e.second->id == id && e.second->section == section; };
      auto it = std::find_if(buttons_.begin(), buttons_.end(), made);
      if (it == buttons_.end()) return 1;
      // The hovered button is left while it still exists; others keep the
      // hovered one as it is.
      if (hovered_ == id) {
        hovered_ = 0;
        Event(MSG_BUTTON_LEAVE, id);
        if (!bus_) return 1;
        it = std::find_if(buttons_.begin(), buttons_.end(), made);  // the handler may have changed them
        if (it == buttons_.end()) return 1;
      }
      buttons_.erase(it);
      return 1;
    }
    case MSG_LIBRARY_DATA_READY:
      HoverTest(last_x_, last_y_);
      return 1;
    case MSG_BUTTON_ENABLE:
    case MSG_BUTTON_DISABLE:
      SetEnabled(static_cast<std::uint32_t>(msg->IntArg(0)), msg->id == MSG_BUTTON_ENABLE);
      return 1;
    case MSG_BUTTON_AT_POINT:
      *result = static_cast<MsgWord>(ButtonAt(msg->IntArg(0), msg->IntArg(1)));
      return 1;
    case MSG_BUTTONS_POINTER:
      HoverTest(msg->IntArg(0), msg->IntArg(1));
      return 1;
    case MSG_BUTTONS_INPUT_ON:
      hovered_ = 0;
      input_on_ = true;
      HoverTest(last_x_, last_y_);
      return 1;
    case MSG_BUTTONS_INPUT_OFF:
      input_on_ = false;
      if (hovered_ != 0) {
        const std::uint32_t old = hovered_;
        hovered_ = 0;
        Event(MSG_BUTTON_LEAVE, old);
      }
      return 1;
    case MSG_BUTTON_FIND_BY_ID: {
      const std::int32_t sprite = msg->IntArg(0);
      *result = 0;
      if (sprite <= 0 || sprite > 0xFFFF) return 1;
      for (const auto& [order, b] : buttons_) {
        if (b->enabled && b->kind == kSpriteSet &&
            std::binary_search(b->sprites.begin(), b->sprites.end(), static_cast<std::uint16_t>(sprite))) {
          *result = static_cast<MsgWord>(b->id);
          break;
        }
      }
      return 1;
    }
    default:
      return 0;
  }
}
