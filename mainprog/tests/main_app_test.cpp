// Start-up of the main program against a stand-in player library: finding
// the data settings file, binding the player, the checks and their messages,
// the display mode, MSG_START, the title, idle passes, quitting and the order
// of the end; and the single-instance lock.
#include "mainprog/main_app.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "mainprog/single_instance.h"
#include "platform/msgbox.h"
#include "player/tests/plugins/test_plugin.h"
#include "testkit/datalib_writer.h"
#include "testkit/tempdir.h"
#include "testkit/trace_capture.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMessageBoxes(&boxes);
    c_ = tmp.path() / "c";
    fs::create_directories(c_ / "WINDOWS");
    drives.Map('C', c_);
    drives.SetCurrent("C:\\");
    env.programPath = c_ / "GAME" / "dabblix";
    env.commandLine = "";
    env.drives = &drives;
    env.lockFolder = tmp.path() / "run";
    env.freeMemory = [this] { return freeMemory; };
    env.freeDisk = [this](const fs::path&) { return std::optional<std::uint64_t>(freeDisk); };
    env.makeWindow = [this](int w, int h) -> std::unique_ptr<plat::Window> {
      auto win = std::make_unique<plat::HeadlessWindow>();
      win->SetModes({{w, h, 32}, {w, h, 24}, {w, h, 16}});
      window = win.get();
      return win;
    };
    env.activateOnStart = true;
  }
  void TearDown() override {
    plat::SetMessageBoxes(nullptr);
    plat::SetCurrentDriveMap(nullptr);
  }
  // A data settings file in the product's folder, named on the command line
  // as a file of this machine.
  fs::path Book(const std::string& text) {
    const fs::path p = tmp.WriteFile("product/book.ini", text);
    env.commandLine = p.string();
    return p;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& b : boxes.Boxes()) t.push_back(b.text);
    return t;
  }
  std::vector<std::string> Journal() const { return ReadLines(journal); }

  testkit::TempDir tmp;
  fs::path c_;
  fs::path journal = tmp.path() / "journal.txt";
  testkit::ScopedEnv journalEnv{"FAKE_PLAYER_JOURNAL", journal.c_str()};
  plat::DriveMap drives;
  plat::HeadlessMessageBoxes boxes;
  AppEnvironment env;
  std::uint64_t freeMemory = std::uint64_t{1} << 32;
  std::uint64_t freeDisk = std::uint64_t{1} << 33;
  plat::HeadlessWindow* window = nullptr;
};

TEST_F(AppTest, StartsThePlayerRunsIdlePassesAndEndsInOrder) {
  testkit::ScopedEnv quit("FAKE_PLAYER_QUIT_AFTER", "3");
  Book(
      "[DLLs]\n0=C:\\ANYWHERE\\FakePlayer.dll\n[Common]\nWidth=320\nHeight=200\nDisplayMode=16\n"
      "WindowTitle=My book\n");
  {
    CMainApp app(env);
    ASSERT_TRUE(app.InitInstance()) << ::testing::PrintToString(Texts());
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Title(), "My book");
    EXPECT_EQ(window->CurrentMode(), (plat::DisplayMode{320, 200, 16}));
    EXPECT_EQ(app.Depth(), 16);
    EXPECT_EQ(&plat::CurrentDriveMap(), &drives);
    // The book's folder got a drive; the data settings file is named on it.
    EXPECT_EQ(drives.Resolve(app.Host().DataIniPath()), fs::path(env.commandLine));
    EXPECT_EQ(app.Run(100), 0);
    EXPECT_EQ(app.Frame(), nullptr);  // the player's quit closed the window
    EXPECT_LT(app.IdlePasses(), 10);
  }
  EXPECT_EQ(Journal(), (std::vector<std::string>{"init", "start 320 200 16 screen 320", "resume", "redraw",
                                                 "quit", "deinit host-answers 0"}));
}

TEST_F(AppTest, WhatAnIdlePassSavedIsInItsFileWhenThePassEnds) {
  testkit::ScopedEnv save("FAKE_PLAYER_SAVE", "Progress.dat");
  fs::create_directories(c_ / "Saves");
  Book("[DLLs]\n0=C:\\ANYWHERE\\FakePlayer.dll\n[Common]\nSaveDir=C:\\Saves\n");
  CMainApp app(env);
  ASSERT_TRUE(app.InitInstance()) << ::testing::PrintToString(Texts());
  auto saved = [&] {
    std::ifstream in(c_ / "Saves" / "Progress.dat", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  app.Run(1);  // the activation, then one pass
  EXPECT_EQ(saved(), "pass 1");
  app.Run(1);
  EXPECT_EQ(saved(), "pass 2");
  EXPECT_EQ(app.Host().SavedWork().PendingFiles(), 0u);
}

TEST_F(AppTest, ColourDepthComesFromQxIniFirst) {
  struct Case {
    const char* qx;
    const char* book;
    std::int32_t depth;
  };
  const Case cases[] = {{nullptr, nullptr, 32}, {"0", "24", 24},    {"16", "32", 16},   {"", "24", 24},
                        {"8", "32", 0},         {nullptr, "15", 0}, {"24", nullptr, 24}};
  for (const Case& c : cases) {
    std::ofstream(c_ / "WINDOWS" / "qx.ini")
        << (c.qx ? std::string("[CRAYVONNE]\nDisplayMode=") + c.qx + "\n" : std::string());
    Book(std::string("[DLLs]\n0=fakeplayer.dll\n[Common]\nWidth=64\nHeight=48\n") +
         (c.book ? std::string("DisplayMode=") + c.book + "\n" : ""));
    CMainApp app(env);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.Depth(), c.depth) << (c.qx ? c.qx : "-") << " " << (c.book ? c.book : "-");
    EXPECT_EQ(window->CurrentMode().bitsPerPixel, c.depth == 0 ? 32 : c.depth);
  }
}

TEST_F(AppTest, FailuresShowTheirMessageAndEnd) {
  struct Case {
    const char* name;
    std::string book;  // empty: no command line
    std::uint64_t memory;
    std::uint64_t disk;
    int message;  // 0: ends without a message
  };
  const std::string good = "[DLLs]\n0=fakeplayer.dll\n";
  const Case cases[] = {
      {"no ProductCDPath", "", 1ull << 32, 1ull << 33, 43},
      {"player missing", "[DLLs]\n0=nosuchplayer.dll\n", 1ull << 32, 1ull << 33, 16},
      {"no GetAP", "[DLLs]\n0=fakeplayer_nogetap.dll\n", 1ull << 32, 1ull << 33, 16},
      {"player refuses", "[DLLs]\n0=fakeplayer_refuse.dll\n", 1ull << 32, 1ull << 33, 16},
      {"memory", good + "[Common]\nMemory=3000\n", 2u << 20, 1ull << 33, 3},
      {"memory exactly", good + "[Common]\nMemory=3000\n", 3000u * 1024, 1ull << 33, 3},
      {"disk", good + "[Common]\nSaveMin=5000\n", 1ull << 32, 4000u * 1024, 9},
      {"player's start fails", good, 1ull << 32, 1ull << 33, 0},
  };
  for (const Case& c : cases) {
    boxes.Clear();
    if (c.book.empty())
      env.commandLine.clear();
    else
      Book(c.book);
    freeMemory = c.memory;
    freeDisk = c.disk;
    testkit::ScopedEnv start("FAKE_PLAYER_START", c.message == 0 ? "0" : "1");
    CMainApp app(env);
    EXPECT_FALSE(app.InitInstance()) << c.name;
    if (c.message == 0) {
      EXPECT_TRUE(boxes.Boxes().empty()) << c.name;
    } else {
      EXPECT_EQ(Texts(), std::vector<std::string>{CHostSubscriber::MessageText(c.message)}) << c.name;
    }
  }
}

TEST_F(AppTest, APlayerThatCannotBeBoundSaysWhy) {
  const struct {
    const char* player;
    const char* why;
  } cases[] = {
      {"nosuchplayer.dll", "library not found"},
      {"fakeplayer_nogetap.dll", "does not export GetAP"},
      {"fakeplayer_refuse.dll", "its InitSubscriber refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.player);
    boxes.Clear();
    Book(std::string("[DLLs]\n0=") + c.player + "\n");
    testkit::TraceCapture capture(plat::kTracePlugins);
    CMainApp app(env);
    EXPECT_FALSE(app.InitInstance());
    // The product's own message is unchanged; the reason goes to stderr and
    // the plug-in trace.
    EXPECT_EQ(Texts(), std::vector<std::string>{CHostSubscriber::MessageText(16)});
    const std::string name = std::string("\"") + c.player + "\"";
    ASSERT_EQ(capture.Of(0).size(), 1u);
    EXPECT_NE(capture.Of(0)[0].find("player library " + name + " not bound: "), std::string::npos);
    EXPECT_NE(capture.Of(0)[0].find(c.why), std::string::npos) << capture.Of(0)[0];
    EXPECT_TRUE(capture.Has(plat::kTracePlugins, {"player name=" + name, "result=failed", c.why}));
  }
}

TEST_F(AppTest, EnoughMemoryAndABigDiskPass) {
  Book("[DLLs]\n0=fakeplayer.dll\n[Common]\nMemory=3000\nSaveMin=4000000\nWidth=64\nHeight=48\n");
  freeMemory = 3000u * 1024 + 1;
  freeDisk = std::uint64_t{5} << 32;  // more than 4 GiB in kilobytes still compares right
  CMainApp app(env);
  EXPECT_TRUE(app.InitInstance()) << ::testing::PrintToString(Texts());
}

TEST_F(AppTest, ABrokenDataSettingsFileReadsAsDefaultsAndEndsQuietly) {
  // Bytes of no settings file at all: every key takes its default. The
  // player is the real one, the screen 640 x 480 at 32 bits, and as no
  // library is named the player's start fails: the program ends without a
  // message.
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xFF);
  Book(junk);
  CMainApp app(env);
  EXPECT_FALSE(app.InitInstance());
  EXPECT_NE(app.Host().Dispatcher(), nullptr);  // the player was bound
  EXPECT_TRUE(Journal().empty());               // and it was not the stand-in
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->CurrentMode(), (plat::DisplayMode{640, 480, 32}));
  EXPECT_TRUE(boxes.Boxes().empty()) << ::testing::PrintToString(Texts());
}

TEST_F(AppTest, TheRealPlayerStartsWithAPluginRunsAndQuits) {
  testkit::DataLibSection start;
  start.Add(FourCC("DTAB"), 1, "x");
  tmp.WriteFile("product/start.lib", testkit::WriteDataLibrary(start));
  Book(
      "[DLLs]\n0=orvax.dll\n1=testplug_good.dll\n[Libs]\n1=start.lib\n[Common]\nWidth=64\nHeight=48\nFPS="
      "50\n");
  CMainApp app(env);
  ASSERT_TRUE(app.InitInstance()) << ::testing::PrintToString(Texts());
  CDispatcher* bus = app.Host().Dispatcher();
  MessageBuf<1> echo(testplug::kEcho, 41);
  EXPECT_EQ(bus->Send(&echo), 42);  // the plug-in the player loaded
  EXPECT_EQ(app.Run(3), 0);
  EXPECT_GT(app.IdlePasses(), 0);
  ASSERT_NE(app.Frame(), nullptr);
  MessageBuf<0> quit(MSG_QUIT_REQUEST);
  bus->Send(&quit);
  app.Run(10);
  EXPECT_EQ(app.Frame(), nullptr);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// Script string 5 holds a file name, as the script plug-in would answer it.
class NameString final : public CSubscriber {
 public:
  const char* GetName() override { return "NameString"; }
  bool Init(CDispatcher*) override { return true; }
  int HandleMessage(MessageRecord* m, MsgWord* result) override {
    if (m->IntArg(0) != 5) return 0;
    *result = m->id == MSG_STRING_LENGTH ? static_cast<MsgWord>(name.size()) : PtrWord(name.data());
    return 1;
  }
  std::u16string name = u"Work.dat";
};

TEST_F(AppTest, TheRealPlayersCheckedWritesAndReadsReachTheSaveDirectory) {
  testkit::DataLibSection start;
  start.Add(FourCC("DTAB"), 1, "x");
  tmp.WriteFile("product/start.lib", testkit::WriteDataLibrary(start));
  Book("[DLLs]\n0=orvax.dll\n[Libs]\n1=start.lib\n[Common]\nSaveDir=C:\\Kids\\Saves\n");
  CMainApp app(env);
  ASSERT_TRUE(app.InitInstance()) << ::testing::PrintToString(Texts());
  EXPECT_TRUE(fs::is_directory(c_ / "Kids" / "Saves"));  // made by the player's start
  CDispatcher* bus = app.Host().Dispatcher();
  NameString strings;
  bus->Subscribe(&strings, MSG_STRING_CHARS, MSG_STRING_CHARS);
  bus->Subscribe(&strings, MSG_STRING_LENGTH, MSG_STRING_LENGTH);
  std::string text = "drawing";
  MessageBuf<4> write(MSG_WRITE_DATA_CHECKED, 5, PtrWord(text.data()), 0, 7);
  EXPECT_EQ(bus->Send(&write), 1);
  app.Run(1);
  std::ifstream in(c_ / "Kids" / "Saves" / "Work.dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "drawing");
  std::string back(7, '\0');
  MessageBuf<4> read(MSG_READ_DATA_CHECKED, 5, PtrWord(back.data()), 0, 7);
  EXPECT_EQ(bus->Send(&read), 1);
  EXPECT_EQ(back, "drawing");
  MessageBuf<4> past(MSG_READ_DATA_CHECKED, 5, PtrWord(back.data()), 4, 7);
  EXPECT_EQ(bus->Send(&past), 0);  // only 3 bytes are there
  bus->UnsubscribeAll(&strings);
}

TEST_F(AppTest, CommandLinesAndTheProductDisc) {
  fs::create_directories(tmp.path() / "d" / "PROG");
  drives.Map('D', tmp.path() / "d");
  drives.Map('E', tmp.path() / "e");
  tmp.WriteFile("d/Data/book.ini", "");
  tmp.WriteFile("e/book.ini", "[Common]\nDataDriveName=X:\n");
  // The command line's rules (tested on their own) lead to a file that exists.
  CHostSubscriber tilde;
  tilde.SetEnvironment(&drives, "D:\\PROG\\dabblix.exe", "~:\\Data\\book.ini");
  ASSERT_TRUE(tilde.FindDataSettingsFile());
  EXPECT_EQ(tilde.DataIniPath(), "D:\\Data\\book.ini");
  EXPECT_EQ(tilde.ProductIniPath(), "C:\\WINDOWS\\qx.ini");
  EXPECT_TRUE(boxes.Boxes().empty());
  // An unmapped data drive stands for the data settings file's folder.
  CHostSubscriber e;
  e.SetEnvironment(&drives, "D:\\PROG\\dabblix.exe", "E:\\book.ini");
  ASSERT_TRUE(e.FindDataSettingsFile());
  EXPECT_EQ(e.DataRoot(), "X:\\");
  EXPECT_EQ(drives.Root('X'), tmp.path() / "e");

  // Without a command line: "book.ini" in the product disc's folder, asked
  // for until it is there or the user cancels.
  std::ofstream(c_ / "WINDOWS" / "qx.ini") << "[CRAYVONNE]\nProductCDPath=F:\n";
  CHostSubscriber disc;
  disc.SetEnvironment(&drives, "D:\\PROG\\dabblix.exe", "");
  boxes.PushAnswer(plat::IDRETRY);
  boxes.PushAnswer(plat::IDRETRY);
  boxes.PushAnswer(plat::IDCANCEL);
  EXPECT_FALSE(disc.FindDataSettingsFile());
  EXPECT_EQ(Texts(), std::vector<std::string>(3, CHostSubscriber::MessageText(44)));
  EXPECT_EQ(boxes.Boxes()[0].style, plat::MB_RETRYCANCEL);

  // The disc arrives while the box is up: Retry finds it.
  class InsertDisc final : public plat::MessageBoxService {
   public:
    InsertDisc(plat::DriveMap& d, fs::path f) : drives_(d), folder_(std::move(f)) {}
    int Show(std::string_view, std::string_view, unsigned) override {
      ++shown;
      if (shown == 2) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "BOOK.INI") << "";
        drives_.Map('F', folder_);
      }
      return plat::IDRETRY;
    }
    int shown = 0;

   private:
    plat::DriveMap& drives_;
    fs::path folder_;
  } insert(drives, tmp.path() / "f");
  plat::SetMessageBoxes(&insert);
  ASSERT_TRUE(disc.FindDataSettingsFile());
  EXPECT_EQ(insert.shown, 2);
  EXPECT_EQ(disc.DataIniPath(), "F:\\book.ini");
}

TEST_F(AppTest, ASecondStartBringsTheFirstToTheFront) {
  Book("[DLLs]\n0=fakeplayer.dll\n[Common]\nWidth=64\nHeight=48\n");
  CMainApp first(env);
  ASSERT_TRUE(first.InitInstance());
  first.Run(1);  // the activation of the start
  first.DispatchMessage({plat::WM_ACTIVATEAPP, 0, 0});
  ASSERT_TRUE(first.Frame()->Minimized());
  {
    CMainApp second(env);
    EXPECT_FALSE(second.InitInstance());
    EXPECT_EQ(second.Frame(), nullptr);
  }
  EXPECT_TRUE(boxes.Boxes().empty());
  first.Run(1);
  EXPECT_FALSE(first.Frame()->Minimized());
  EXPECT_EQ(window->ShowCommand(), plat::SW_SHOWMAXIMIZED);
}

TEST(InstanceLock, OneHolderAtATime) {
  testkit::TempDir tmp;
  {
    CInstanceLock a;
    ASSERT_TRUE(a.Acquire(tmp.path(), "x"));
    EXPECT_FALSE(a.RaiseRequested());
    CInstanceLock b;
    EXPECT_FALSE(b.Acquire(tmp.path(), "x"));
    EXPECT_TRUE(a.RaiseRequested());
    EXPECT_FALSE(a.RaiseRequested());
    CInstanceLock other;
    EXPECT_TRUE(other.Acquire(tmp.path(), "y"));
  }
  CInstanceLock again;
  EXPECT_TRUE(again.Acquire(tmp.path(), "x"));
}

}  // namespace
