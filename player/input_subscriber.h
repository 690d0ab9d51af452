// The input module "InputSubscriber": takes the input messages the main
// program forwards (mouse buttons, pointer moves, characters and keys) and
// hands each to the main module, which turns them into events for scripts.
#pragma once

#include "common/bus.h"

class CPlayView;

class CInputSubscriber final : public CSubscriber {
 public:
  explicit CInputSubscriber(CPlayView& view) : view_(view) {}

  const char* GetName() override { return "InputSubscriber"; }
  // Passes the message on; answers 0.
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

 private:
  CPlayView& view_;
  CDispatcher* bus_ = nullptr;
};
