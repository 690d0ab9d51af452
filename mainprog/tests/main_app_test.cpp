// Start-up of the main program against a stand-in player library: finding
// the data settings file, binding the player, the checks and their messages,
// the display mode, MSG_START, the title, idle passes, quitting and the order
// of the end; and the single-instance lock.
#include "mainprog/main_app.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/msgids.h"
#include "mainprog/single_instance.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/terminal_text.h"
#include "player/tests/plugins/test_plugin.h"
#include "testkit/datalib_writer.h"
#include "testkit/player_resources.h"
#include "testkit/script_resources.h"
#include "testkit/sprite_pictures.h"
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
    plat::SetMessageBoxes(&boxes_);
    c_ = tmp_.Path() / "c";
    fs::create_directories(c_ / "WINDOWS");
    drives_.Map('C', c_);
    drives_.SetCurrent("C:\\");
    env_.program_path = c_ / "GAME" / "dabblix";
    env_.command_line = "";
    env_.drives = &drives_;
    env_.lock_folder = tmp_.Path() / "run";
    env_.free_memory = [this] { return free_memory_; };
    env_.free_disk = [this](const fs::path&) { return std::optional<std::uint64_t>(free_disk_); };
    env_.make_window = [this](int w, int h) -> std::unique_ptr<plat::Window> {
      auto win = std::make_unique<plat::HeadlessWindow>();
      win->SetModes({{w, h, 32}, {w, h, 24}, {w, h, 16}});
      window_ = win.get();
      return win;
    };
    env_.activate_on_start = true;
  }
  void TearDown() override {
    plat::SetMessageBoxes(nullptr);
    plat::SetCurrentDriveMap(nullptr);
  }
  // A data settings file in the product's folder, named on the command line
  // as a file of this machine.
  fs::path Book(const std::string& text) {
    const fs::path p = tmp_.WriteFile("product/book.ini", text);
    env_.command_line = p.string();
    return p;
  }
  // A start library of one table beside the data settings file, for the
  // real player.
  void PutStartLibrary() {
    testkit::DataLibSection start;
    start.Add(FourCC("DTAB"), 1, "x");
    tmp_.WriteFile("product/start.lib", testkit::WriteDataLibrary(start));
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& b : boxes_.Boxes()) t.push_back(b.text);
    return t;
  }
  std::vector<std::string> Journal() const { return ReadLines(journal_); }

  testkit::TempDir tmp_;
  fs::path c_;
  fs::path journal_ = tmp_.Path() / "journal.txt";
  testkit::ScopedEnv journal_env_{"FAKE_PLAYER_JOURNAL", journal_.c_str()};
  plat::DriveMap drives_;
  plat::HeadlessMessageBoxes boxes_;
  AppEnvironment env_;
  std::uint64_t free_memory_ = std::uint64_t{1} << 32;
  std::uint64_t free_disk_ = std::uint64_t{1} << 33;
  plat::HeadlessWindow* window_ = nullptr;
};

TEST_F(AppTest, StartsThePlayerRunsIdlePassesAndEndsInOrder) {
  testkit::ScopedEnv quit("FAKE_PLAYER_QUIT_AFTER", "3");
  Book(
      "[DLLs]\n0=C:\\ANYWHERE\\FakePlayer.dll\n[Common]\nWidth=320\nHeight=200\nDisplayMode=16\n"
      "WindowTitle=My book\n");
  {
    CMainApp app(env_);
    ASSERT_TRUE(app.InitInstance()) << ::testing::PrintToString(Texts());
    EXPECT_TRUE(boxes_.Boxes().empty());
    ASSERT_NE(window_, nullptr);
    EXPECT_EQ(window_->Title(), "My book");
    EXPECT_EQ(window_->CurrentMode(), (plat::DisplayMode{320, 200, 16}));
    EXPECT_EQ(app.Depth(), 16);
    EXPECT_EQ(&plat::CurrentDriveMap(), &drives_);
    // The book's folder got a drive; the data settings file is named on it.
    EXPECT_EQ(drives_.Resolve(app.Host().DataIniPath()), fs::path(env_.command_line));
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
  CMainApp app(env_);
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
    CMainApp app(env_);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.Depth(), c.depth) << (c.qx ? c.qx : "-") << " " << (c.book ? c.book : "-");
    EXPECT_EQ(window_->CurrentMode().bits_per_pixel, c.depth == 0 ? 32 : c.depth);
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
    boxes_.Clear();
    if (c.book.empty())
      env_.command_line.clear();
    else
      Book(c.book);
    free_memory_ = c.memory;
    free_disk_ = c.disk;
    testkit::ScopedEnv start("FAKE_PLAYER_START", c.message == 0 ? "0" : "1");
    CMainApp app(env_);
    EXPECT_FALSE(app.InitInstance()) << c.name;
    if (c.message == 0) {
      EXPECT_TRUE(boxes_.Boxes().empty()) << c.name;
    } else {
      // the product's own text, which a detail may follow
      ASSERT_EQ(Texts().size(), 1u) << c.name;
      EXPECT_EQ(Texts()[0].rfind(CHostSubscriber::MessageText(c.message), 0), 0u)
          << c.name << ": " << Texts()[0];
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
    boxes_.Clear();
    const fs::path book = Book(std::string("[DLLs]\n0=") + c.player + "\n");
    testkit::TraceCapture capture(plat::kTracePlugins);
    CMainApp app(env_);
    EXPECT_FALSE(app.InitInstance());
    // One message: the product's own text, and beside it which library the
    // data settings file names where, and why it was not bound. Nothing
    // else on stderr; the plug-in trace has it as well.
    const std::string name = std::string("\"") + c.player + "\"";
    ASSERT_EQ(Texts().size(), 1u);
    const std::string start = std::string(CHostSubscriber::MessageText(16)) + " -- the player library " +
                              name + " ([DLLs] 0 in " + book.string() + ") was not bound: ";
    EXPECT_EQ(Texts()[0].substr(0, start.size()), start);
    EXPECT_NE(Texts()[0].find(c.why, start.size()), std::string::npos) << Texts()[0];
    EXPECT_TRUE(capture.Of(0).empty()) << ::testing::PrintToString(capture.Of(0));
    EXPECT_TRUE(capture.Has(plat::kTracePlugins, {"player name=" + name, "result=failed", c.why}));
  }
}

TEST_F(AppTest, EnoughMemoryAndABigDiskPass) {
  Book("[DLLs]\n0=fakeplayer.dll\n[Common]\nMemory=3000\nSaveMin=4000000\nWidth=64\nHeight=48\n");
  free_memory_ = 3000u * 1024 + 1;
  free_disk_ = std::uint64_t{5} << 32;  // more than 4 GiB in kilobytes still compares right
  CMainApp app(env_);
  EXPECT_TRUE(app.InitInstance()) << ::testing::PrintToString(Texts());
}

TEST_F(AppTest, BadSettingsAndDataSayInOneLineWhatIsWrongWithWhichFile) {
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xFF);
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[DLLs]\r\n0=orvax.dll\r\n")) utf16 += std::string{c, '\0'};
  std::string utf16_bare;
  for (char c : std::string("[Common]\r\nWidth=64\r\n")) utf16_bare += std::string{c, '\0'};
  const std::string real = "[DLLs]\n0=orvax.dll\n[Common]\nWidth=64\nHeight=48\n";
  const std::string fake = "[DLLs]\n0=fakeplayer.dll\n[Common]\n";
  const std::string mode_text = CDisplaySurface::MessageText(11);
  testkit::DataLibSection lib;
  lib.Add(FourCC("DTAB"), 1, std::string(300, 'x'));
  const std::string cut_lib = testkit::WriteDataLibrary(lib).substr(0, 200);
  struct Case {
    const char* name;
    std::string book;
    std::string start_lib;  // empty: no start.lib
    std::string says;       // the message holds this
    bool names_book;        // and the data settings file's path
  };
  const Case cases[] = {
      {"empty", "", "", "is empty", true},
      {"binary", junk, "", "is not a text file", true},
      {"UTF-16", utf16, "", "UTF-16", true},
      {"UTF-16 without a mark", utf16_bare, "", "UTF-16", true},
      {"no section", "Width=64\nHeight=48\n", "", "no [section]", true},
      {"width 0", fake + "Width=0\n", "", "width of 0 ([Common] Width)", true},
      {"height below 0", fake + "Height=-5\n", "", "height of -5 ([Common] Height)", true},
      {"width and height too large", fake + "Width=100000\nHeight=100000\n", "", mode_text, false},
      {"width at the limit of an int", fake + "Width=2147483647\nHeight=2147483647\n", "", mode_text, false},
      {"no start library named", real, "", "section [Libs] has no key \"1\"", true},
      {"start library missing", real + "[Libs]\n1=start.lib\n", "", "start.lib", true},
      {"start library shorter than a header", real + "[Libs]\n1=start.lib\n", "NOT A LIB\n", "is damaged",
       true},
      {"start library without its marker", real + "[Libs]\n1=start.lib\n", std::string(4096, '\0'),
       "is damaged: it is not a data library", true},
      {"start library cut short", real + "[Libs]\n1=start.lib\n", cut_lib,
       "is damaged: it is shorter than its header says", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Clear();
    const fs::path book = Book(c.book);
    fs::remove(tmp_.Path() / "product" / "start.lib");
    if (!c.start_lib.empty()) tmp_.WriteFile("product/start.lib", c.start_lib);
    CMainApp app(env_);
    EXPECT_FALSE(app.InitInstance());
    ASSERT_EQ(boxes_.Boxes().size(), 1u) << ::testing::PrintToString(Texts());
    const std::string& text = boxes_.Boxes()[0].text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (c.names_book) {
      EXPECT_NE(text.find(book.string()), std::string::npos) << text;
    }
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

// A data settings file damaged in a name it gives: the start ends with one
// line on the terminal (a headless run shows its boxes there) that names the
// file, the key and what is wrong, with stray and control bytes escaped.
TEST_F(AppTest, ADamagedNameInTheDataSettingsFileIsOneLineOnTheTerminal) {
  PutStartLibrary();
  const auto book = [](const std::string& player, const std::string& plugin, const std::string& lib) {
    return "[DLLs]\r\n0=" + player + "\r\n1=" + plugin + "\r\n[Libs]\r\n1=" + lib +
           "\r\n[Common]\r\nWidth=64\r\nHeight=48\r\n";
  };
  const std::string cannot =
      "dabblix: Can't initialize the program. (Probable cause: \"ini\" file isn't present or "
      "\"dispatcher\" DLL isn't present) -- the player library ";
  const std::string failed = "Crayvonne initialization failed :: ";
  const struct {
    const char* what;
    std::string book;
    std::string line;  // up to the folders looked in, where there are some
  } cases[] = {
      {"player name, a control byte",
       book("orv\x01"
            "ax.dll",
            "testplug_good.dll", "start.lib"),
       cannot +
           "\"orv\\x01ax.dll\" ([DLLs] 0 in BOOK) was not bound: library not found: \"orv\\x01ax.dll\" (no "
           "orv\\x01ax.so or liborv\\x01ax.so in "},
      {"player name cut short", book("", "testplug_good.dll", "start.lib"),
       cannot + "\"\" ([DLLs] 0 in BOOK) was not bound: library not found: \"\" names no file"},
      {"plug-in name, a stray byte",
       book("orvax.dll",
            "testplug_go\xE9"
            "d.dll",
            "start.lib"),
       failed + "D:\\testplug_go\\xE9d.dll -- not loaded ([DLLs] 1 in book.ini): library not found: "
                "\"D:\\testplug_go\\xE9d.dll\" (no testplug_go\\xE9d.so or libtestplug_go\\xE9d.so in "},
      {"plug-in name cut short", book("orvax.dll", "testplug_go", "start.lib"),
       failed +
           "D:\\testplug_go -- not loaded ([DLLs] 1 in book.ini): library not found: \"D:\\testplug_go\" (no "
           "testplug_go.so or libtestplug_go.so in "},
      {"start library name, an escape", book("orvax.dll", "testplug_good.dll", "sta\x1b[2Jrt.lib"),
       "dabblix: The start library D:\\sta\\x1B[2Jrt.lib named in BOOK ([Libs] 1) is missing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.Clear();
    const fs::path path = Book(c.book);
    testkit::TraceCapture capture(0);
    {
      CMainApp app(env_);
      EXPECT_FALSE(app.InitInstance());
    }
    // what the terminal shows: each box as a line, each problem reported
    std::vector<std::string> lines;
    for (const auto& b : boxes_.Boxes())
      lines.push_back(plat::TerminalLine(b.caption) + ": " + plat::TerminalLine(b.text));
    for (const std::string& l : capture.Of(0)) lines.push_back(plat::TerminalLine(l));
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    std::string line = c.line;
    if (const auto at = line.find("BOOK"); at != std::string::npos) line.replace(at, 4, path.string());
    EXPECT_EQ(lines[0].substr(0, line.size()), line);
    if (line.back() == ' ')
      EXPECT_EQ(lines[0].back(), ')') << lines[0];
    else
      EXPECT_EQ(lines[0].size(), line.size()) << lines[0];
  }
}

// A gap in the plug-ins' numbers, or a value too short to name a library:
// the player loads up to it and the start goes on, with one line saying
// which plug-ins are left out.
TEST_F(AppTest, AGapInThePluginNumbersIsSaid) {
  PutStartLibrary();
  struct Case {
    const char* dlls;  // the [DLLs] lines after 0 and 1
    const char* line;  // what is said after the file's name; "" for nothing
  };
  const Case cases[] = {
      {"t=x.dll\r\n3=x.dll\r\n12=y.dll\r\n",
       " has no [DLLs] key \"2\": the plug-ins under the keys after it (3, 12) are not loaded."},
      {"2=\r\n3=x.dll\r\n",
       " has an empty [DLLs] key \"2\": the plug-ins under the keys after it (3) are not loaded."},
      {"2=x\r\n4=x.dll\r\n3=y.dll\r\n",
       " gives [DLLs] key \"2\" the value \"x\", too short for a library: the plug-ins under the keys after "
       "it (3, "
       "4) are not loaded."},
      {"2=\r\n", ""},                   // nothing after it
      {"2=x\r\n2=y.dll\r\n", ""},       // the first of a key twice counts, and nothing follows
      {"2=testplug_good.dll\r\n", ""},  // a library named twice is loaded once, without a word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dlls);
    const fs::path book = Book(std::string("[DLLs]\r\n0=orvax.dll\r\n1=testplug_good.dll\r\n") + c.dlls +
                               "[Libs]\r\n1=start.lib\r\n[Common]\r\nWidth=64\r\nHeight=48\r\n");
    testkit::TraceCapture capture(0);
    CMainApp app(env_);
    EXPECT_TRUE(app.InitInstance()) << ::testing::PrintToString(Texts());
    EXPECT_TRUE(Texts().empty()) << ::testing::PrintToString(Texts());
    const std::vector<std::string> said =
        *c.line ? std::vector<std::string>{"dabblix: The data settings file " + book.string() + c.line}
                : std::vector<std::string>{};
    EXPECT_EQ(capture.Of(0), said);
    // Whatever was loaded answers once.
    MessageBuf<1> count(testplug::kInitCount, 0);
    EXPECT_EQ(app.Host().Dispatcher()->Send(&count), 1);
  }
}

TEST_F(AppTest, TheRealPlayerStartsWithAPluginRunsAndQuits) {
  PutStartLibrary();
  Book(
      "[DLLs]\n0=orvax.dll\n1=testplug_good.dll\n[Libs]\n1=start.lib\n[Common]\nWidth=64\nHeight=48\nFPS="
      "50\n");
  CMainApp app(env_);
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
  EXPECT_TRUE(boxes_.Boxes().empty());
}

// A library with damaged resources, run by the real player with the sprite
// engine and the script plug-in: each damage is said once on the terminal,
// naming the resource and its library, and the run goes on.
TEST_F(AppTest, DamagedResourcesOfALibraryAreSaidOnceEach) {
  testkit::DataLibSection lib;
  // A run-length picture whose row count (1000) runs past its words, shown
  // by animation 40.
  std::string rle;
  for (std::uint32_t w : {1000u, 0u, 3u, 4u}) rle.append(reinterpret_cast<const char*>(&w), 4);
  lib.Add(FourCC("BMAP"), 100, testkit::BuildBmap(37, 4, 1, rle));
  lib.Add(FourCC("ANIM"), 40,
          testkit::WriteAnim({{4, 0, 0}}, 2, testkit::AnimStream().Sprite(100).Hold(2).Words()));
  // A score of five steps whose stream holds one.
  lib.Add(FourCC("ANIM"), 41, testkit::WriteAnim({{4, 0, 0}}, 5, testkit::AnimStream().Sprite(0).Words()));
  // Key events: key down names a script no library holds, key up a script
  // whose length runs past its bytes; the table of key characters is cut.
  lib.Add(FourCC("EVNT"), MSG_KEY_DOWN, testkit::WriteEventTable({}, {{77, 0}}));
  lib.Add(FourCC("EVNT"), MSG_KEY_UP, testkit::WriteEventTable({}, {{78, 0}}));
  std::string bad_table = testkit::WriteEventTable({}, {{77, 0}});
  testkit::PutU32(bad_table, 16, 1000);
  lib.Add(FourCC("EVNT"), MSG_KEY_CHAR, bad_table);
  std::string bad_script(20, '\0');
  testkit::PutU32(bad_script, 0, 100);
  lib.Add(FourCC("SCRP"), 78, bad_script);
  tmp_.WriteFile("product/start.lib", testkit::WriteDataLibrary(lib));
  Book(
      "[DLLs]\n0=orvax.dll\n1=tessel.dll\n2=script.dll\n[Libs]\n1=start.lib\n[Common]\nWidth=64\nHeight="
      "48\nFPS="
      "50\n");
  testkit::TraceCapture trace(0);
  plat::FakeClock clock(1000);
  plat::ScopedClock scoped_clock(clock);
  CMainApp app(env_);
  ASSERT_TRUE(app.InitInstance()) << ::testing::PrintToString(Texts());
  CDispatcher* bus = app.Host().Dispatcher();
  app.Run(3);
  for (int id : {40, 41}) {
    MessageBuf<4> start(MSG_ANIM_START, id, 0, 0, 0);
    EXPECT_EQ(bus->Send(&start), 1);
  }
  // Until both have ended.
  MessageBuf<3> running(MSG_ANIM_LIST, 0, 0, 0);
  for (int i = 0; i < 20 && bus->Send(&running) != 0; ++i) {
    clock.Advance(20);
    app.Run(1);
  }
  EXPECT_EQ(bus->Send(&running), 0);
  for (int i = 0; i < 2; ++i) {
    for (int id : {MSG_INPUT_KEY_DOWN, MSG_INPUT_KEY_UP, MSG_INPUT_CHAR}) {
      MessageBuf<2> key(id, 65, 0);
      bus->Send(&key);
    }
    app.Run(2);
  }
  MessageBuf<0> quit(MSG_QUIT_REQUEST);
  bus->Send(&quit);
  app.Run(10);
  EXPECT_EQ(trace.Of(0),
            (std::vector<std::string>{
                "script: its 1000 argument flags run past its 32 bytes (in EVNT resource 6 of library 1)",
                "tessel: its row table runs past its data (in BMAP resource 100 of library 1)",
                "orvax: its frame stream ends before its 5 steps (in ANIM resource 41 of library 1)",
                "script: it names script 77, which no open library holds (in EVNT resource 5 of library 1)",
                "script: its length 100 does not fit its 20 bytes (in SCRP resource 78 of library 1)",
            }));
}

TEST_F(AppTest, BetweenPassesItWaitsForThePlayersNextDueWork) {
  PutStartLibrary();
  // What a run ended during a save left behind goes at the start.
  const fs::path leftover = tmp_.WriteFile("c/Saves/.~SHOT.BMP.Ab12Cd", "half a picture");
  Book(
      "[DLLs]\n0=orvax.dll\n[Libs]\n1=start.lib\n[Common]\nWidth=64\nHeight=48\nFPS=50\n"
      "SaveDir=C:\\Saves\n");
  for (const bool wait : {true, false}) {
    SCOPED_TRACE(wait);
    env_.wait_for_due_work = wait;
    CMainApp app(env_);
    ASSERT_TRUE(app.InitInstance()) << ::testing::PrintToString(Texts());
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(app.Run(20), 0);
    EXPECT_EQ(app.IdlePasses(), 20);
    if (wait) {
      // Each pass is followed by a wait until the next frame, at most two
      // periods at 50 frames a second: with no movie or sound playing the
      // sub-tick is no work of its own.
      EXPECT_GE(window_->Waits(), 10);
      EXPECT_GE(window_->LastWait(), 1);
      EXPECT_LE(window_->LastWait(), 40);
    } else {
      EXPECT_EQ(window_->Waits(), 0);
    }
  }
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
  PutStartLibrary();
  Book("[DLLs]\n0=orvax.dll\n[Libs]\n1=start.lib\n[Common]\nSaveDir=C:\\Kids\\Saves\n");
  CMainApp app(env_);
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
  fs::create_directories(tmp_.Path() / "d" / "PROG");
  drives_.Map('D', tmp_.Path() / "d");
  drives_.Map('E', tmp_.Path() / "e");
  tmp_.WriteFile("d/Data/book.ini", "");
  tmp_.WriteFile("e/book.ini", "[Common]\nDataDriveName=X:\n");
  // The command line's rules (tested on their own) lead to a file that exists.
  CHostSubscriber tilde;
  tilde.SetEnvironment(&drives_, "D:\\PROG\\dabblix.exe", "~:\\Data\\book.ini");
  ASSERT_TRUE(tilde.FindDataSettingsFile());
  EXPECT_EQ(tilde.DataIniPath(), "D:\\Data\\book.ini");
  EXPECT_EQ(tilde.ProductIniPath(), "C:\\WINDOWS\\qx.ini");
  EXPECT_TRUE(boxes_.Boxes().empty());
  // An unmapped data drive stands for the data settings file's folder.
  CHostSubscriber e;
  e.SetEnvironment(&drives_, "D:\\PROG\\dabblix.exe", "E:\\book.ini");
  ASSERT_TRUE(e.FindDataSettingsFile());
  EXPECT_EQ(e.DataRoot(), "X:\\");
  EXPECT_EQ(drives_.Root('X'), tmp_.Path() / "e");

  // Without a command line: "book.ini" in the product disc's folder, asked
  // for until it is there or the user cancels.
  std::ofstream(c_ / "WINDOWS" / "qx.ini") << "[CRAYVONNE]\nProductCDPath=F:\n";
  CHostSubscriber disc;
  disc.SetEnvironment(&drives_, "D:\\PROG\\dabblix.exe", "");
  boxes_.PushAnswer(plat::IDRETRY);
  boxes_.PushAnswer(plat::IDRETRY);
  boxes_.PushAnswer(plat::IDCANCEL);
  EXPECT_FALSE(disc.FindDataSettingsFile());
  // The product's text, and the file it looks for.
  EXPECT_EQ(Texts(), std::vector<std::string>(
                         3, std::string(CHostSubscriber::MessageText(44)) + " (looked for F:\\book.ini)"));
  EXPECT_EQ(boxes_.Boxes()[0].style, plat::MB_RETRYCANCEL);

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
  } insert(drives_, tmp_.Path() / "f");
  plat::SetMessageBoxes(&insert);
  ASSERT_TRUE(disc.FindDataSettingsFile());
  EXPECT_EQ(insert.shown, 2);
  EXPECT_EQ(disc.DataIniPath(), "F:\\book.ini");
}

TEST_F(AppTest, AMissingDataSettingsFileIsNamedAsTheUserGaveIt) {
  fs::create_directories(tmp_.Path() / "folder.ini");
  const fs::path fifo = tmp_.Path() / "fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path given;
    std::string says;
  } cases[] = {
      {tmp_.Path() / "gone" / "book.ini", (tmp_.Path() / "gone" / "book.ini").string() + " is missing"},
      {tmp_.Path() / "folder.ini", (tmp_.Path() / "folder.ini").string() + " is a folder"},
      {fifo, fifo.string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    boxes_.Clear();
    boxes_.PushAnswer(plat::IDCANCEL);
    CHostSubscriber host;
    host.SetEnvironment(&drives_, "D:\\PROG\\dabblix.exe", c.given.string());
    EXPECT_FALSE(host.FindDataSettingsFile());
    EXPECT_EQ(Texts(),
              std::vector<std::string>{std::string(CHostSubscriber::MessageText(44)) + " (" + c.says + ")"});
  }
}

TEST_F(AppTest, ASecondStartBringsTheFirstToTheFront) {
  Book("[DLLs]\n0=fakeplayer.dll\n[Common]\nWidth=64\nHeight=48\n");
  CMainApp first(env_);
  ASSERT_TRUE(first.InitInstance());
  first.Run(1);  // the activation of the start
  first.DispatchMessage({plat::WM_ACTIVATEAPP, 0, 0});
  ASSERT_TRUE(first.Frame()->Minimized());
  {
    CMainApp second(env_);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(second.InitInstance());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(second.Frame(), nullptr);
    // It says why it ends, in one line.
    EXPECT_NE(said.find("another copy is already running"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  EXPECT_TRUE(boxes_.Boxes().empty());
  // The running copy hears of it on its own (no polling of the socket):
  // the next pass brings it to the front.
  for (int i = 0; i < 500 && first.Frame()->Minimized(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    first.Run(1);
  }
  EXPECT_FALSE(first.Frame()->Minimized());
  EXPECT_EQ(window_->ShowCommand(), plat::SW_SHOWMAXIMIZED);
}

TEST(InstanceLock, OneHolderAtATime) {
  testkit::TempDir tmp;
  {
    CInstanceLock a;
    ASSERT_TRUE(a.Acquire(tmp.Path(), "x"));
    EXPECT_FALSE(a.RaiseRequested());
    bool woken = false;
    std::mutex m;
    std::condition_variable cv;
    a.SetWaker([&] {
      const std::lock_guard<std::mutex> lock(m);
      woken = true;
      cv.notify_all();
    });
    CInstanceLock b;
    EXPECT_FALSE(b.Acquire(tmp.Path(), "x"));
    // The watching thread accepts the later start and calls the waker.
    {
      std::unique_lock<std::mutex> lock(m);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return woken; }));
    }
    a.SetWaker(nullptr);
    EXPECT_TRUE(a.RaiseRequested());
    EXPECT_FALSE(a.RaiseRequested());
    CInstanceLock other;
    EXPECT_TRUE(other.Acquire(tmp.Path(), "y"));
  }
  CInstanceLock again;
  EXPECT_TRUE(again.Acquire(tmp.Path(), "x"));
}

}  // namespace
