// The main module on a fake bus, with the fake host, a real subscriber
// manager, a fake library service and the fake clock, for the tests of
// start-up, the frame loop, the timers and the palette.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/clock.h"
#include "player/libraries.h"
#include "player/play_view.h"
#include "player/subscriber_manager.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_host.h"
#include "testkit/recording_subscriber.h"

namespace playertest {

// Journals its calls as "libs:<call>"; the start library opens after a set
// number of failures.
class FakeLibraries final : public IPlayerLibraries {
 public:
  explicit FakeLibraries(testkit::Journal* journal) : journal_(journal) {}
  bool Attach(CDispatcher*) override { return Note("attach"), true; }
  void Detach() override { Note("detach"); }
  bool OpenStartLibrary() override {
    Note("open");
    if (open_failures > 0) return --open_failures, false;
    return true;
  }
  void CloseAll() override { Note("close-all"); }
  void ReadAhead(std::uint32_t ms_left) override { read_ahead.push_back(ms_left); }
  void HandleRequest(MessageRecord* msg, MsgWord* result) override {
    requests.push_back(msg->id);
    *result = 7;
  }
  // As the service does after a queued close.
  void SimulateLibraryClosed() { LibraryClosed(); }

  int open_failures = 0;
  std::vector<std::uint32_t> read_ahead;
  std::vector<std::int32_t> requests;

 private:
  void Note(const char* what) { journal_->push_back(std::string("libs:") + what); }
  testkit::Journal* journal_;
};

class PlayerFixture : public ::testing::Test {
 protected:
  PlayerFixture() : clock_(5000), scoped_clock_(clock_), libs_(&journal_), view_(&libs_) {}

  void SetUp() override {
    manager_.Init(&bus_);
    view_.Init(&bus_);
    host_.Init(&bus_);
    view_.SetModules({});
    view_.SetDirectoryMaker([this](const std::string& dir) { dirs_.push_back(dir); });
  }
  void TearDown() override {
    if (view_.Bus()) view_.DeInit();
    manager_.DeInit();
  }

  // A fresh binding of the main module, as after loading the library again.
  void Rebind() {
    if (view_.Bus()) view_.DeInit();
    view_.Init(&bus_);
  }
  template <class... W>
  MsgWord Send(std::int32_t id, W... words) {
    MessageBuf<sizeof...(W)> m(id, static_cast<MsgWord>(words)...);
    return bus_.Send(&m);
  }
  MsgWord Start(const std::string& ini) {
    host_.SetBookIni(ini);
    return Send(MSG_START, 640, 480, 32);
  }
  // Started at 10 frames per second and resumed, with the log cleared.
  void Run(const std::string& ini = "[Common]\nFPS=10\n") {
    ASSERT_EQ(Start(ini), 1);
    Send(MSG_RESUME);
    bus_.ClearLog();
  }
  MsgWord Idle() { return Send(MSG_IDLE); }
  std::vector<std::int32_t> SentIds() const {
    std::vector<std::int32_t> ids;
    for (const auto& s : bus_.Log()) ids.push_back(s.id);
    return ids;
  }

  plat::FakeClock clock_;
  plat::ScopedClock scoped_clock_;
  testkit::Journal journal_;
  testkit::FakeBus bus_;
  testkit::FakeHost host_;
  CSubscriberManager manager_;
  FakeLibraries libs_;
  CPlayView view_;
  std::vector<std::string> dirs_;
};

}  // namespace playertest
