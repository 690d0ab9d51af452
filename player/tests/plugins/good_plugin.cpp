// A well-formed plug-in built on the common frame.
#include "common/plugin_frame.h"
#include "player/tests/plugins/test_plugin.h"

namespace {

class CGoodSubscriber final : public CGuardedSubscriber {
 public:
  ~CGoodSubscriber() override { testplug::Report(bus_, "good:deleted"); }
  const char* GetName() override { return "Test plug-in"; }
  int Dispatch(MessageRecord* msg, MsgWord* result) override {
    switch (msg->id) {
      case testplug::kEcho:
        *result = msg->Arg(0) + 1;
        return 1;
      case testplug::kInitCount:
        *result = inits_;
        return 1;
      case testplug::kSendFromHandler: {
        // The object and its library must still be there when the Send
        // returns, whatever the message asked for.
        MessageBuf<1> inner(msg->IntArg(0), msg->Arg(1));
        bus_->Send(&inner);
        testplug::Report(bus_, "good:sent");
        *result = inits_;
        return 1;
      }
      default:
        return 0;
    }
  }
  bool Init(CDispatcher* bus) override {
    bus_ = bus;
    ++inits_;
    testplug::Report(bus_, "good:init");
    bus_->Subscribe(this, testplug::kEcho, testplug::kSendFromHandler);
    return true;
  }
  void DeInit() override {
    testplug::Report(bus_, "good:deinit");
    if (bus_) bus_->UnsubscribeAll(this);
  }

 private:
  CDispatcher* bus_ = nullptr;
  int inits_ = 0;
};

}  // namespace

KF_PLUGIN_FRAME(new CGoodSubscriber, "Test plug-in failed");
