// A subscriber for tests of the bus and of the modules that talk over it: it
// records every message it receives, can answer with a fixed result or run a
// test-supplied action, subscribes the ids it is told to in Init, and writes
// its life cycle ("<name>:init", "<name>:deinit", "<name>:deleted") and each
// message ("<name>:<id>") into a journal that several subscribers may share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bus.h"

namespace testkit {

using Journal = std::vector<std::string>;

class RecordingSubscriber : public CSubscriber {
 public:
  struct Received {
    std::int32_t id;
    std::vector<MsgWord> args;
    MsgWord result_on_entry;  // the shared result as the previous handlers left it
  };
  // Runs after the message is recorded (and after a fixed answer is written).
  using Action = std::function<void(RecordingSubscriber& self, MessageRecord* msg, MsgWord* result)>;

  explicit RecordingSubscriber(std::string name = "recorder", Journal* journal = nullptr);
  ~RecordingSubscriber() override;

  // Set-up, before Init.
  RecordingSubscriber& Subscribes(std::uint32_t first, std::uint32_t last = 0);
  RecordingSubscriber& Answers(MsgWord value);
  RecordingSubscriber& Does(Action action);
  RecordingSubscriber& RefusesInit();
  // Runs at the start of DeInit (it may re-enter whatever called DeInit).
  RecordingSubscriber& DoesOnDeInit(std::function<void(RecordingSubscriber& self)> action);

  const char* GetName() override { return name_.c_str(); }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  // Keeps the bus, subscribes the ranges given, answers true unless refused.
  bool Init(CDispatcher* bus) override;
  // Takes itself off every id.
  void DeInit() override;

  CDispatcher* Bus() const { return bus_; }
  const std::vector<Received>& Log() const { return log_; }
  std::vector<std::int32_t> Ids() const;
  void ClearLog() { log_.clear(); }
  int InitCalls() const { return init_calls_; }
  int DeInitCalls() const { return deinit_calls_; }

 private:
  std::string name_;
  Journal* journal_;
  CDispatcher* bus_ = nullptr;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
  std::optional<MsgWord> answer_;
  Action action_;
  std::function<void(RecordingSubscriber&)> deinit_action_;
  bool refuse_init_ = false;
  std::vector<Received> log_;
  int init_calls_ = 0;
  int deinit_calls_ = 0;
};

}  // namespace testkit
