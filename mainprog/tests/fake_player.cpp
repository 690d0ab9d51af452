// A stand-in for the player library, loaded by the main program through the
// same three exports. It keeps a journal of what reaches it (one line per
// message) in the file that FAKE_PLAYER_JOURNAL names, answers MSG_START with
// FAKE_PLAYER_START (default 1), answers MSG_IDLE 1 while resumed, and after
// FAKE_PLAYER_QUIT_AFTER idle passes (when set) asks the host to quit. With
// FAKE_PLAYER_SAVE set, it holds that file name as script string 7 and
// writes "pass N" to it with MSG_WRITE_DATA in every idle pass.
// Built three times: a good one, one without GetAP, one refusing to start.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/msgids.h"
#include "common/plugin_frame.h"
#include "testkit/fake_bus.h"

namespace {

long EnvNumber(const char* name, long def) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : def;
}

void Note(const std::string& line) {
  const char* path = std::getenv("FAKE_PLAYER_JOURNAL");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

class CFakeView final : public CSubscriber {
 public:
  const char* GetName() override { return "PlayView"; }
  bool Init(CDispatcher* bus) override {
    bus_ = bus;
    bus_->Subscribe(this, MSG_START, MSG_REDRAW_ALL);
    if (const char* name = std::getenv("FAKE_PLAYER_SAVE"); name && *name) {
      save_name_.assign(name, name + std::strlen(name));
      bus_->Subscribe(this, MSG_STRING_CHARS, MSG_STRING_CHARS);
      bus_->Subscribe(this, MSG_STRING_LENGTH, MSG_STRING_LENGTH);
    }
    return true;
  }
  void DeInit() override {
    if (bus_) bus_->UnsubscribeAll(this);
  }
  int HandleMessage(MessageRecord* m, MsgWord* result) override {
    switch (m->id) {
      case MSG_START: {
        // What the host tells the player it may ask for at once.
        MessageBuf<0> w(MSG_GET_SCREEN_WIDTH);
        Note("start " + std::to_string(m->Arg(0)) + " " + std::to_string(m->Arg(1)) + " " +
             std::to_string(m->Arg(2)) + " screen " + std::to_string(bus_->Send(&w)));
        *result = EnvNumber("FAKE_PLAYER_START", 1);
        return 1;
      }
      case MSG_IDLE:
        if (!active_) return 1;
        ++passes_;
        *result = 1;
        if (!save_name_.empty()) {
          const std::string text = "pass " + std::to_string(passes_);
          MessageBuf<4> w(MSG_WRITE_DATA, kSaveString, PtrWord(text.data()), 0,
                          static_cast<MsgWord>(text.size()));
          Note("save " + std::to_string(bus_->Send(&w)));
        }
        if (const long quit = EnvNumber("FAKE_PLAYER_QUIT_AFTER", 0); quit > 0 && passes_ >= quit) {
          if (passes_ == quit) Note("quit");
          MessageBuf<0> q(MSG_QUIT);
          bus_->Send(&q);
        }
        return 1;
      case MSG_RESUME:
        active_ = true;
        Note("resume");
        return 1;
      case MSG_PAUSE:
        active_ = false;
        Note("pause");
        return 1;
      case MSG_REDRAW_ALL:
        Note("redraw");
        return 1;
      case MSG_CLOSE_QUERY:
        Note("close query");
        *result = EnvNumber("FAKE_PLAYER_CLOSE", 1);
        return 1;
      case MSG_STRING_CHARS:
        if (m->IntArg(0) == kSaveString) *result = PtrWord(save_name_.data());
        return 1;
      case MSG_STRING_LENGTH:
        if (m->IntArg(0) == kSaveString) *result = static_cast<MsgWord>(save_name_.size());
        return 1;
      default:
        if (m->id >= MSG_INPUT_LBUTTON_DOWN && m->id <= MSG_INPUT_KEY_UP) {
          Note("input " + std::to_string(m->id) + " " + std::to_string(m->Arg(0)) + " " +
               std::to_string(m->Arg(1)));
          return 1;
        }
        return 0;
    }
  }

 private:
  static constexpr std::int32_t kSaveString = 7;
  CDispatcher* bus_ = nullptr;
  std::u16string save_name_;
  bool active_ = false;
  long passes_ = 0;
};

testkit::FakeBus* g_bus = nullptr;
CFakeView* g_view = nullptr;

}  // namespace

#ifndef FAKE_PLAYER_NO_GETAP
extern "C" KF_EXPORT CDispatcher* GetAP() {
  if (!g_bus) g_bus = new testkit::FakeBus;
  return g_bus;
}
#endif

extern "C" KF_EXPORT bool InitSubscriber(CDispatcher* bus) {
  Note("init");
#ifdef FAKE_PLAYER_REFUSE
  (void)bus;
  return false;
#else
  if (!bus || g_view) return false;
  g_view = new CFakeView;
  return g_view->Init(bus);
#endif
}

extern "C" KF_EXPORT void DeInitSubscriber() {
  // Whether the host still answers says whether it took itself off the bus
  // before ending the player.
  MsgWord width = 0;
  if (g_bus) {
    MessageBuf<0> w(MSG_GET_SCREEN_WIDTH);
    width = g_bus->Send(&w);
  }
  Note("deinit host-answers " + std::to_string(width));
  if (g_view) {
    g_view->DeInit();
    delete g_view;
    g_view = nullptr;
  }
  delete g_bus;
  g_bus = nullptr;
}
