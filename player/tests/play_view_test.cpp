// Start-up, shutdown and the services of the player's main module.
#include <cstring>

#include "common/msgids.h"
#include "player/tests/player_fixture.h"
#include "player/tests/plugin_loading.h"
#include "testkit/fake_script.h"
#include "testkit/trace_capture.h"

namespace {

using playertest::PlayerFixture;
using testkit::Journal;
using testkit::RecordingSubscriber;

// The module factories receive only the CPlayView, so they find the running test's journal through
// this pointer. SetUp points it at the fixture's journal_, and TearDown clears it.
Journal* g_modules = nullptr;

// N picks the name, which becomes the prefix of the module's journal entries: MakeModule<1> writes
// "DataTable:init". N must stay within 0-4. The caller owns the returned object; the shutdown test
// expects a "deleted" entry for each module made.
template <int N>
CSubscriber* MakeModule(CPlayView&) {
  static const char* const kNames[] = {"InputSubscriber", "DataTable", "UnicodeTextOut", "AnimationEngine",
                                       "Button Manager"};
  return new RecordingSubscriber(kNames[N], g_modules);
}

// Builds a module whose init is journalled but fails, which lets a test follow what the player
// does with it afterwards.
CSubscriber* MakeRefusingModule(CPlayView&) {
  auto* m = new RecordingSubscriber("refusing", g_modules);
  m->RefusesInit();
  return m;
}

// Gathers plug-in, module and bus events into the one inherited journal_, so a single comparison
// checks their order across all three sources.
class PlayViewTest : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    g_modules = &journal_;
    // Plug-ins report their life on the bus; lifecycle messages are noted too.
    life_.Subscribes(testplug::kEvent).Subscribes(testkit::kFakeScriptLife);
    // life_ has no journal of its own. It copies the text a plug-in sends as its first argument,
    // such as "good:init", straight into journal_.
    life_.Does([this](RecordingSubscriber&, MessageRecord* m, MsgWord*) {
      journal_.push_back(m->PtrArg<const char>(0));
    });
    life_.Init(&bus_);
    lifecycle_.Subscribes(MSG_MODULES_READY).Subscribes(MSG_SHUTDOWN);
    lifecycle_.Init(&bus_);
    // Recorders that hold the journal also note their own init, so the entries made while setting
    // up are dropped before the test begins.
    journal_.clear();
  }
  void TearDown() override {
    // The base fixture goes down first, while the journal is still in place; the global is cleared
    // last so that it never points into a destroyed fixture.
    PlayerFixture::TearDown();
    g_modules = nullptr;
  }
  RecordingSubscriber life_{"life"};
  // With the name "bus" and a journal, this recorder writes message ids: "bus:44004" is
  // MSG_MODULES_READY and "bus:44005" is MSG_SHUTDOWN.
  RecordingSubscriber lifecycle_{"bus", &journal_};
};

// Key 3 is left out so that the start test can see where reading stops: the paths asked for are 1,
// 2 and the missing 3, three requests in all.
constexpr const char* kPlugins =
    "[DLLs]\n"
    "1=C:\\CRAYVON\\TestPlug_Good.dll\n"
    "2=C:\\CRAYVON\\TestKit_Script.dll\n"
    "4=C:\\CRAYVON\\TestPlug_Refuse.dll\n";

// Plug-ins start first, then the modules in table order, then the ready message goes out and the
// libraries open. A table entry with a null factory is passed over without failing the start.
TEST_F(PlayViewTest, StartsAndShutsDownInTheirOrder) {
  view_.SetModules({{"InputSubscriber", &MakeModule<0>},
                    {"DataTable", &MakeModule<1>},
                    {"UnicodeTextOut", nullptr},  // not in this build
                    {"AnimationEngine", &MakeModule<3>},
                    {"Button Manager", &MakeModule<4>}});
  host_.SetSaveDir("C:\\A\\B\\");
  ASSERT_EQ(Start(std::string("[Common]\nFPS=25\n") + kPlugins), 1);
  EXPECT_FALSE(view_.QuitFlag());

  // Keys 1 and 2 load; the gap at 3 ends the list, so 4 is never asked for.
  EXPECT_EQ(host_.Count(MSG_INI_GET_PATH), 3);
  EXPECT_EQ(journal_, (Journal{"good:init", "script:init", "InputSubscriber:init", "DataTable:init",
                               "AnimationEngine:init", "Button Manager:init", "bus:44004", "libs:open"}));
  EXPECT_EQ(dirs_, (std::vector<std::string>{"C:\\A", "C:\\A\\B"}));
  std::int32_t fps = 0;
  EXPECT_EQ(Send(MSG_SYSTEM_INFO, 8, PtrWord(&fps)), 1);
  EXPECT_EQ(fps, 25);

  // Emptied so that the next comparison holds the shutdown alone.
  journal_.clear();
  view_.DeInit();
  // The shutdown message and the closing of the libraries come while plug-ins and modules are
  // still alive. Teardown then follows the start order, not its reverse, and each object is
  // deleted right after its own deinit.
  EXPECT_EQ(journal_,
            (Journal{"bus:44005", "libs:close-all", "good:deinit", "good:deleted", "script:deinit",
                     "script:deleted", "InputSubscriber:deinit", "InputSubscriber:deleted",
                     "DataTable:deinit", "DataTable:deleted", "AnimationEngine:deinit",
                     "AnimationEngine:deleted", "Button Manager:deinit", "Button Manager:deleted"}));
  EXPECT_TRUE(manager_.Entries().empty());
  EXPECT_FALSE(bus_.IsSubscribed(&view_, MSG_IDLE));
  EXPECT_FALSE(testplug::IsLoaded("testplug_good.dll"));
}

TEST_F(PlayViewTest, AFailedPluginShowsABoxAndEndsTheStart) {
  testkit::TraceCapture capture(0);
  ASSERT_EQ(Start("[DLLs]\n1=C:\\CRAYVON\\TestPlug_Good.dll\n2=C:\\CRAYVON\\Nowhere.dll\n"), 0);
  // One message names the library, the key naming it and why it is refused;
  // nothing else goes to stderr.
  ASSERT_EQ(host_.Boxes().size(), 1u);
  // Only the beginning of the text is compared, because it goes on with the directory searched,
  // which depends on where the tests run.
  const std::string says =
      "C:\\CRAYVON\\Nowhere.dll -- not loaded ([DLLs] 2 in book.ini): library not found: "
      "\"C:\\CRAYVON\\Nowhere.dll\" (no Nowhere.so or libNowhere.so in ";
  EXPECT_EQ(host_.Boxes()[0].text.substr(0, says.size()), says);
  EXPECT_TRUE(capture.Of(0).empty()) << ::testing::PrintToString(capture.Of(0));
  EXPECT_EQ(host_.Boxes()[0].caption, "Crayvonne initialization failed :");
  EXPECT_EQ(host_.Boxes()[0].buttons, 1);
  EXPECT_EQ(bus_.LogOf(MSG_MODULES_READY).size(), 0u);
  EXPECT_TRUE(view_.QuitFlag());

  // The quit flag reaches the host with the first pass after the resume.
  EXPECT_EQ(Idle(), 0);
  EXPECT_EQ(host_.QuitRequests(), 0);
  Send(MSG_RESUME);
  EXPECT_EQ(Idle(), 1);
  EXPECT_EQ(host_.QuitRequests(), 1);
}

// Unlike a failed plug-in, a refusing module does not end the start: the next module still comes
// up and the result is 1. The refused one is deleted without a deinit.
TEST_F(PlayViewTest, AModuleThatRefusesItsInitIsNotKept) {
  view_.SetModules({{"refusing", &MakeRefusingModule}, {"DataTable", &MakeModule<1>}});
  ASSERT_EQ(Start(""), 1);
  // The refused module was deleted by the player (ASan would report a leak).
  EXPECT_EQ(journal_,
            (Journal{"refusing:init", "refusing:deleted", "DataTable:init", "bus:44004", "libs:open"}));
}

// With two failures and a script answering 1, the library is asked for twice and then opens. With
// one failure and no answer, the single ask yields 0, so the start fails and the quit flag is
// raised.
TEST_F(PlayViewTest, AMissingStartLibraryIsAskedForUntilTheAnswerIsZero) {
  struct Case {
    int failures;
    bool script_answers;
    MsgWord result;
    int asks;
  };
  for (const Case& c : {Case{2, true, 1, 2}, Case{1, false, 0, 1}, Case{0, false, 1, 0}}) {
    SCOPED_TRACE(c.failures);
    Rebind();
    libs_.open_failures = c.failures;
    RecordingSubscriber script("script");
    script.Subscribes(MSG_START_LIBRARY_MISSING);
    if (c.script_answers) script.Answers(1);
    script.Init(&bus_);
    EXPECT_EQ(Start(""), c.result);
    EXPECT_EQ(static_cast<int>(script.Log().size()), c.asks);
    EXPECT_EQ(view_.QuitFlag(), c.result == 0);
    // The recorder is local to the loop body while the bus lives on, so it must leave the bus
    // before it goes out of scope.
    script.DeInit();
    view_.DeInit();
  }
}

TEST_F(PlayViewTest, FramesPerSecondBelowOneFallBackToTheDefault) {
  for (const auto& [ini, expected] : std::vector<std::pair<std::string, int>>{
           {"", 10}, {"[Common]\nFPS=0\n", 10}, {"[Common]\nFPS=-4\n", 10}, {"[Common]\nFPS=30\n", 30}}) {
    Rebind();
    ASSERT_EQ(Start(ini), 1);
    std::int32_t fps = 0;
    Send(MSG_SYSTEM_INFO, 8, PtrWord(&fps));
    EXPECT_EQ(fps, expected) << ini;
    view_.DeInit();
  }
}

// Each backslash ends a level, and text after the last one counts as a file name, so "file.txt" is
// not made. The drive alone is not made either, but the server and share parts of a network path
// are asked for like any other level.
TEST_F(PlayViewTest, TheSaveDirectoryIsCreatedLevelByLevel) {
  struct Case {
    std::optional<std::string> answer;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {"C:\\A\\B\\", {"C:\\A", "C:\\A\\B"}},
      {"C:\\A\\B\\file.txt", {"C:\\A", "C:\\A\\B"}},
      {"\\\\srv\\share\\A\\", {"\\\\srv", "\\\\srv\\share", "\\\\srv\\share\\A"}},
      {"Save\\", {"Save"}},
      {"\\", {}},
      {std::nullopt, {}},  // the host knows none: the buffer is not used
  };
  for (const Case& c : cases) {
    Rebind();
    dirs_.clear();
    host_.SetSaveDir(c.answer);
    ASSERT_EQ(Start(""), 1);
    EXPECT_EQ(dirs_, c.made) << c.answer.value_or("(none)");
    view_.DeInit();
  }
}

// The reply is the scripts' answer turned round: with no answer the query gives 1, and a script
// answering 1 turns it into 0.
TEST_F(PlayViewTest, CloseQueryAsksTheScripts) {
  EXPECT_EQ(Send(MSG_CLOSE_QUERY), 1);
  RecordingSubscriber script("script");
  script.Subscribes(MSG_CLOSE_REQUESTED).Answers(1).Init(&bus_);
  EXPECT_EQ(Send(MSG_CLOSE_QUERY), 0);
  script.DeInit();
}

TEST_F(PlayViewTest, SystemInfo) {
  // The -5 marks slots that were not written. Below, it shows that kind 1 fills two values, kinds
  // 2, 6 and 8 only one, and the unknown kind 3 none.
  std::int32_t out[2] = {-5, -5};
  EXPECT_EQ(Send(MSG_SYSTEM_INFO, 3, PtrWord(out)), 0);
  EXPECT_EQ(out[0], -5);
  EXPECT_EQ(Send(MSG_SYSTEM_INFO, 2, PtrWord(out)), 1);
  EXPECT_EQ(out[0], 24);  // before the start
  ASSERT_EQ(Start("[Common]\nFPS=12\n"), 1);

  struct Case {
    int kind;
    std::int32_t first, second;
  };
  for (const Case& c : {Case{1, 0, 0}, Case{2, 8, -5}, Case{6, 1, -5}, Case{8, 12, -5}}) {
    out[0] = out[1] = -5;
    EXPECT_EQ(Send(MSG_SYSTEM_INFO, c.kind, PtrWord(out)), 1) << c.kind;
    EXPECT_EQ(out[0], c.first) << c.kind;
    EXPECT_EQ(out[1], c.second) << c.kind;
  }
  out[0] = -5;
  EXPECT_EQ(Send(MSG_SYSTEM_INFO, 7, PtrWord(out)), 1);
  EXPECT_GT(out[0], 0);  // free memory, never wrapped into a negative figure
  // A null output pointer is accepted: the known kinds still answer 1.
  for (int kind : {1, 2, 6, 7, 8}) EXPECT_EQ(Send(MSG_SYSTEM_INFO, kind, 0), 1) << kind;
}

TEST_F(PlayViewTest, GetTimeGivesTheLocalDateWithSundaySeven) {
  // A fixed time replaces the real clock. std::tm counts months from 0, years from 1900 and Sunday
  // as 0, so 11, 126 and 0 must come out as 12, 2026 and 7.
  view_.SetLocalTime([] {
    std::tm tm{};
    tm.tm_year = 2026 - 1900, tm.tm_mon = 11, tm.tm_mday = 13;  // a Sunday
    tm.tm_hour = 9, tm.tm_min = 8, tm.tm_sec = 7, tm.tm_wday = 0;
    return tm;
  });
  std::int32_t h = 0, mi = 0, s = 0, d = 0, mo = 0, y = 0, wd = 0;
  // The returned word carries the bits of a float, hence WordToFloat before the comparison.
  const MsgWord seconds = Send(MSG_GET_TIME, PtrWord(&h), PtrWord(&mi), PtrWord(&s), PtrWord(&d),
                               PtrWord(&mo), PtrWord(&y), PtrWord(&wd));
  EXPECT_EQ((std::vector<int>{h, mi, s, d, mo, y, wd}), (std::vector<int>{9, 8, 7, 13, 12, 2026, 7}));
  EXPECT_GT(WordToFloat(seconds), 0.0f);
  // Null pointers are skipped.
  wd = 0;
  Send(MSG_GET_TIME, 0, 0, 0, 0, 0, 0, PtrWord(&wd));
  EXPECT_EQ(wd, 7);
}

// The checked messages are passed on under the plain ids with the same four arguments, and answer
// 1 only if the count moved equals the count asked for. The recorder moves at most 100 bytes: 64
// of 64 gives 1, 100 of 200 gives 0.
TEST_F(PlayViewTest, CheckedDataMessagesCompareTheBytesMoved) {
  RecordingSubscriber data("data");
  data.Subscribes(MSG_WRITE_DATA).Subscribes(MSG_READ_DATA);
  data.Does(
      [](RecordingSubscriber&, MessageRecord* m, MsgWord* r) { *r = m->Arg(3) > 100 ? 100 : m->Arg(3); });
  data.Init(&bus_);
  EXPECT_EQ(Send(MSG_WRITE_DATA_CHECKED, 5, 0x1000, 0, 64), 1);
  EXPECT_EQ(Send(MSG_READ_DATA_CHECKED, 5, 0x1000, 0, 200), 0);
  ASSERT_EQ(data.Log().size(), 2u);
  EXPECT_EQ(data.Log()[0].id, MSG_WRITE_DATA);
  EXPECT_EQ(data.Log()[0].args, (std::vector<MsgWord>{5, 0x1000, 0, 64}));
  data.DeInit();
  EXPECT_EQ(Send(MSG_READ_DATA_CHECKED, 5, 0x1000, 0, 10), 0);  // nobody answers
}

// The resource is a 16-bit length followed by UTF-16 characters. Its six bytes leave (6 - 2) / 2 =
// 2 characters, so the store gets "Hi" with length 2, and its answer becomes the result.
TEST_F(PlayViewTest, StringResourcesGoToTheStringStore) {
  // Length 3, but only two characters follow: the text is cut to them.
  bus_.AddResource(5, FourCC("STR "), std::string("\x03\x00H\x00i\x00", 6));
  RecordingSubscriber store("store");
  std::u16string text;
  store.Subscribes(MSG_STRING_SET_TEXT).Does([&](RecordingSubscriber&, MessageRecord* m, MsgWord* r) {
    text.assign(m->PtrArg<const char16_t>(1), static_cast<std::size_t>(m->Arg(2)));
    *r = m->Arg(2);
  });
  store.Init(&bus_);
  std::int32_t holder = 0;
  EXPECT_EQ(Send(MSG_GET_STRING_RESOURCE, PtrWord(&holder), 5), 2);
  EXPECT_EQ(text, u"Hi");
  EXPECT_EQ(store.Log()[0].args[0], PtrWord(&holder));
  EXPECT_EQ(bus_.References(5, FourCC("STR ")), 0);
  // A missing resource gives 0 without troubling the store, whose log stays at one message.
  EXPECT_EQ(Send(MSG_GET_STRING_RESOURCE, PtrWord(&holder), 6), 0);
  EXPECT_EQ(store.Log().size(), 1u);
  store.DeInit();
}

TEST_F(PlayViewTest, RedrawAllInvalidatesRendersAndResendsThePalette) {
  Run();
  Idle();  // the first frame clears the pending redraw
  EXPECT_FALSE(view_.RedrawPending());
  bus_.ClearLog();
  Send(MSG_REDRAW_ALL);
  EXPECT_TRUE(view_.RedrawPending());
  // The log keeps the order of sending, so this also fixes that the palette follows the render.
  // Entries 0 and 255 are left out, which gives 254 entries from 1.
  const auto ids = SentIds();
  EXPECT_EQ(ids, (std::vector<std::int32_t>{MSG_REDRAW_ALL, MSG_INVALIDATE_SCREEN, MSG_RENDER,
                                            MSG_SET_PALETTE_ENTRIES, MSG_HOST_SET_PALETTE}));
  ASSERT_FALSE(host_.Palettes().empty());
  EXPECT_EQ(host_.Palettes().back().first, 1);
  EXPECT_EQ(host_.Palettes().back().count, 254);
}

// The view adds nothing of its own: the five ids reach the service in the order sent, and its
// answer, 7, goes back to the sender.
TEST_F(PlayViewTest, LibraryRequestsGoToTheLibraryService) {
  for (std::int32_t id :
       {MSG_SCRIPT_FINISHED, MSG_LIBRARY_SWITCH, MSG_LIBRARY_OPEN, MSG_LIBRARY_CLOSE, MSG_LIBRARY_FILES_OPEN})
    EXPECT_EQ(Send(id, 1, 5), 7) << id;
  EXPECT_EQ(libs_.requests,
            (std::vector<std::int32_t>{MSG_SCRIPT_FINISHED, MSG_LIBRARY_SWITCH, MSG_LIBRARY_OPEN,
                                       MSG_LIBRARY_CLOSE, MSG_LIBRARY_FILES_OPEN}));
}

// A separate bus and view are used, so nothing the fixture has subscribed can affect the result.
TEST_F(PlayViewTest, SubscribesItsIdsAndTakesThemOffAgain) {
  testkit::FakeBus fresh;
  CPlayView other;
  other.Init(&fresh);
  // The first id, one in the middle and the last of the list.
  for (std::uint32_t id : {MSG_START, MSG_GET_POINTER_POS, MSG_PLAYVIEW_RESERVED, MSG_VIEW_ORIGIN_CHANGED})
    EXPECT_TRUE(fresh.IsSubscribed(&other, id)) << id;
  // The id just after MSG_PALETTE_FROM_TABLE must stay free, which catches a subscription that
  // runs one id too far.
  EXPECT_FALSE(fresh.IsSubscribed(&other, MSG_PALETTE_FROM_TABLE + 1));
  other.DeInit();
  EXPECT_FALSE(fresh.IsSubscribed(&other, MSG_START));
}

}  // namespace
