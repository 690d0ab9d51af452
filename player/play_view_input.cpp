// The main module's input side: script events from the forwarded input, the
// pointer position in view coordinates, and the pointer drawn either as the
// system cursor or as a sprite (the cursor sprite), switching between the
// two as the pointer leaves or enters the screen image.
#include "common/msgids.h"
#include "player/play_view.h"

namespace {

constexpr std::int32_t kCursorSubId = 1;
constexpr std::int32_t kScreenImage = -2;

}  // namespace

void CPlayView::ViewOrigin(std::int32_t* x, std::int32_t* y) {
  *x = *y = 0;
  MessageBuf<2> ask(MSG_GET_VIEW_ORIGIN, PtrWord(x), PtrWord(y));
  bus_->Send(&ask);
}

void CPlayView::HandleInput(MessageRecord* msg) {
  if (!bus_) return;
  switch (msg->id) {
    case MSG_INPUT_LBUTTON_DOWN:
      ButtonEvent(MSG_MOUSE_LEFT_DOWN, msg);
      break;
    case MSG_INPUT_LBUTTON_UP:
      ButtonEvent(MSG_MOUSE_LEFT_UP, msg);
      break;
    case MSG_INPUT_RBUTTON_DOWN:
      ButtonEvent(MSG_MOUSE_RIGHT_DOWN, msg);
      break;
    case MSG_INPUT_RBUTTON_UP:
      ButtonEvent(MSG_MOUSE_RIGHT_UP, msg);
      break;
    case MSG_INPUT_MOUSE_MOVE:
      PointerMove(msg);
      break;
    case MSG_INPUT_CHAR:
      KeyEvent(MSG_KEY_CHAR, msg);
      break;
    case MSG_INPUT_KEY_DOWN:
      KeyEvent(MSG_KEY_DOWN, msg);
      break;
    case MSG_INPUT_KEY_UP:
      KeyEvent(MSG_KEY_UP, msg);
      break;
    default:
      break;
  }
}

void CPlayView::KeyEvent(std::int32_t event, MessageRecord* msg) {
  if (!active_ || redraw_pending_) return;
  MessageBuf<2> m(event, msg->Arg(0), msg->Arg(1));
  bus_->Send(&m);
}

void CPlayView::ButtonEvent(std::int32_t event, MessageRecord* msg) {
  if (!input_enabled_ || !active_ || redraw_pending_) return;
  std::int32_t ox, oy;
  ViewOrigin(&ox, &oy);
  const std::int32_t x = msg->IntArg(0) + ox, y = msg->IntArg(1) + oy;
  MessageBuf<2> sprite_at(MSG_SPRITE_AT_POINT, x, y);
  const MsgWord sprite = bus_->Send(&sprite_at);
  MessageBuf<2> button_at(MSG_BUTTON_AT_POINT, x, y);
  const MsgWord button = bus_->Send(&button_at);
  MessageBuf<2> m(event, static_cast<std::int32_t>(button), static_cast<std::int32_t>(sprite));
  bus_->Send(&m);
}

void CPlayView::PointerMove(MessageRecord* msg) {
  const std::int32_t old_x = pointer_x_, old_y = pointer_y_;
  // Without an answer the origin is (0, 0), as for the button events.
  ViewOrigin(&pointer_x_, &pointer_y_);
  pointer_x_ += msg->IntArg(0);
  pointer_y_ += msg->IntArg(1);
  if (input_enabled_ && active_) {
    MessageBuf<2> buttons(MSG_BUTTONS_POINTER, pointer_x_, pointer_y_);
    bus_->Send(&buttons);
    const bool moved = pointer_x_ != old_x || pointer_y_ != old_y;
    if (cursor_sprite_ != 0 && moved && !cursor_hidden_) {
      UpdateCursor();
      Send(MSG_RENDER);
    }
  }
  Send(MSG_SOUND_SERVICE);
}

// The system cursor shows while the pointer is off the screen image, and on
// it while the cursor is not hidden and no cursor sprite is drawn (none is
// set, or its picture could not be made). The window keeps a count of shows
// and hides, so it is told only when that changes: one show never pairs
// with two hides.
void CPlayView::TellSystemCursor() {
  if (system_cursor_) return;  // the player leaves the system cursor alone
  const bool show = pointer_left_screen_ || (!cursor_hidden_ && (cursor_sprite_ == 0 || cursor_stand_in_));
  if (show == system_cursor_shown_) return;
  system_cursor_shown_ = show;
  Send(show ? MSG_SHOW_SYSTEM_CURSOR : MSG_HIDE_SYSTEM_CURSOR);
}

void CPlayView::PlaceCursorSprite() {
  MessageBuf<5> place(MSG_SPRITE_FROM_BMAP, cursor_sprite_, kCursorSubId, pointer_x_ - hotspot_x_,
                      pointer_y_ - hotspot_y_, 0);
  bus_->Send(&place);
  // There is always a pointer to see: a picture that could not be made
  // leaves no sprite, and the system cursor shows instead.
  MessageBuf<2> find(MSG_SPRITE_FIND, cursor_sprite_, kCursorSubId);
  cursor_stand_in_ = bus_->Send(&find) == 0;
}

void CPlayView::UpdateCursor() {
  std::int32_t ox, oy;
  ViewOrigin(&ox, &oy);
  MessageBuf<4> hit(MSG_SPRITE_HIT_TEST, kScreenImage, 0, pointer_x_ - ox, pointer_y_ - oy);
  const bool on = bus_->Send(&hit) != 0;
  if (on != pointer_on_screen_) {
    pointer_on_screen_ = on;
    pointer_left_screen_ = !on;
    if (on) {
      ShowCursor();
    } else {
      HideCursor();
    }
  } else if (input_enabled_ && on && !cursor_hidden_ && cursor_sprite_ != 0) {
    PlaceCursorSprite();
  }
  TellSystemCursor();
}

void CPlayView::ShowCursor() {
  if (!cursor_hidden_) return;
  cursor_hidden_ = false;
  if (cursor_sprite_ != 0) PlaceCursorSprite();
}

void CPlayView::HideCursor() {
  if (cursor_hidden_) return;
  cursor_hidden_ = true;
  if (cursor_sprite_ != 0) {
    const auto width = static_cast<std::int32_t>(Send(MSG_GET_SCREEN_WIDTH));
    const auto height = static_cast<std::int32_t>(Send(MSG_GET_SCREEN_HEIGHT));
    std::int32_t ox, oy;
    ViewOrigin(&ox, &oy);
    MessageBuf<5> park(MSG_SPRITE_FROM_BMAP, cursor_sprite_, kCursorSubId, width + ox, height + oy, 0);
    bus_->Send(&park);
    cursor_stand_in_ = false;
  }
}

MsgWord CPlayView::SetCursorSprite(std::int32_t sprite, std::int32_t hx, std::int32_t hy) {
  const std::int32_t old = cursor_sprite_;
  const bool changed = sprite != old || hx != hotspot_x_ || hy != hotspot_y_;
  cursor_sprite_ = sprite;
  hotspot_x_ = hx;
  hotspot_y_ = hy;
  if (changed && !cursor_hidden_) {
    if (old != 0 && old != sprite) {
      MessageBuf<2> remove(MSG_SPRITE_REMOVE, old, kCursorSubId);
      bus_->Send(&remove);
    }
    cursor_stand_in_ = false;
    if (sprite != 0) PlaceCursorSprite();
  }
  TellSystemCursor();
  return old;
}

void CPlayView::EnableInput() {
  if (input_enabled_) return;
  input_enabled_ = true;
  ShowCursor();
  UpdateCursor();
  Send(MSG_BUTTONS_INPUT_ON);
}

void CPlayView::DisableInput() {
  if (!input_enabled_) return;
  HideCursor();
  TellSystemCursor();
  Send(MSG_BUTTONS_INPUT_OFF);
  input_enabled_ = false;
}

MsgWord CPlayView::PointerState(MessageRecord* msg) const {
  const std::int32_t values[5] = {cursor_sprite_, hotspot_x_, hotspot_y_, pointer_x_, pointer_y_};
  for (std::int32_t i = 0; i < 5; ++i)
    if (auto* out = msg->OutArg<std::int32_t>(i)) *out = values[i];
  return cursor_hidden_ ? 0 : 1;
}

void CPlayView::ViewOriginChanged(std::int32_t dx, std::int32_t dy) {
  if (dx == 0 && dy == 0) return;
  pointer_x_ += dx;
  pointer_y_ += dy;
  if (cursor_sprite_ != 0 && !cursor_hidden_) {
    PlaceCursorSprite();
    TellSystemCursor();
  }
}
