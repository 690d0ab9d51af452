/*
 * Setters only store settings, which are read at different times: ranges when Init runs, the
 * answer and the action at each message. The bus is kept only once Init accepts, and DeInit later
 * uses that pointer to unsubscribe. The shared journal is not owned and is written even from the
 * destructor, so it must outlive the subscriber.
 */
#include "testkit/recording_subscriber.h"

namespace testkit {

RecordingSubscriber::RecordingSubscriber(std::string name, Journal* journal)
    : name_(std::move(name)), journal_(journal) {}

RecordingSubscriber::~RecordingSubscriber() {
  if (journal_) journal_->push_back(name_ + ":deleted");
}

RecordingSubscriber& RecordingSubscriber::Subscribes(std::uint32_t first, std::uint32_t last) {
  ranges_.emplace_back(first, last);
  return *this;
}

RecordingSubscriber& RecordingSubscriber::Answers(MsgWord value) {
  answer_ = value;
  return *this;
}

RecordingSubscriber& RecordingSubscriber::Does(Action action) {
  action_ = std::move(action);
  return *this;
}

RecordingSubscriber& RecordingSubscriber::RefusesInit() {
  refuse_init_ = true;
  return *this;
}

RecordingSubscriber& RecordingSubscriber::DoesOnDeInit(std::function<void(RecordingSubscriber&)> action) {
  deinit_action_ = std::move(action);
  return *this;
}

int RecordingSubscriber::HandleMessage(MessageRecord* msg, MsgWord* result) {
  // The result is copied before any answer is written, so the log shows what earlier handlers
  // left.
  Received r{msg->id, {}, *result};
  for (std::int32_t i = 0; i < msg->count; ++i) r.args.push_back(msg->Args()[i]);
  log_.push_back(std::move(r));
  if (journal_) journal_->push_back(name_ + ":" + std::to_string(msg->id));
  if (answer_) *result = *answer_;
  // Calling through a copy keeps the callable alive if it deletes this object, which destroys
  // action_.
  if (action_) {
    // The action may delete this object; nothing of it is touched afterwards.
    Action a = action_;
    a(*this, msg, result);
  }
  return 1;
}

bool RecordingSubscriber::Init(CDispatcher* bus) {
  ++init_calls_;
  if (journal_) journal_->push_back(name_ + ":init");
  // A refusal on the first Init leaves bus_ null, so a later DeInit skips the unsubscribing.
  if (refuse_init_) return false;
  bus_ = bus;
  if (bus_)
    for (const auto& [first, last] : ranges_) bus_->Subscribe(this, first, last);
  return true;
}

void RecordingSubscriber::DeInit() {
  ++deinit_calls_;
  if (journal_) journal_->push_back(name_ + ":deinit");
  if (deinit_action_) deinit_action_(*this);
  if (bus_) bus_->UnsubscribeAll(this);
}

std::vector<std::int32_t> RecordingSubscriber::Ids() const {
  std::vector<std::int32_t> ids;
  for (const auto& r : log_) ids.push_back(r.id);
  return ids;
}

}  // namespace testkit
