#include "player/subscriber_manager.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "player/message_bus.h"
#include "player/plugin_proxy.h"
#include "player/tests/plugin_loading.h"
#include "testkit/recording_subscriber.h"
#include "testkit/trace_capture.h"

namespace {

using testkit::Journal;
using testkit::RecordingSubscriber;
using testplug::IsLoaded;

class SubscriberManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_.Init(&bus_);
    ASSERT_TRUE(mgr_.Init(&bus_));
  }
  void TearDown() override {
    mgr_.DeInit();
    listener_.DeInit();
    EXPECT_EQ(bus_.EntryCount(), 0u);
  }

  // A recorder the manager will own once registered.
  RecordingSubscriber* Module(const char* name) { return new RecordingSubscriber(name, &journal_); }

  MsgWord Register(CSubscriber* m, const char* owner) {
    MessageBuf<2> msg(MSG_SUBSCRIBER_REGISTER, PtrWord(m), PtrWord(owner));
    return bus_.Send(&msg);
  }
  MsgWord Load(const char* path, const char* owner = "PlayView") {
    MessageBuf<2> msg(MSG_SUBSCRIBER_LOAD_DLL, PtrWord(path), PtrWord(owner));
    return bus_.Send(&msg);
  }
  MsgWord UnloadOwner(const char* owner) {
    MessageBuf<1> msg(MSG_SUBSCRIBER_UNLOAD_OWNER, PtrWord(owner));
    return bus_.Send(&msg);
  }
  MsgWord UnloadAll() {
    MessageBuf<0> msg(MSG_SUBSCRIBER_UNLOAD_ALL);
    return bus_.Send(&msg);
  }
  std::vector<std::string> Owners() const {
    std::vector<std::string> out;
    for (const auto& [owner, m] : mgr_.Entries()) out.push_back(owner + "=" + m->GetName());
    return out;
  }

  CMessageBus bus_;
  CSubscriberManager mgr_;
  Journal journal_;
  testplug::EventListener listener_{&journal_};
};

TEST_F(SubscriberManagerTest, RegisterInitialisesAndKeepsTheModule) {
  auto* a = Module("A");
  a->Subscribes(700);
  EXPECT_EQ(Register(a, "PlayView"), 1);
  EXPECT_EQ(a->Bus(), &bus_);
  EXPECT_EQ(Owners(), (std::vector<std::string>{"PlayView=A"}));
  EXPECT_EQ(bus_.SubscribersOf(700), std::vector<CSubscriber*>{a});
}

TEST_F(SubscriberManagerTest, SecondInitDoesNotSubscribeTwice) {
  ASSERT_TRUE(mgr_.Init(&bus_));
  EXPECT_EQ(bus_.SubscribersOf(MSG_SUBSCRIBER_REGISTER), std::vector<CSubscriber*>{&mgr_});
  auto* a = Module("A");
  EXPECT_EQ(Register(a, "PlayView"), 1);
  EXPECT_EQ(a->InitCalls(), 1);
}

TEST_F(SubscriberManagerTest, RefusedModuleStaysTheCallers) {
  RecordingSubscriber refusing("R", &journal_);
  refusing.RefusesInit();
  EXPECT_EQ(Register(&refusing, "PlayView"), 0);
  EXPECT_EQ(Register(nullptr, "PlayView"), 0);
  EXPECT_TRUE(mgr_.Entries().empty());
  EXPECT_EQ(journal_, Journal{"R:init"});  // not de-initialised, not deleted
}

TEST_F(SubscriberManagerTest, UnloadOwnerGoesInRegistrationOrder) {
  Register(Module("A"), "PlayView");
  Register(Module("C"), "Other");
  Register(Module("B"), "PlayView");
  journal_.clear();
  UnloadOwner("Nobody");
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(mgr_.Entries().size(), 3u);

  UnloadOwner("PlayView");
  EXPECT_EQ(journal_, (Journal{"A:deinit", "A:deleted", "B:deinit", "B:deleted"}));
  EXPECT_EQ(Owners(), (std::vector<std::string>{"Other=C"}));
}

TEST_F(SubscriberManagerTest, UnloadAllGoesByOwnerTextThenRegistrationOrder) {
  Register(Module("X"), "b");
  Register(Module("Y"), "a");
  Register(Module("Z"), "b");
  journal_.clear();
  UnloadAll();
  EXPECT_EQ(journal_, (Journal{"Y:deinit", "Y:deleted", "X:deinit", "X:deleted", "Z:deinit", "Z:deleted"}));
  EXPECT_TRUE(mgr_.Entries().empty());
}

// Modules whose DeInit calls back into the manager while it unloads.
TEST_F(SubscriberManagerTest, DeInitThatReentersTheManager) {
  struct Case {
    const char* name;
    std::function<void(RecordingSubscriber&)> on_deinit;
    bool unload_all;
    Journal journal;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"unloads its own owner again",
       [this](RecordingSubscriber&) { UnloadOwner("PlayView"); },
       false,
       {"A:deinit", "A:deleted", "B:deinit", "B:deleted"},
       {"Z=C"}},
      {"unloads everything",
       [this](RecordingSubscriber&) { UnloadAll(); },
       false,
       {"A:deinit", "C:deinit", "C:deleted", "A:deleted", "B:deinit", "B:deleted"},
       {}},
      {"registers a newcomer under its owner while its owner unloads",
       [this](RecordingSubscriber&) { Register(Module("N"), "PlayView"); },
       false,
       {"A:deinit", "N:init", "A:deleted", "B:deinit", "B:deleted"},
       {"PlayView=N", "Z=C"}},
      {"registers a newcomer while everything unloads",
       [this](RecordingSubscriber&) { Register(Module("N"), "PlayView"); },
       true,
       {"A:deinit", "N:init", "A:deleted", "B:deinit", "B:deleted", "C:deinit", "C:deleted", "N:deinit",
        "N:deleted"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Register(&Module("A")->DoesOnDeInit(c.on_deinit), "PlayView");
    Register(Module("B"), "PlayView");
    Register(Module("C"), "Z");
    journal_.clear();
    if (c.unload_all)
      UnloadAll();
    else
      UnloadOwner("PlayView");
    EXPECT_EQ(journal_, c.journal);
    EXPECT_EQ(Owners(), c.left);
    UnloadAll();
    journal_.clear();
  }
}

TEST_F(SubscriberManagerTest, LoadsAPluginAndUnloadsItAfterItsDeInit) {
  EXPECT_EQ(Load("C:\\PRODUCT\\TESTPLUG_GOOD.DLL"), 1);
  EXPECT_EQ(journal_, Journal{"good:init"});
  EXPECT_TRUE(IsLoaded("testplug_good.dll"));
  EXPECT_EQ(testplug::Send1(&bus_, testplug::kEcho, 41), 42);
  EXPECT_EQ(Owners(), (std::vector<std::string>{"PlayView=Test plug-in"}));

  UnloadOwner("PlayView");
  EXPECT_EQ(journal_, (Journal{"good:init", "good:deinit", "good:deleted"}));
  EXPECT_FALSE(IsLoaded("testplug_good.dll"));
  EXPECT_EQ(testplug::Send1(&bus_, testplug::kEcho, 41), 0);
  EXPECT_TRUE(mgr_.Entries().empty());

  // Loaded again, the library builds a fresh object.
  EXPECT_EQ(Load("testplug_good.dll"), 1);
  EXPECT_EQ(testplug::Send1(&bus_, testplug::kInitCount, 0), 1);
}

// A plug-in that asks from its own handler for its library to go: the
// library stays until the Send that ran the handler has returned, then
// goes with what else was asked for, in the order asked.
TEST_F(SubscriberManagerTest, UnloadsAskedForInsideAHandlerWaitForTheOutermostSend) {
  mgr_.UnloadAfterSendsOf(&bus_);
  struct Case {
    const char* name;
    std::int32_t id;
    const char* owner;
    Journal journal;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"everything",
       MSG_SUBSCRIBER_UNLOAD_ALL,
       nullptr,
       {"good:sent", "good:deinit", "good:deleted", "B:deinit", "B:deleted"},
       {}},
      {"its own owner",
       MSG_SUBSCRIBER_UNLOAD_OWNER,
       "PlayView",
       {"good:sent", "good:deinit", "good:deleted"},
       {"Z=B"}},
      {"another owner",
       MSG_SUBSCRIBER_UNLOAD_OWNER,
       "Z",
       {"good:sent", "B:deinit", "B:deleted"},
       {"PlayView=Test plug-in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Load("testplug_good.dll"), 1);
    Register(Module("B"), "Z");
    journal_.clear();
    MessageBuf<2> ask(testplug::kSendFromHandler, IntWord(c.id), PtrWord(c.owner));
    EXPECT_EQ(bus_.Send(&ask), 1);  // answered by the plug-in after its request
    EXPECT_EQ(journal_, c.journal);
    EXPECT_EQ(Owners(), c.left);
    UnloadAll();
    EXPECT_FALSE(IsLoaded("testplug_good.dll"));
  }
  // Asked for by a module's DeInit while the kept requests are carried out,
  // and asked for twice: each unload happens once, in the order asked.
  Register(&Module("A")->DoesOnDeInit([this](RecordingSubscriber&) { UnloadOwner("Z"); }), "PlayView");
  Register(Module("B"), "Y");
  Register(Module("C"), "Z");
  RecordingSubscriber asker("asker", &journal_);
  asker.Subscribes(700).Does([this](RecordingSubscriber&, MessageRecord*, MsgWord*) {
    UnloadOwner("PlayView");
    UnloadOwner("PlayView");
    UnloadOwner("Y");
    journal_.push_back("asked");
  });
  asker.Init(&bus_);
  journal_.clear();
  MessageBuf<0> go(700);
  bus_.Send(&go);
  EXPECT_EQ(journal_, (Journal{"asker:700", "asked", "A:deinit", "A:deleted", "B:deinit", "B:deleted",
                               "C:deinit", "C:deleted"}));
  EXPECT_TRUE(mgr_.Entries().empty());
  asker.DeInit();
}

// A handler that asks for its owner's modules to go and then loads a
// plug-in: the unload takes what was registered when it was asked for, so
// the plug-in loaded after it stays, whether it was loaded before or not.
TEST_F(SubscriberManagerTest, APluginLoadedAfterAnUnloadInOneSendStays) {
  mgr_.UnloadAfterSendsOf(&bus_);
  struct Case {
    const char* name;
    bool loaded_before;
    Journal journal;
  };
  const Case cases[] = {
      {"new", false, {"asker:700", "good:init", "A:deinit", "A:deleted"}},
      {"loaded before", true, {"asker:700", "A:deinit", "A:deleted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.loaded_before) {
      ASSERT_EQ(Load("testplug_good.dll"), 1);
    }
    Register(Module("A"), "PlayView");
    MsgWord loaded = 0;
    RecordingSubscriber asker("asker", &journal_);
    asker.Subscribes(700).Does([&](RecordingSubscriber&, MessageRecord*, MsgWord*) {
      UnloadOwner("PlayView");
      loaded = Load("testplug_good.dll");
    });
    asker.Init(&bus_);
    journal_.clear();
    MessageBuf<0> go(700);
    bus_.Send(&go);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(journal_, c.journal);
    EXPECT_EQ(Owners(), (std::vector<std::string>{"PlayView=Test plug-in"}));
    EXPECT_EQ(testplug::Send1(&bus_, testplug::kInitCount, 0), 1);
    asker.DeInit();
    UnloadAll();
    EXPECT_FALSE(IsLoaded("testplug_good.dll"));
  }
}

// Inside one handler, a plug-in whose owner's unload is asked for and that
// is then loaded again under another owner is that owner's: it stays after
// the handler, and the new owner's unload takes it.
TEST_F(SubscriberManagerTest, APluginLoadedAgainUnderAnotherOwnerIsThatOwners) {
  mgr_.UnloadAfterSendsOf(&bus_);
  ASSERT_EQ(Load("testplug_good.dll"), 1);
  MsgWord loaded = 0;
  RecordingSubscriber asker("asker", &journal_);
  asker.Subscribes(700).Does([&](RecordingSubscriber&, MessageRecord*, MsgWord*) {
    UnloadOwner("PlayView");
    loaded = Load("testplug_good.dll", "Other");
  });
  asker.Init(&bus_);
  MessageBuf<0> go(700);
  bus_.Send(&go);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(Owners(), (std::vector<std::string>{"Other=Test plug-in"}));
  EXPECT_EQ(testplug::Send1(&bus_, testplug::kInitCount, 0), 1);
  UnloadOwner("PlayView");
  EXPECT_TRUE(IsLoaded("testplug_good.dll"));
  UnloadOwner("Other");
  EXPECT_FALSE(IsLoaded("testplug_good.dll"));
  EXPECT_TRUE(Owners().empty());
  EXPECT_EQ(testplug::Send1(&bus_, testplug::kInitCount, 0), 0);
  asker.DeInit();
}

// Unloads asked for at two depths of sends around a load under another
// owner: the last word on the owner holds. Asked for before the load, the
// new owner's unload leaves the plug-in; asked for again after it, takes it.
TEST_F(SubscriberManagerTest, AReOwnedPluginFollowsTheLastRequestAcrossDepths) {
  mgr_.UnloadAfterSendsOf(&bus_);
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "asked again after the load" : "asked before the load only");
    ASSERT_EQ(Load("testplug_good.dll"), 1);
    RecordingSubscriber outer("outer", &journal_), inner("inner", &journal_);
    outer.Subscribes(700).Does([&](RecordingSubscriber&, MessageRecord*, MsgWord*) {
      UnloadOwner("Other");
      MessageBuf<0> deeper(701);
      bus_.Send(&deeper);
      if (again) UnloadOwner("Other");
    });
    inner.Subscribes(701).Does([&](RecordingSubscriber&, MessageRecord*, MsgWord*) {
      UnloadOwner("PlayView");
      EXPECT_EQ(Load("testplug_good.dll", "Other"), 1);
    });
    outer.Init(&bus_);
    inner.Init(&bus_);
    MessageBuf<0> go(700);
    bus_.Send(&go);
    EXPECT_EQ(IsLoaded("testplug_good.dll"), !again);
    EXPECT_EQ(Owners(), again ? std::vector<std::string>{} : std::vector<std::string>{"Other=Test plug-in"});
    outer.DeInit();
    inner.DeInit();
    UnloadAll();
    EXPECT_FALSE(IsLoaded("testplug_good.dll"));
  }
}

// A library named twice, by the same name or another that finds the same
// file, is loaded and initialised once: its messages are answered once.
TEST_F(SubscriberManagerTest, ALibraryLoadedTwiceIsOneModule) {
  EXPECT_EQ(Load("testplug_good.dll"), 1);
  EXPECT_EQ(Load("C:\\PRODUCT\\TESTPLUG_GOOD.DLL", "Other"), 1);
  EXPECT_EQ(Load("testplug_good.dll"), 1);
  EXPECT_EQ(journal_, Journal{"good:init"});
  EXPECT_EQ(testplug::Send1(&bus_, testplug::kInitCount, 0), 1);
  EXPECT_EQ(bus_.SubscribersOf(testplug::kEcho).size(), 1u);
  EXPECT_EQ(Owners(), (std::vector<std::string>{"PlayView=Test plug-in"}));
  // One unload takes it away whole.
  UnloadOwner("PlayView");
  EXPECT_EQ(journal_, (Journal{"good:init", "good:deinit", "good:deleted"}));
  EXPECT_FALSE(IsLoaded("testplug_good.dll"));
}

// Loaded again by the owner that has it, a library keeps its place among
// that owner's modules: they are still unloaded in the order they came.
TEST_F(SubscriberManagerTest, ALibraryLoadedAgainByItsOwnerKeepsItsPlace) {
  ASSERT_EQ(Load("testplug_good.dll"), 1);
  Register(Module("B"), "PlayView");
  ASSERT_EQ(Load("testplug_good.dll"), 1);
  journal_.clear();
  UnloadOwner("PlayView");
  EXPECT_EQ(journal_, (Journal{"good:deinit", "good:deleted", "B:deinit", "B:deleted"}));
  EXPECT_FALSE(IsLoaded("testplug_good.dll"));
}

TEST_F(SubscriberManagerTest, RefusedLibrariesAreUnloadedAndLeaveNothing) {
  struct Case {
    const char* path;
    Journal journal;
  };
  const Case cases[] = {
      {"testplug_noexit.dll", {}},  // its InitSubscriber is never called
      {"testplug_refuse.dll", {}},  // its InitSubscriber answers false
      {"C:\\NOWHERE\\MISSING.DLL", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Load(c.path), 0);
    EXPECT_EQ(journal_, c.journal);
    EXPECT_TRUE(mgr_.Entries().empty());
    if (*c.path) {
      EXPECT_FALSE(IsLoaded(c.path));
    }
  }
  EXPECT_EQ(bus_.EntryCount(), 5u);  // the manager's four ids and the listener
}

TEST_F(SubscriberManagerTest, APluginThatDoesNotLoadSaysWhy) {
  const struct {
    const char* path;
    const char* why;
  } cases[] = {
      {"testplug_noexit.dll", "does not export InitSubscriber and DeInitSubscriber"},
      {"testplug_refuse.dll", "its InitSubscriber refused"},
      {"C:\\NOWHERE\\MISSING.DLL", "library not found"},
      {"", "no library named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testkit::TraceCapture capture(plat::kTracePlugins);
    EXPECT_EQ(Load(c.path), 0);
    const std::string name = std::string("\"") + c.path + "\"";
    // On stderr whatever the trace, and on the plug-in trace.
    ASSERT_EQ(capture.Of(0).size(), 1u);
    EXPECT_NE(capture.Of(0)[0].find("plug-in " + name + " not loaded: "), std::string::npos)
        << capture.Of(0)[0];
    EXPECT_NE(capture.Of(0)[0].find(c.why), std::string::npos) << capture.Of(0)[0];
    EXPECT_TRUE(capture.Has(plat::kTracePlugins,
                            {"plug-in name=" + name, "owner=\"PlayView\"", "result=failed", c.why}));
  }
  testkit::TraceCapture capture(plat::kTracePlugins);
  EXPECT_EQ(Load("testplug_good.dll", "Ext"), 1);
  EXPECT_TRUE(capture.Of(0).empty());
  EXPECT_TRUE(
      capture.Has(plat::kTracePlugins, {"plug-in name=\"testplug_good.dll\"", "owner=\"Ext\"",
                                        "testplug_good.so\"", "module=\"Test plug-in\"", "result=ok"}));
}

TEST_F(SubscriberManagerTest, ProxyNames) {
  CPluginProxy refuse;
  ASSERT_TRUE(refuse.Load("testplug_refuse.dll"));
  EXPECT_STREQ(refuse.GetName(), "Refusing test plug-in failed");
  EXPECT_FALSE(refuse.Init(&bus_));

  EXPECT_EQ(Load("testplug_noname.dll", "Ext"), 1);
  ASSERT_EQ(mgr_.Entries().size(), 1u);
  EXPECT_STREQ(mgr_.Entries()[0].second->GetName(), "");
  EXPECT_EQ(mgr_.Entries()[0].second->HandleMessage(nullptr, nullptr), 0);
  UnloadAll();
  EXPECT_EQ(journal_, (Journal{"noname:init", "noname:deinit"}));
  EXPECT_FALSE(IsLoaded("testplug_noname.dll"));
}

TEST_F(SubscriberManagerTest, DeInitUnloadsEverythingAndLeavesTheBus) {
  Register(Module("A"), "PlayView");
  EXPECT_EQ(Load("testplug_good.dll", "Ext"), 1);
  journal_.clear();
  mgr_.DeInit();
  EXPECT_EQ(journal_, (Journal{"good:deinit", "good:deleted", "A:deinit", "A:deleted"}));
  RecordingSubscriber late("late");
  EXPECT_EQ(Register(&late, "PlayView"), 0);  // nobody listens any more
  EXPECT_EQ(late.InitCalls(), 0);
  ASSERT_TRUE(mgr_.Init(&bus_));  // for TearDown
}

}  // namespace
