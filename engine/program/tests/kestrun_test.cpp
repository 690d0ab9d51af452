// The engine program end to end: a program made from the engine's own
// registration tables, run by kestrun in a process of its own.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/runtime/registration.h"
#include "testkit/engine_program.h"
#include "testkit/engine_run.h"
#include "testkit/globe_files.h"
#include "testkit/lzh2_writer.h"
#include "testkit/lzh3_writer.h"
#include "testkit/midi_files.h"
#include "testkit/qxrf_fonts.h"
#include "testkit/sound_files.h"
#include "testkit/tempdir.h"

namespace {

// Whether the process has a handler for the signal (the caught set of
// /proc/<pid>/status).
bool Catches(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    return ((caught >> (signal - 1)) & 1) != 0;
  }
  return false;
}

class KestrunTest : public ::testing::Test {
 protected:
  // Writes the program into a folder of its own and runs kestrun on it;
  // answers the exit code.
  // Without a desktop (no window: the run ends when no player is left), or
  // with `environment` choosing one (SDL's dummy video driver gives a window
  // that shows nothing).
  int run(const testkit::Script& code, const std::string& environment = "") {
    return runProgram(writeProgram(code), environment);
  }
  int runProgram(const std::filesystem::path& program, const std::string& environment = "") {
    return runArgs("'" + program.string() + "'", environment);
  }
  // Runs kestrun with these (quoted) arguments from the folder `cwd` (empty:
  // the test's own); standard output goes to the file "stdout".
  int runArgs(const std::string& args, const std::string& environment = "",
              const std::filesystem::path& cwd = {}, int seconds = 120) {
    const std::string command = (cwd.empty() ? std::string() : "cd '" + cwd.string() + "' && ") +
                                "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + environment +
                                " XDG_DATA_HOME='" + (dir_.Path() / "data").string() + "' timeout " +
                                std::to_string(seconds) + " '" + KESTRUN_PATH + "' " + args + " >'" +
                                (dir_.Path() / "stdout").string() + "' 2>'" +
                                (dir_.Path() / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Writes the program into the folder "game"; answers its START.ZUL.
  std::filesystem::path writeProgram(const testkit::Script& code) { return writeProgram(code, program_); }
  std::filesystem::path writeProgram(const testkit::Script& code, const testkit::EngineProgram& program) {
    const std::filesystem::path game = dir_.Path() / "game";
    std::filesystem::create_directories(game);
    const testkit::ProgramWriter& w = program.Writer();
    std::ofstream(game / "START.inf", std::ios::binary) << w.StartupFile();
    std::ofstream(game / "START.dna", std::ios::binary) << w.NameFile();
    std::ofstream(game / "START.PAC", std::ios::binary) << testkit::CodeFileBytes(w.stamp, code.Bytes());
    std::ofstream(game / "START.ZUL") << "the program's source\n";
    return game / "START.ZUL";
  }
  std::string output() const {
    std::ifstream in(dir_.Path() / "stdout");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string errors() const {
    std::ifstream in(dir_.Path() / "stderr");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // What the main log holds after the run.
  std::string log() const {
    std::ifstream in(dir_.Path() / "data" / "kestrun" / "drive_c" / "zul.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Starts kestrun on the program (by default with SDL's dummy video
  // driver), sends it `signal` once it catches that signal and `ready` holds
  // (up to `settle`), and waits up to `bound` for it to end. Answers its exit
  // code, 128 + the signal that killed it, or -1 when it still ran (it is
  // then killed).
  int runUntilSignalled(const std::filesystem::path& start, int signal, std::chrono::milliseconds settle,
                        std::chrono::milliseconds bound,
                        const std::vector<std::string>& environment = {"SDL_VIDEODRIVER=dummy"},
                        const std::function<bool()>& ready = {}) {
    // everything the child needs is made before the fork
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SDL_VIDEODRIVER" &&
          name != "XDG_DATA_HOME")
        env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    env.push_back("XDG_DATA_HOME=" + (dir_.Path() / "data").string());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = KESTRUN_PATH;
    std::string program = start.string();
    char* argv[] = {path.data(), program.data(), nullptr};
    const std::string errPath = (dir_.Path() / "stderr").string();
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open("/dev/null", O_WRONLY);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) dup2(out, 1);
      if (err >= 0) dup2(err, 2);
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    if (pid < 0) return -2;
    // a signal sent before the program catches it would simply kill the
    // process: wait until /proc shows it caught
    const auto until = std::chrono::steady_clock::now() + settle;
    while (!(Catches(pid, signal) && (!ready || ready())) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) return -2;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -2;
  }

  testkit::TempDir dir_;
  testkit::EngineProgram program_{Registration_Groups()};
};

TEST_F(KestrunTest, RunsAProgramToItsEndQuitsAndFailsWith39) {
  EXPECT_EQ(run(testkit::Script(program_)), 0) << log();  // no code: no player is left
  EXPECT_EQ(run(testkit::Script(program_).Cmd("Players_This").Cmd("Script_Quit")), 0);
  EXPECT_EQ(run(testkit::Script(program_).Name("nowhere").Cmd("Script_Quit")), 39);
  EXPECT_NE(log().find("script runtime: nameResolvesToNothing"), std::string::npos) << log();
  EXPECT_EQ(run(testkit::Script(program_).Cmd("Bitmap_colorAt")), 39);  // not built yet
  EXPECT_EQ(run(testkit::Script(program_).Cmd("Blocks_Return")), 39);
  EXPECT_NE(log().find("Error: No procedure to return from in"), std::string::npos) << log();
}

// With a window the run goes on frame by frame (each drawn through the
// display) until the program quits; it neither hangs nor fails.
TEST_F(KestrunTest, RunsWithAWindowUntilTheProgramQuits) {
  const testkit::Script code =
      testkit::Script(program_).Cmd("Blocks_WaitFrame").Cmd("Blocks_WaitFrame").Cmd("Script_Quit");
  EXPECT_EQ(run(code, "SDL_VIDEODRIVER=dummy"), 0) << log() << errors();
}

// Quitting lets the rest of the turn run until it waits; the next frame
// does not come. A program that makes no display ends when its player does,
// with a window or without.
TEST_F(KestrunTest, QuitFinishesTheTurnAndAProgramWithoutADisplayEnds) {
  const auto logged = [this](int n) { return log().find(std::to_string(n) + " \n") != std::string::npos; };
  const auto note = [this](int n) {
    return testkit::Script(program_).Cmd("Number_Literal32").Int32(n).Cmd("Describe_ToMainLog");
  };
  for (const char* environment : {"", "SDL_VIDEODRIVER=dummy"}) {
    SCOPED_TRACE(environment);
    testkit::Script code = note(70001);
    code.Cmd("Script_Quit").Append(note(70002)).Cmd("Blocks_WaitFrame").Append(note(70003));
    EXPECT_EQ(run(code, environment), 0) << log() << errors();
    EXPECT_TRUE(logged(70001) && logged(70002)) << log();
    EXPECT_FALSE(logged(70003)) << log();
    EXPECT_EQ(run(note(70004), environment), 0) << log() << errors();
    EXPECT_TRUE(logged(70004)) << log();
  }
}

// Two players start-and-wait for one player: the second start stops the
// running player first, which lets both waiters go on (the second at once,
// the first at its next turn). The script then lets the player go and stops
// both waiters, which no longer reach it. A player that starts itself starts
// afresh in its next turn.
TEST_F(KestrunTest, WaitersOfOnePlayerGoOnAndAPlayerRestartsItself) {
  testkit::EngineProgram program(Registration_Groups(),
                                 testkit::Parents({testkit::ContextClassParents(), testkit::CoreItemParents(),
                                                   testkit::ValueClassParents()}));
  const auto mark = [](testkit::Script& c, std::int32_t n) -> testkit::Script& {
    return c.Cmd("Number_Literal32").Int32(n).Cmd("Describe_ToMainLog");
  };
  testkit::Script played(program);
  mark(played, 71010).Cmd("Blocks_WaitFrame");
  mark(played, 71011);
  testkit::Script main(program);
  main.Cmd("Blocks_PushBlockScript").Block(played).Cmd("ScriptPlayers_New");
  main.Cmd("Vars_Bind").Id(program.Name("p"));
  for (const char* name : {"w1", "w2"})
    main.Cmd("Number_Literal32").Int32(0).Cmd("Vars_Bind").Id(program.Name(name));
  for (const auto& [name, n] : {std::pair{"w1", 71001}, std::pair{"w2", 71002}}) {
    testkit::Script waiter(program);
    waiter.Name(name).Cmd("Players_This").Cmd("Items_Put");
    waiter.Name("p").Cmd("Players_StartAndWait");
    main.Cmd("Blocks_StartBlock").Block(mark(waiter, n));
  }
  main.Cmd("Blocks_WaitFrame").Cmd("Blocks_WaitFrame").Cmd("Blocks_WaitFrame");
  main.Name("p").Cmd("Number_Literal32").Int32(0).Cmd("Items_Put");
  main.Name("w1").Cmd("Players_Stop").Name("w2").Cmd("Players_Stop");
  mark(main, 71003);
  // a player that starts itself, and one that quits a few frames later
  testkit::Script again(program);
  mark(again, 71020).Cmd("Blocks_WaitFrame");
  mark(again, 71021).Cmd("Players_This").Cmd("Players_Start");
  mark(again, 71099);
  testkit::Script quit(program);
  for (int i = 0; i < 6; ++i) quit.Cmd("Blocks_WaitFrame");
  main.Cmd("Blocks_StartBlock").Block(quit.Cmd("Script_Quit"));
  main.Cmd("Blocks_StartBlock").Block(again);
  EXPECT_EQ(runProgram(writeProgram(main, program)), 0) << log() << errors();
  const std::string text = "\n" + log();
  std::size_t at = 0;
  for (const char* n : {"71002 ", "71010 ", "71001 ", "71011 ", "71003 ", "71020 ", "71021 ", "71020 "}) {
    const std::size_t found = text.find(std::string("\n") + n + "\n", at);
    ASSERT_NE(found, std::string::npos) << n << " after " << at << "\n" << text;
    at = found + 1;
  }
  EXPECT_EQ(text.find("71099"), std::string::npos) << text;
  EXPECT_EQ(errors().find("Sanitizer"), std::string::npos) << errors();
  EXPECT_EQ(errors().find("runtime error"), std::string::npos) << errors();
}

// A run with a window and a player that keeps waiting goes on until it is
// told to stop: `kill -TERM` and Ctrl+C end it as closing the window does.
TEST_F(KestrunTest, TerminationAndInterruptEndARunWithAWindow) {
  testkit::Script forever(program_);
  forever.Cmd("Wait_Forever");
  const std::filesystem::path start = writeProgram(forever);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const int code = runUntilSignalled(start, signal, std::chrono::seconds(60), std::chrono::seconds(10));
    EXPECT_EQ(code, 0) << log() << errors();
  }
}

// A program file that is not there is named as the user gave it.
TEST_F(KestrunTest, AMissingProgramIsNamed) {
  const std::filesystem::path missing = dir_.Path() / "nowhere" / "START.ZUL";
  EXPECT_EQ(runProgram(missing), 39);
  EXPECT_NE(errors().find(missing.string()), std::string::npos) << errors();
}

// The command line as a user meets it: a bare name from the current folder,
// the usage, and a file that is no compiled program.
TEST_F(KestrunTest, CommandLineNamesAndUsage) {
  const std::filesystem::path start = writeProgram(testkit::Script(program_));
  EXPECT_EQ(runArgs("START.ZUL", "", start.parent_path()), 0) << errors();
  EXPECT_EQ(runArgs("--help"), 0);
  EXPECT_NE(output().find("usage: kestrun"), std::string::npos) << output();
  EXPECT_EQ(runArgs(""), 2);
  EXPECT_NE(errors().find("usage: kestrun"), std::string::npos) << errors();
  std::ofstream(dir_.Path() / "empty.ZUL") << "";
  EXPECT_EQ(runArgs("empty.ZUL", "", dir_.Path()), 39);
  EXPECT_NE(errors().find("no empty.inf beside it"), std::string::npos) << errors();
}

// A display named but not there (no X server behind it): the run says so
// in one line and goes on without a window, ending when nothing is left to
// play; a run that needs its window (KESTRUN_NEED_DISPLAY=1, as the demo's
// script starts it) ends at once with 2 instead. What the video drivers
// print while they fail (no runtime folder among them) is not shown.
TEST_F(KestrunTest, AStaleDisplayRunsWithoutAWindowUnlessTheWindowIsNeeded) {
  struct Case {
    const char* need;
    int code;
    const char* line;
  };
  for (const Case& c :
       {Case{"", 0, "kestrun: no display (the display :97 could not be opened); running without one\n"},
        Case{"KESTRUN_NEED_DISPLAY=1", 2, "kestrun: no display (the display :97 could not be opened)\n"}}) {
    const std::string environment =
        std::string("-u XDG_RUNTIME_DIR DISPLAY=:97 LSAN_OPTIONS=\"${LSAN_OPTIONS}:print_suppressions=0\" ") +
        c.need;
    EXPECT_EQ(runArgs("'" + writeProgram(testkit::Script(program_)).string() + "'", environment, {}, 60),
              c.code)
        << errors();
    EXPECT_EQ(errors(), c.line);
  }
}

}  // namespace

namespace {

// The pixel (0xRRGGBB) of a PNG picture, or -1 when it cannot be read.
std::int64_t PngPixel(const std::filesystem::path& file, int x, int y) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return -1;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return -1;
  if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height)) return -1;
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 3;
  return std::int64_t{rgb[i]} << 16 | rgb[i + 1] << 8 | rgb[i + 2];
}

// The parents of the program's classes for a picture on a screen: the
// display objects, "Picture" and "Bitmap value", and each of `values` a
// child of "ThingValue".
std::map<std::string, std::string> PictureParents(std::initializer_list<const char*> values) {
  std::map<std::string, std::string> parents =
      testkit::Parents({testkit::ContextClassParents(), testkit::ArrayClassParents(),
                        testkit::CoreItemParents(), testkit::ValueClassParents()});
  for (const auto& [cls, parent] :
       std::initializer_list<std::pair<const char*, const char*>>{{"display object", "Thing"},
                                                                  {"XyzObject", "display object"},
                                                                  {"Container", "XyzObject"},
                                                                  {"Screen", "Container"},
                                                                  {"XyObject", "display object"},
                                                                  {"Picture", "XyObject"},
                                                                  {"Bitmap value", "ThingValue"}})
    parents[cls] = parent;
  for (const char* v : values) parents[v] = "ThingValue";
  return parents;
}

// Writes the program, its code, a source file to start it by and one
// picture file into the folder `game`; answers the folder.
template <class Bytes>
std::filesystem::path WriteGame(const std::filesystem::path& game, const testkit::EngineProgram& program,
                                const testkit::Script& code, const char* pictureName, const Bytes& picture) {
  std::filesystem::create_directories(game);
  std::ofstream(game / pictureName, std::ios::binary) << picture;
  const testkit::ProgramWriter& pw = program.Writer();
  std::ofstream(game / "START.inf", std::ios::binary) << pw.StartupFile();
  std::ofstream(game / "START.dna", std::ios::binary) << pw.NameFile();
  std::ofstream(game / "START.PAC", std::ios::binary) << testkit::CodeFileBytes(pw.stamp, code.Bytes());
  std::ofstream(game / "START.ZUL") << "the program's source\n";
  return game;
}

// A run that ends on a script error (exit 39) releases what it holds, as a
// normal end does: the sanitizer's leak check at the process's end finds
// nothing of a screen (with or without an opaque background), a font, a
// pen, a globe, a tune or a movie, on a headless display or none.
// Each is made, kept in a variable and described to the log before the
// error, so a row whose value was never made fails.
TEST_F(KestrunTest, AnEndOnAScriptErrorReleasesWhatTheRunHolds) {
  std::map<std::string, std::string> parents = PictureParents({"ColorValue", "GlobeData", "Tune"});
  for (const auto& [cls, parent] :
       std::initializer_list<std::pair<const char*, const char*>>{{"Font", "Thing"},
                                                                  {"Pen", "Item"},
                                                                  {"Globe", "XyObject"},
                                                                  {"Coordinate2D", "ThingValue"},
                                                                  {"Movie", "ThingValue"},
                                                                  {"MoviePlayer", "Player"},
                                                                  {"ImageArray", "ThingValue"}})
    parents[cls] = parent;
  testkit::EngineProgram program(Registration_Groups(), parents);
  testkit::QxrfFont font;
  font.ascent = 2;
  font.depth = 1;
  font.glyphs = {{'x', 2, 2, 1, 1, 0, 0, {1, 1, 1, 1}}};
  const auto region = testkit::RegionFileBytes(15, testkit::RegionRecordBytes({{16384, 0, 0}, 3, {}, {}}));
  const auto frames = std::vector<std::vector<std::uint8_t>>(2, std::vector<std::uint8_t>(64, 7));
  const auto files = [&](const std::filesystem::path& game) {
    std::ofstream(game / "U.FNT", std::ios::binary) << testkit::QxrfFile(font);
    std::filesystem::create_directories(game / "GLOBE");
    std::ofstream(game / "GLOBE" / testkit::RegionFileName(15), std::ios::binary)
        << std::string(region.begin(), region.end());
    std::ofstream(game / "A.MID", std::ios::binary) << testkit::MidiScale(4, 500000);
    std::ofstream(game / "F.LZH", std::ios::binary) << testkit::LzH2EncodeFrames(frames, 8, 8, 2, true);
    std::ofstream(game / "M.MVL", std::ios::binary) << testkit::MovieListText("F.LZH", {});
  };
  const auto number = [](testkit::Script& c, std::int32_t n) -> testkit::Script& {
    return c.Cmd("Number_Literal32").Int32(n);
  };
  const struct {
    const char* name;
    std::function<void(testkit::Script&)> make;
    const char* described;  // what the log shows of the value
  } holders[] = {
      {"screen", [](testkit::Script& c) { c.Cmd("Screen_new").Id(0); }, "Screen{"},
      {"coloured screen", [](testkit::Script& c) { c.Cmd("colorYellow").Cmd("Screen_newWithColor").Id(0); },
       "Screen{"},
      {"font", [](testkit::Script& c) { c.Cmd("Font_fromFile").Str("P:\\U.FNT"); }, "Font of P:\\U.FNT"},
      {"pen", [](testkit::Script& c) { c.Cmd("Font_fromFile").Str("P:\\U.FNT").Cmd("Pen_fromFont").Id(0); },
       "Pen of \n    Font of P:\\U.FNT"},
      {"globe",
       [&](testkit::Script& c) {
         c.Cmd("GlobeData_fromDirectory").Str("P:\\GLOBE");
         number(number(c, 10), 20).Cmd("Coordinate2D_FromPair");
         number(number(c, 210), 220).Cmd("Coordinate2D_FromPair");
         c.Cmd("Globe_new");
       },
       "Globe at 10,20:210,220"},
      {"tune", [](testkit::Script& c) { c.Cmd("Tune_newFromPath").Str("P:\\A.MID"); }, "Tune of P:\\A.MID"},
      {"movie", [](testkit::Script& c) { c.Cmd("Movie_newFromPath").Str("P:\\M.MVL"); },
       "Movie of P:\\M.MVL"},
  };
  for (const auto& holder : holders) {
    for (const char* environment : {"", "SDL_AUDIODRIVER=dummy KESTRUN_HEADLESS=1 KESTRUN_FRAMES=4"}) {
      SCOPED_TRACE(std::string(holder.name) + " / " + environment);
      std::filesystem::remove_all(dir_.Path() / "game");
      testkit::Script code(program);
      holder.make(code);
      code.Cmd("Vars_Bind").Id(program.Name("held"));
      if (std::string(holder.described) == "Screen{") code.Name("held").Cmd("Screen_show");
      code.Name("held").Cmd("Describe_ToMainLog");
      code.Name("nowhere").Cmd("Script_Quit");
      const std::filesystem::path game =
          WriteGame(dir_.Path() / "game", program, code, "NONE.TXT", std::string());
      files(game);
      EXPECT_EQ(runProgram(game / "START.ZUL", environment), 39) << log() << errors();
      EXPECT_NE(log().find(holder.described), std::string::npos) << log() << errors();
      // the end comes from the unknown name, after the value was described
      EXPECT_NE(errors().find("nameResolvesToNothing"), std::string::npos) << errors();
      EXPECT_EQ(errors().find("Sanitizer"), std::string::npos) << errors();
    }
  }
}

// A file that cannot be used ends the run with a text that points to
// zul.log; the terminal's line says beside it which file and what is wrong,
// and the log holds the report and the text once each.
TEST_F(KestrunTest, AFileThatEndsTheRunIsNamedOnTheTerminalToo) {
  std::map<std::string, std::string> parents = PictureParents({});
  for (const char* c : {"Movie", "ImageArray"}) parents[c] = "ThingValue";
  parents["MoviePlayer"] = "Player";
  testkit::EngineProgram program(Registration_Groups(), parents);
  // A picture naming a palette file that is not there.
  testkit::LzH2Writer named = testkit::LzH2FramesWriter({std::vector<std::uint8_t>(64, 0)}, 8, 8, 8, false);
  named.flags |= 0x10;
  named.extra = std::string("NOSUCHPL") + std::string("\x34\x12\0\0", 4);
  const struct {
    const char* what;
    const char* file;
    std::string bytes;
    std::function<void(testkit::Script&)> use;
    std::string report;  // as zul.log has it
    std::string line;    // the terminal's last line
  } cases[] = {
      {"frames file missing", "M.MVL", testkit::MovieListText("NONE.LZH", {}),
       [](testkit::Script& c) { c.Cmd("Movie_newFromPath").Str("P:\\M.MVL").Cmd("Movie_playAndWait"); },
       "Error opening movie file P:\\NONE.LZH in P:\\M.MVL.\n",
       "Error: see zul.log for details -- Error opening movie file P:\\NONE.LZH in P:\\M.MVL."},
      {"frames file damaged", "M.MVL", testkit::MovieListText("BAD.LZH", {}),
       [](testkit::Script& c) { c.Cmd("Movie_newFromPath").Str("P:\\M.MVL").Cmd("Movie_playAndWait"); },
       "Can't open movie file P:\\BAD.LZH in P:\\M.MVL.\n",
       "Error: see zul.log for details -- Can't open movie file P:\\BAD.LZH in P:\\M.MVL. (the movie file is "
       "damaged, or not an LzH2 movie)"},
      {"image array missing", "OTHER.LZH", "",
       [](testkit::Script& c) {
         c.Cmd("ImageArray_newFromPath").Str("P:\\NONE.LZH").Cmd("Describe_ToMainLog");
       },
       "Error 11 loading movie file P:\\NONE.LZH\n",
       "Error: see zul.log for details -- Error 11 loading movie file P:\\NONE.LZH (missing, or it cannot be "
       "opened)"},
      {"image array damaged", "OTHER.LZH", "",
       [](testkit::Script& c) {
         c.Cmd("ImageArray_newFromPath").Str("P:\\BAD.LZH").Cmd("Describe_ToMainLog");
       },
       "Error 6 loading movie file P:\\BAD.LZH\n",
       "Error: see zul.log for details -- Error 6 loading movie file P:\\BAD.LZH (damaged, or not an LzH2 "
       "movie)"},
      {"picture damaged", "BAD.CMP", "LzH2 but no picture",
       [](testkit::Script& c) { c.Cmd("Bitmap_load").Str("P:\\BAD.CMP").Cmd("Picture_new"); },
       "Error 6 loading bitmap file P:\\BAD.CMP\n",
       "Error 6 loading bitmap file P:\\BAD.CMP -- the picture file is damaged, or not an LzH2 picture"},
      {"palette missing", "NAMED.CMP", named.Write(),
       [&](testkit::Script& c) {
         c.Cmd("Screen_new").Id(0).Cmd("Vars_Bind").Id(program.Name("screen"));
         c.Name("screen").Cmd("Screen_show");
         c.Cmd("Bitmap_load").Str("P:\\NAMED.CMP").Cmd("Picture_new");
       },
       "The palette named NOSUCHPL.pal is needed by P:\\NAMED.CMP\nbut wasn't found.\n",
       "Error: see zul.log for details. -- The palette named NOSUCHPL.pal is needed by P:\\NAMED.CMP but "
       "wasn't "
       "found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.Path() / "game");
    std::filesystem::remove_all(dir_.Path() / "data");
    testkit::Script code(program);
    c.use(code);
    const std::filesystem::path game = WriteGame(dir_.Path() / "game", program, code, c.file, c.bytes);
    // a frames file that is no movie, beside what each case writes
    std::ofstream(game / "BAD.LZH", std::ios::binary) << "LzH2 but not a movie";
    ASSERT_EQ(runProgram(game / "START.ZUL", "SDL_AUDIODRIVER=dummy KESTRUN_HEADLESS=1 KESTRUN_FRAMES=20"),
              39)
        << log() << errors();
    std::string err = errors();
    ASSERT_FALSE(err.empty());
    if (err.back() == '\n') err.pop_back();
    EXPECT_EQ(err.substr(err.rfind('\n') + 1), "kestrun: " + c.line) << err;
    const std::string text = c.line.substr(0, c.line.find(" -- "));
    const std::string logged = log();
    const auto count = [&](const std::string& what) {
      int n = 0;
      for (auto at = logged.find(what); at != std::string::npos; at = logged.find(what, at + what.size()))
        ++n;
      return n;
    };
    EXPECT_EQ(count(c.report), 1) << logged;
    EXPECT_EQ(count(text + "\n"), 1) << logged;
  }
}

// A picture with colours of its own, shown on a screen from the program's
// first frame: the palette layout places its colours in one half and the
// display shows them from the other; the pixels drawn in that frame must
// use the entries that hold them, in the first frame and after.
TEST_F(KestrunTest, APicturesOwnColoursShowFromTheFirstFrame) {
  testkit::EngineProgram program(Registration_Groups(), PictureParents({}));
  testkit::Script code(program);
  code.Cmd("Screen_new").Id(0).Cmd("Vars_Bind").Id(program.Name("screen"));
  code.Name("screen").Cmd("Screen_show");
  code.Cmd("Bitmap_load").Str("P:\\TWO.CMP").Cmd("Picture_new");
  code.Name("screen").Cmd("Items_AddLast");
  testkit::Script frame(program);
  frame.Cmd("Blocks_WaitFrame");
  code.Cmd("Loops_Repeat").Block(frame);

  // 64 x 32: the top half colour 0 (blue), the bottom half colour 1 (red),
  // 6-bit components
  constexpr int kW = 64, kH = 32;
  std::vector<std::uint8_t> pixels(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) pixels[y * kW + x] = y < kH / 2 ? 0 : 1;
  testkit::LzH2Writer w = testkit::LzH2FramesWriter({pixels}, kW, kH, 8, false);
  w.colours = {0, 0, 63, 63, 0, 0};
  const std::filesystem::path game = WriteGame(dir_.Path() / "game", program, code, "TWO.CMP", w.Write());

  const std::filesystem::path png = dir_.Path() / "shown.png";
  ASSERT_EQ(runProgram(game / "START.ZUL",
                       "SDL_AUDIODRIVER=dummy KESTRUN_HEADLESS=1 "
                       "KESTRUN_FRAMES=4 KESTRUN_PNG='" +
                           png.string() + "' KESTRUN_PNG_AT=1"),
            0)
      << log() << errors();
  // centred: from (288, 224) to (351, 255) in window pixels
  for (const std::filesystem::path& shot : {dir_.Path() / "shown-1.png", png}) {
    SCOPED_TRACE(shot.string());
    EXPECT_EQ(PngPixel(shot, 300, 230), 0x0000FC);
    EXPECT_EQ(PngPixel(shot, 340, 250), 0xFC0000);
    EXPECT_EQ(PngPixel(shot, 280, 230), 0x000000);  // the screen's own black
  }
}

// A picture made the screen's mouse target is the mouse cursor: it is drawn
// where the pointer is, from the first move, though the mouse was outside
// the display when the target was set.
TEST_F(KestrunTest, TheMouseTargetPictureFollowsThePointer) {
  testkit::EngineProgram program(Registration_Groups(), PictureParents({"ColorValue", "MouseValue"}));
  testkit::Script code(program);
  code.Cmd("colorYellow").Cmd("Screen_newWithColor").Id(0).Cmd("Vars_Bind").Id(program.Name("screen"));
  code.Name("screen").Cmd("Screen_show");
  code.Cmd("Bitmap_load").Str("P:\\DOT.CMP").Cmd("Picture_new");
  code.Name("screen").Cmd("Items_AddLast");
  code.Cmd("Vars_It").Cmd("Vars_Bind").Id(program.Name("dot"));
  code.Name("dot").Name("screen").Cmd("Vars_FindIn").Id(-126).Cmd("setMouseTarget");
  testkit::Script frame(program);
  frame.Cmd("Blocks_WaitFrame");
  code.Cmd("Loops_Repeat").Block(frame);

  // a 16 x 16 blue square
  constexpr int kSide = 16;
  testkit::LzH2Writer w =
      testkit::LzH2FramesWriter({std::vector<std::uint8_t>(kSide * kSide, 0)}, kSide, kSide, 8, false);
  w.colours = {0, 0, 63};
  const std::filesystem::path game = WriteGame(dir_.Path() / "game", program, code, "DOT.CMP", w.Write());
  std::ofstream(dir_.Path() / "input.txt") << "3 move 200 150\n12 move 450 300\n";

  const std::filesystem::path png = dir_.Path() / "shown.png";
  ASSERT_EQ(runProgram(game / "START.ZUL",
                       "SDL_AUDIODRIVER=dummy KESTRUN_HEADLESS=1 "
                       "KESTRUN_FRAMES=20 KESTRUN_INPUT='" +
                           (dir_.Path() / "input.txt").string() + "' KESTRUN_PNG='" + png.string() +
                           "' KESTRUN_PNG_AT=10"),
            0)
      << log() << errors();
  // the square is centred on the pointer (its hotspot is its centre) in its
  // own blue; the screen's yellow around it and where it was before
  constexpr std::int64_t kYellow = 0xFCFC00;  // 6 bits a component on the way to the screen
  constexpr std::int64_t kBlue = 0x0000FC;
  struct At {
    std::filesystem::path shot;
    int x, y, oldX, oldY;
  };
  for (const At& a : {At{dir_.Path() / "shown-10.png", 200, 150, 450, 300}, At{png, 450, 300, 200, 150}}) {
    SCOPED_TRACE(a.shot.string());
    for (int d : {-kSide / 2 + 1, 0, kSide / 2 - 2}) {
      EXPECT_EQ(PngPixel(a.shot, a.x + d, a.y + d), kBlue) << d;
    }
    EXPECT_EQ(PngPixel(a.shot, a.x + kSide, a.y), kYellow);
    EXPECT_EQ(PngPixel(a.shot, a.oldX, a.oldY), kYellow);
    EXPECT_EQ(PngPixel(a.shot, 2, 2), kYellow);
  }
}

// The parents of a picture program whose handlers take events: the
// picture program's, and the contexts handlers and In blocks run in.
std::map<std::string, std::string> EventParents(std::initializer_list<const char*> values) {
  std::map<std::string, std::string> parents = PictureParents(values);
  parents["event"] = "ExecutionContext";
  parents["When-handler context"] = "CommandBlockContext";
  parents["In-block context"] = "CommandBlockContext";
  return parents;
}

// One colour, `side` pixels square, as an LzH2 picture with that colour.
std::string SquarePicture(int side, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  testkit::LzH2Writer w =
      testkit::LzH2FramesWriter({std::vector<std::uint8_t>(side * side, 0)}, side, side, 8, false);
  w.colours = {r, g, b};
  return w.Write();
}

// A click goes to what lies under the pointer when it is pressed, also
// when its button message is the first to bring the pointer there (the
// mouse cursor, a picture that follows the pointer, has not moved yet), and
// not to what the pointer left.
TEST_F(KestrunTest, AClickIsJudgedWhereItsButtonMessagePutsThePointer) {
  testkit::EngineProgram program(Registration_Groups(),
                                 EventParents({"ColorValue", "MouseValue", "MouseButtonValue"}));
  testkit::Script code(program);
  code.Cmd("colorYellow").Cmd("Screen_newWithColor").Id(0).Cmd("Vars_Bind").Id(program.Name("screen"));
  code.Name("screen").Cmd("Screen_show");
  // the button: 64 x 64, centred, (288, 208) to (351, 271) in window pixels
  code.Cmd("Bitmap_load").Str("P:\\BUTTON.CMP").Cmd("Picture_new");
  code.Name("screen").Cmd("Items_AddLast");
  testkit::Script pressed(program);
  pressed.Cmd("Number_Literal32").Int32(70070).Cmd("Describe_ToMainLog");
  testkit::Script in(program);
  in.Cmd("Events_WhenButtonDown").Block(pressed);
  code.Cmd("Vars_It").Cmd("In_Run").Block(in);
  // the mouse cursor
  code.Cmd("Bitmap_load").Str("P:\\DOT.CMP").Cmd("Picture_new");
  code.Name("screen").Cmd("Items_AddLast");
  code.Cmd("Vars_It").Cmd("Vars_Bind").Id(program.Name("dot"));
  code.Name("dot").Name("screen").Cmd("Vars_FindIn").Id(-126).Cmd("setMouseTarget");
  testkit::Script frame(program);
  frame.Cmd("Blocks_WaitFrame");
  code.Cmd("Loops_Repeat").Block(frame);
  const std::filesystem::path game =
      WriteGame(dir_.Path() / "game", program, code, "DOT.CMP", SquarePicture(16, 0, 0, 63));
  std::ofstream(game / "BUTTON.CMP", std::ios::binary) << SquarePicture(64, 63, 0, 0);

  struct Case {
    const char* input;
    bool pressed;
  } const cases[] = {
      {"3 move 100 100\n10 click 320 240\n", true},   // jumps onto the button
      {"3 move 320 240\n10 click 100 100\n", false},  // jumps off it
      {"3 move 320 240\n10 click 320 240\n", true},   // moved there first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::filesystem::remove(dir_.Path() / "data" / "kestrun" / "drive_c" / "zul.log");
    std::ofstream(dir_.Path() / "input.txt") << c.input;
    ASSERT_EQ(runProgram(game / "START.ZUL",
                         "SDL_AUDIODRIVER=dummy KESTRUN_HEADLESS=1 KESTRUN_FRAMES=20 "
                         "KESTRUN_INPUT='" +
                             (dir_.Path() / "input.txt").string() + "'"),
              0)
        << log() << errors();
    EXPECT_EQ(log().find("70070") != std::string::npos, c.pressed) << log();
  }
}

// A new picture given to the mouse cursor's picture object shows in the
// cursor from the next frame on.
TEST_F(KestrunTest, TheCursorShowsItsPictureObjectsNewPicture) {
  testkit::EngineProgram program(Registration_Groups(),
                                 EventParents({"ColorValue", "MouseValue", "KeyValue", "KeyboardValue"}));
  testkit::Script code(program);
  code.Cmd("colorYellow").Cmd("Screen_newWithColor").Id(0).Cmd("Vars_Bind").Id(program.Name("screen"));
  code.Name("screen").Cmd("Screen_show");
  code.Cmd("Bitmap_load").Str("P:\\DOT.CMP").Cmd("Picture_new");
  code.Name("screen").Cmd("Items_AddLast");
  code.Cmd("Vars_It").Cmd("Vars_Bind").Id(program.Name("dot"));
  code.Name("dot").Name("screen").Cmd("Vars_FindIn").Id(-126).Cmd("setMouseTarget");
  // the picture object takes the keys: any key gives it the red square
  // (its bitmap, -14; -133 names the object whose handler runs)
  code.Name("dot").Name("screen").Cmd("Vars_FindIn").Id(-98).Cmd("setKeyTarget");
  testkit::Script swap(program);
  swap.Id(-133).Cmd("Vars_FindIn").Id(-14).Cmd("Bitmap_load").Str("P:\\RED.CMP").Cmd("Items_Put");
  testkit::Script in(program);
  in.Cmd("Events_WhenKeyDown").Block(swap);
  code.Name("dot").Cmd("In_Run").Block(in);
  testkit::Script frame(program);
  frame.Cmd("Blocks_WaitFrame");
  code.Cmd("Loops_Repeat").Block(frame);
  constexpr int kSide = 16;
  const std::filesystem::path game =
      WriteGame(dir_.Path() / "game", program, code, "DOT.CMP", SquarePicture(kSide, 0, 0, 63));
  std::ofstream(game / "RED.CMP", std::ios::binary) << SquarePicture(kSide, 63, 0, 0);
  std::ofstream(dir_.Path() / "input.txt") << "3 move 200 150\n8 key A\n";

  const std::filesystem::path png = dir_.Path() / "shown.png";
  ASSERT_EQ(runProgram(game / "START.ZUL",
                       "SDL_AUDIODRIVER=dummy KESTRUN_HEADLESS=1 KESTRUN_FRAMES=16 "
                       "KESTRUN_INPUT='" +
                           (dir_.Path() / "input.txt").string() + "' KESTRUN_PNG='" + png.string() +
                           "' KESTRUN_PNG_AT=6"),
            0)
      << log() << errors();
  EXPECT_EQ(log().find("rror"), std::string::npos) << log();
  for (const auto& [shot, colour] : {std::pair{dir_.Path() / "shown-6.png", std::int64_t{0x0000FC}},
                                     std::pair{png, std::int64_t{0xFC0000}}}) {
    SCOPED_TRACE(shot.string());
    for (int d : {-kSide / 2 + 1, 0, kSide / 2 - 2}) EXPECT_EQ(PngPixel(shot, 200 + d, 150 + d), colour) << d;
    EXPECT_EQ(PngPixel(shot, 200 + kSide, 150), 0xFCFC00);
  }
}

}  // namespace

namespace {

// Key presses reach the scripts with their characters whatever frame they
// come in: the display's drain of pointer moves (every 32 ms, every other
// frame here) once took every waiting message out and posted the others
// again, and a key press posted again had lost its text, so its character
// never matched a script's key. Four letters on four frames running, each
// logging its number.
TEST_F(KestrunTest, KeysPressedOnAnyFrameKeepTheirCharacters) {
  std::map<std::string, std::string> parents = PictureParents({"KeyValue", "KeyboardValue", "MouseValue"});
  parents["event"] = "ExecutionContext";
  parents["When-handler context"] = "CommandBlockContext";
  parents["In-block context"] = "CommandBlockContext";
  testkit::EngineProgram program(Registration_Groups(), parents);
  testkit::Script code(program);
  code.Cmd("Screen_new").Id(0).Cmd("Vars_Bind").Id(program.Name("screen"));
  code.Name("screen").Cmd("Screen_show");
  testkit::Script in(program);
  const char letters[] = {'a', 'b', 'c', 'd'};
  for (int k = 0; k < 4; ++k) {
    testkit::Script logged(program);
    logged.Cmd("Number_Literal32").Int32(7001 + k).Cmd("Describe_ToMainLog");
    in.Cmd("Number_Literal32").Int32(letters[k]).Cmd("keyFromNumber").Cmd("Events_WhenKeyDownFiltered");
    in.Block(logged);
  }
  code.Name("screen").Cmd("In_Run").Block(in);
  testkit::Script frame(program);
  frame.Cmd("Blocks_WaitFrame");
  code.Cmd("Loops_Repeat").Block(frame);
  const std::filesystem::path game =
      WriteGame(dir_.Path() / "game", program, code, "NONE.CMP", std::string());
  std::ofstream(dir_.Path() / "input.txt") << "10 key A\n11 key B\n12 key C\n13 key D\n";
  ASSERT_EQ(
      runProgram(game / "START.ZUL",
                 "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" SDL_AUDIODRIVER=dummy KESTRUN_HEADLESS=1 "
                 "KESTRUN_FRAMES=20 KESTRUN_INPUT='" +
                     (dir_.Path() / "input.txt").string() + "'"),
      0)
      << log() << errors();
  for (int k = 0; k < 4; ++k)
    EXPECT_NE(log().find(std::to_string(7001 + k)), std::string::npos) << k << log();
}

// Asked by the system to end, a headless run of a program that waits
// forever ends as if it had quit: exit status 0, what it logged kept, and
// its last frame written as a whole picture. The program's quit handler
// runs, but one that never ends does not keep the run from ending.
TEST_F(KestrunTest, TheSystemsRequestEndsAHeadlessRunAsAQuit) {
  const struct Case {
    int signal;
    bool handler;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.handler ? ", a quit handler that waits forever" : ""));
    testkit::EngineProgram program(Registration_Groups(), PictureParents({}));
    testkit::Script code(program);
    if (c.handler) {
      testkit::Script handler(program);
      handler.Cmd("Number_Literal32").Int32(70006).Cmd("Describe_ToMainLog").Cmd("Wait_Forever");
      code.Cmd("System_When").Block(handler);
    }
    code.Cmd("Screen_new").Id(0).Cmd("Vars_Bind").Id(program.Name("screen"));
    code.Name("screen").Cmd("Screen_show");
    code.Cmd("Blocks_WaitFrame");
    code.Cmd("Number_Literal32").Int32(70005).Cmd("Describe_ToMainLog");
    code.Cmd("Wait_Forever");
    const std::filesystem::path game =
        WriteGame(dir_.Path() / "game", program, code, "NONE.CMP", std::string());
    const std::filesystem::path png = dir_.Path() / "last.png";
    std::filesystem::remove(png);
    std::filesystem::remove_all(dir_.Path() / "data");
    const auto logged = [this](int n) { return log().find(std::to_string(n) + " \n") != std::string::npos; };
    const int exit = runUntilSignalled(
        game / "START.ZUL", c.signal, std::chrono::seconds(60), std::chrono::seconds(10),
        {"SDL_AUDIODRIVER=dummy", "KESTRUN_HEADLESS=1", "KESTRUN_FRAMES=0", "KESTRUN_PNG=" + png.string()},
        [&] { return logged(70005); });
    EXPECT_EQ(exit, 0) << log() << errors();
    EXPECT_TRUE(logged(70005)) << log();
    EXPECT_EQ(logged(70006), c.handler) << log();
    EXPECT_EQ(PngPixel(png, 0, 0), 0x000000) << errors();
  }
}

// A headless run on its own clock plays its sound by that clock: a sound of
// five seconds (a run's time, 50 ms a frame) has ended after 150 frames, however
// little of the machine's time they take, and is still playing after 60.
TEST_F(KestrunTest, AHeadlessRunPlaysItsSoundByItsOwnClock) {
  std::map<std::string, std::string> parents = PictureParents({"Sound"});
  parents["SoundPlayer"] = "Player";
  testkit::EngineProgram program(Registration_Groups(), parents);
  testkit::Script code(program);
  code.Cmd("Screen_new").Id(0).Cmd("Vars_Bind").Id(program.Name("screen"));
  code.Name("screen").Cmd("Screen_show");
  code.Cmd("Sound_newFromPath").Str("P:\\LONG.SND").Cmd("Sound_playAndWait");
  code.Cmd("Number_Literal32").Int32(70010).Cmd("Describe_ToMainLog");
  testkit::Script frame(program);
  frame.Cmd("Blocks_WaitFrame");
  code.Cmd("Loops_Repeat").Block(frame);
  std::vector<std::int16_t> tone(5 * 22050);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>(i % 50 < 25 ? 4000 : -4000);
  testkit::SoundFileSpec spec;
  spec.rate_code = 2;
  const std::filesystem::path game =
      WriteGame(dir_.Path() / "game", program, code, "LONG.SND", testkit::PcmSoundFile(spec, tone));
  for (const auto& [frames, ended] : {std::pair{150, true}, std::pair{60, false}}) {
    SCOPED_TRACE(frames);
    std::filesystem::remove_all(dir_.Path() / "data");
    ASSERT_EQ(runProgram(game / "START.ZUL",
                         "SDL_AUDIODRIVER=dummy KESTRUN_HEADLESS=1 KESTRUN_FRAME_MS=50 "
                         "KESTRUN_FRAMES=" +
                             std::to_string(frames)),
              0)
        << log() << errors();
    EXPECT_EQ(log().find("70010") != std::string::npos, ended) << log();
  }
}

}  // namespace
