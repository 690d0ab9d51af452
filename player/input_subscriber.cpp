/*
 * Forwards messages from one contiguous range of input ids to the view, but only between Init and
 * DeInit, while bus_ is set.
 */
#include "player/input_subscriber.h"

#include "common/msgids.h"
#include "player/play_view.h"

bool CInputSubscriber::Init(CDispatcher* bus) {
  if (!bus) return false;
  bus_ = bus;
  bus_->Subscribe(this, MSG_INPUT_LBUTTON_DOWN, MSG_INPUT_KEY_UP);
  return true;
}

void CInputSubscriber::DeInit() {
  // Must cover the whole range Init subscribed, or the ids left out stay subscribed.
  if (bus_) bus_->Unsubscribe(this, MSG_INPUT_LBUTTON_DOWN, MSG_INPUT_KEY_UP);
  bus_ = nullptr;
}

int CInputSubscriber::HandleMessage(MessageRecord* msg, MsgWord* /*result*/) {
  if (bus_ && msg->id >= MSG_INPUT_LBUTTON_DOWN && msg->id <= MSG_INPUT_KEY_UP) view_.HandleInput(msg);
  return 0;
}
