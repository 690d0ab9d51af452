// The fake script plug-in: records every script run by reporting it on the bus.
#include "common/msgids.h"
#include "common/plugin_frame.h"
#include "testkit/fake_script.h"

namespace {

// Turns each script run into a message on the bus, carrying the run's first argument plus the id
// and first argument of the triggering message, or zeros without one.
class CFakeScript final : public CGuardedSubscriber {
 public:
  ~CFakeScript() override { Life("script:deleted"); }
  const char* GetName() override { return "Fake script"; }
  int Dispatch(MessageRecord* msg, MsgWord* result) override {
    if (msg->id != MSG_SCRIPT_RUN) return 0;
    const auto* trigger = msg->PtrArg<const MessageRecord>(1);
    MessageBuf<3> ran(testkit::kFakeScriptRan, msg->Arg(0), trigger ? trigger->id : 0,
                      trigger ? trigger->Arg(0) : 0);
    bus_->Send(&ran);
    *result = 0;
    return 1;
  }
  bool Init(CDispatcher* bus) override {
    // Set before Life, which sends nothing while the bus is null.
    bus_ = bus;
    Life("script:init");
    bus_->Subscribe(this, MSG_SCRIPT_RUN, MSG_SCRIPT_RUN);
    return true;
  }
  void DeInit() override {
    Life("script:deinit");
    // bus_ is kept after this, because the destructor still reports through it; the bus must
    // therefore outlive the plug-in.
    if (bus_) bus_->UnsubscribeAll(this);
  }

 private:
  void Life(const char* step) {
    if (!bus_) return;
    MessageBuf<1> m(testkit::kFakeScriptLife, PtrWord(step));
    bus_->Send(&m);
  }
  CDispatcher* bus_ = nullptr;
};

}  // namespace

KF_PLUGIN_FRAME(new CFakeScript, "Fake script failed");
