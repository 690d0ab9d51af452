// The window service: the headless surface and its PNG pictures (read back
// by ImageMagick), SDL events as Windows-style messages, and the SDL backend
// on SDL's dummy video driver.
#include "platform/window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/sdl_window.h"
#include "testkit/tempdir.h"
#include "testkit/xvfb_server.h"

namespace {

using namespace plat;

// What a shell command writes; empty when it cannot run.
std::vector<std::uint8_t> CommandOutput(const std::string& cmd) {
  std::vector<std::uint8_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::uint8_t buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

// Reads a picture back as 8-bit RGB with ImageMagick; empty when it cannot.
std::vector<std::uint8_t> ReadWithImageMagick(const std::filesystem::path& file) {
  return CommandOutput("convert '" + file.string() + "' -depth 8 rgb:- 2>/dev/null");
}

TEST(HeadlessWindow, SurfaceWidensFieldsAndWritesPng) {
  HeadlessWindow w;
  w.SetModes({{4, 2, 16}});
  ASSERT_TRUE(w.OpenDisplay());
  ASSERT_TRUE(w.SetDisplayMode({4, 2, 16}, false));
  ASSERT_TRUE(w.CreateSurface());
  std::uint8_t* px = nullptr;
  int pitch = 0;
  ASSERT_EQ(w.LockSurface({0, 0, 4, 2}, &px, &pitch), LockResult::kOk);
  const std::uint16_t v[8] = {0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8410, 0x0000, 0x0841, 0x1234};
  for (int i = 0; i < 8; ++i) std::memcpy(px + (i / 4) * pitch + (i % 4) * 2, &v[i], 2);
  w.UnlockSurface();
  const std::vector<std::uint8_t> rgb = w.Rgb();
  const std::vector<std::uint8_t> expected = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0,  0,  255,
                                              132, 130, 132, 0,   0, 0, 8, 8,   8, 16, 69, 165};
  EXPECT_EQ(rgb, expected);

  testkit::TempDir dir;
  const auto file = dir.Path() / "frame.png";
  ASSERT_TRUE(w.WritePng(file.string()));
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  const auto back = ReadWithImageMagick(file);
  if (back.empty()) GTEST_SKIP() << "ImageMagick not available";
  EXPECT_EQ(back, expected);
  EXPECT_FALSE(WriteRgbPng((dir.Path() / "missing" / "x.png").string(), 4, 2, rgb));
  EXPECT_FALSE(WriteRgbPng((dir.Path() / "short.png").string(), 4, 3, rgb));
}

// The picture is made beside its file under a name of its own: a link
// planted at a name beside it is never written through, and a link in the
// picture's own place is no picture to replace.
TEST(WriteRgbPng, NeverWritesThroughALinkBesideTheFileOrInItsPlace) {
  testkit::TempDir dir;
  const auto secret = dir.WriteFile("outside/secret.txt", "secret");
  const auto shot = dir.Path() / "shot.png";
  std::filesystem::create_symlink(secret, shot.string() + ".tmp");
  std::filesystem::create_symlink(secret, dir.Path() / "linked.png");
  const std::vector<std::uint8_t> rgb(12, 200);
  ASSERT_TRUE(WriteRgbPng(shot.string(), 2, 2, rgb));
  EXPECT_FALSE(WriteRgbPng((dir.Path() / "linked.png").string(), 2, 2, rgb));
  std::ifstream in(shot, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_FALSE(std::filesystem::is_symlink(shot));
  std::ifstream kept(secret);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "secret");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "linked.png"));
}

TEST(HeadlessWindow, LocksStayInsideTheSurface) {
  HeadlessWindow w;
  ASSERT_TRUE(w.OpenDisplay());
  ASSERT_TRUE(w.SetDisplayMode({640, 480, 32}, false));
  ASSERT_TRUE(w.CreateSurface());
  std::uint8_t* px = nullptr;
  int pitch = 0;
  EXPECT_EQ(w.LockSurface({-1, 0, 10, 10}, &px, &pitch), LockResult::kFailed);
  EXPECT_EQ(w.LockSurface({600, 0, 641, 10}, &px, &pitch), LockResult::kFailed);
  EXPECT_EQ(w.LockSurface({5, 5, 5, 10}, &px, &pitch), LockResult::kFailed);
  ASSERT_EQ(w.LockSurface({630, 470, 640, 480}, &px, &pitch), LockResult::kOk);
  EXPECT_EQ(w.LockSurface({0, 0, 1, 1}, &px, &pitch), LockResult::kFailed);  // already locked
  w.UnlockSurface();
  w.LoseSurface();
  EXPECT_EQ(w.LockSurface({0, 0, 1, 1}, &px, &pitch), LockResult::kSurfaceLost);
  EXPECT_TRUE(w.RestoreSurface());
  w.BusyLocks(1);
  EXPECT_EQ(w.LockSurface({0, 0, 1, 1}, &px, &pitch), LockResult::kStillDrawing);
  EXPECT_EQ(w.LockSurface({0, 0, 1, 1}, &px, &pitch), LockResult::kOk);
  w.UnlockSurface();
  // Windowed, only the desktop's own size is a mode.
  EXPECT_FALSE(w.SetDisplayMode({640, 480, 32}, true));
  EXPECT_TRUE(w.SetDisplayMode({1024, 768, 16}, true));
}

// What is on the surface is offered before every change that may follow (a
// lock, a new surface, the release), and only then: a refused lock changes
// nothing.
TEST(HeadlessWindow, TheSurfaceIsOfferedBeforeItChanges) {
  HeadlessWindow w;
  w.SetModes({{2, 1, 32}});
  std::vector<std::vector<std::uint8_t>> seen;
  w.SetBeforeSurfaceChange([&] { seen.push_back(w.Rgb()); });
  ASSERT_TRUE(w.OpenDisplay());
  ASSERT_TRUE(w.SetDisplayMode({2, 1, 32}, false));
  ASSERT_TRUE(w.CreateSurface());  // none before it: nothing to offer
  std::uint8_t* px = nullptr;
  int pitch = 0;
  const auto paint = [&](std::uint32_t colour) {
    ASSERT_EQ(w.LockSurface({0, 0, 1, 1}, &px, &pitch), LockResult::kOk);
    std::memcpy(px, &colour, 4);
    w.UnlockSurface();
  };
  paint(0xFF0000);
  paint(0x00FF00);
  EXPECT_EQ(w.LockSurface({0, 0, 3, 1}, &px, &pitch), LockResult::kFailed);
  ASSERT_TRUE(w.CreateSurface());  // a new one in its place
  paint(0x0000FF);
  w.ReleaseSurface();
  w.ReleaseSurface();  // gone already
  const std::vector<std::vector<std::uint8_t>> expected = {
      {0, 0, 0, 0, 0, 0},    // before the red
      {255, 0, 0, 0, 0, 0},  // before the green
      {0, 255, 0, 0, 0, 0},  // before the new surface
      {0, 0, 0, 0, 0, 0},    // before the blue
      {0, 0, 255, 0, 0, 0},  // before the release
  };
  EXPECT_EQ(seen, expected);
}

SDL_Event Key(Uint32 type, SDL_Keycode k, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = k;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  return e;
}
SDL_Event Button(Uint32 type, Uint8 button, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}
SDL_Event WindowEvent(Uint8 ev) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = ev;
  return e;
}
SDL_Event Text(const char* s) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, s, sizeof e.text.text - 1);
  return e;
}

// A surface is zero however it comes: the first one, one made after a
// drawn one was released, and one made in place of a drawn one (of another
// size or the same).
TEST(HeadlessWindow, NewSurfacesReadAsZero) {
  HeadlessWindow w;
  w.SetModes({{640, 480, 32}, {320, 200, 16}});
  ASSERT_TRUE(w.OpenDisplay());
  auto draw = [&w] {
    SurfaceLayout l;
    ASSERT_TRUE(w.GetLayout(&l));
    std::uint8_t* px = nullptr;
    int pitch = 0;
    ASSERT_EQ(w.LockSurface({0, 0, l.width, l.height}, &px, &pitch), LockResult::kOk);
    for (int y = 0; y < l.height; ++y)
      std::memset(px + static_cast<std::ptrdiff_t>(y) * pitch, 0xA5, static_cast<std::size_t>(pitch));
    w.UnlockSurface();
  };
  auto allZero = [&w] {
    const auto px = w.Pixels();
    return !px.empty() && std::all_of(px.begin(), px.end(), [](std::uint8_t b) { return b == 0; });
  };
  ASSERT_TRUE(w.SetDisplayMode({640, 480, 32}, false));
  ASSERT_TRUE(w.CreateSurface());
  EXPECT_TRUE(allZero()) << "first";
  draw();
  w.ReleaseSurface();
  ASSERT_TRUE(w.CreateSurface());
  EXPECT_TRUE(allZero()) << "after a release";
  draw();
  ASSERT_TRUE(w.CreateSurface());
  EXPECT_TRUE(allZero()) << "in place of a drawn one";
  draw();
  ASSERT_TRUE(w.SetDisplayMode({320, 200, 16}, false));
  ASSERT_TRUE(w.CreateSurface());
  EXPECT_EQ(w.Pixels().size(), 320u * 2 * 200);
  EXPECT_TRUE(allZero()) << "of another size";
}

TEST(SdlEvents, BecomeWindowsMessages) {
  struct Case {
    const char* what;
    SDL_Event e;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> msgs;  // message, wParam
    std::uint32_t first_key_flags = 0;
  };
  const Case cases[] = {
      {"a down", Key(SDL_KEYDOWN, SDLK_a), {{WM_KEYDOWN, 'A'}}, 0},
      {"a repeat", Key(SDL_KEYDOWN, SDLK_a, 0, 1), {{WM_KEYDOWN, 'A'}}, KF_REPEAT},
      {"a up", Key(SDL_KEYUP, SDLK_a), {{WM_KEYUP, 'A'}}, KF_REPEAT | KF_UP},
      {"left", Key(SDL_KEYDOWN, SDLK_LEFT), {{WM_KEYDOWN, VK_LEFT}}, KF_EXTENDED},
      {"F5", Key(SDL_KEYDOWN, SDLK_F5), {{WM_KEYDOWN, VK_F1 + 4}}, 0},
      {"return", Key(SDL_KEYDOWN, SDLK_RETURN), {{WM_KEYDOWN, VK_RETURN}, {WM_CHAR, 13}}, 0},
      {"escape", Key(SDL_KEYDOWN, SDLK_ESCAPE), {{WM_KEYDOWN, VK_ESCAPE}, {WM_CHAR, 27}}, 0},
      {"ctrl+c", Key(SDL_KEYDOWN, SDLK_c, KMOD_LCTRL), {{WM_KEYDOWN, 'C'}, {WM_CHAR, 3}}, 0},
      {"alt alone", Key(SDL_KEYDOWN, SDLK_LALT), {{WM_SYSKEYDOWN, VK_MENU}}, 0},
      {"alt+f4", Key(SDL_KEYDOWN, SDLK_F4, KMOD_LALT), {{WM_SYSKEYDOWN, VK_F1 + 3}}, KF_ALTDOWN},
      {"alt up", Key(SDL_KEYUP, SDLK_LALT), {{WM_SYSKEYUP, VK_MENU}}, KF_REPEAT | KF_UP},
      {"unknown key", Key(SDL_KEYDOWN, SDLK_AUDIOPLAY), {}, 0},
      {"text", Text("h\xC3\xA9"), {{WM_CHAR, 'h'}, {WM_CHAR, 0xE9}}, 0},
      {"text beyond latin-1", Text("\xE2\x82\xAC"), {}, 0},
      {"left down", Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 3, 4), {{WM_LBUTTONDOWN, MK_LBUTTON}}, 0},
      {"right up", Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 3, 4), {{WM_RBUTTONUP, 0}}, 0},
      {"focus", WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED), {{WM_ACTIVATEAPP, 1}}, 0},
      {"blur", WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST), {{WM_ACTIVATEAPP, 0}}, 0},
      {"expose", WindowEvent(SDL_WINDOWEVENT_EXPOSED), {{WM_PAINT, 0}}, 0},
      {"close", WindowEvent(SDL_WINDOWEVENT_CLOSE), {{WM_SYSCOMMAND, SC_CLOSE}}, 0},
  };
  for (const Case& c : cases) {
    const auto got = TranslateSdlEvent(c.e);
    ASSERT_EQ(got.size(), c.msgs.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].message, c.msgs[i].first) << c.what;
      EXPECT_EQ(got[i].w_param, c.msgs[i].second) << c.what;
    }
    if (!got.empty() && got[0].message != WM_CHAR && got[0].message >= WM_KEYDOWN &&
        got[0].message <= WM_SYSKEYUP) {
      EXPECT_EQ(KeyFlagsOf(got[0].l_param), c.first_key_flags) << c.what;
    }
  }
  // Pointer coordinates travel as signed 16-bit values.
  SDL_Event m{};
  m.type = SDL_MOUSEMOTION;
  m.motion.x = -3;
  m.motion.y = 700;
  m.motion.state = SDL_BUTTON_LMASK;
  const auto got = TranslateSdlEvent(m);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(got[0].w_param & MK_LBUTTON, MK_LBUTTON);
  EXPECT_EQ(PointParamX(got[0].l_param), -3);
  EXPECT_EQ(PointParamY(got[0].l_param), 700);
}

// A window's mouse messages list every button held, as the pointer's state
// follows its events: a button pressed or let go while another is held
// keeps the other in its flags.
TEST(SdlEvents, MouseMessagesCarryEveryButtonHeld) {
  SdlPointerState pointer;
  SDL_Event drag{};
  drag.type = SDL_MOUSEMOTION;
  drag.motion.state = SDL_BUTTON_RMASK;
  struct Step {
    SDL_Event e;
    std::uint32_t message;
    std::uintptr_t flags;
  };
  const Step steps[] = {
      {Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 3, 4), WM_RBUTTONDOWN, MK_RBUTTON},
      {Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 3, 4), WM_LBUTTONDOWN, MK_LBUTTON | MK_RBUTTON},
      {Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 3, 4), WM_MBUTTONDOWN,
       MK_LBUTTON | MK_RBUTTON | MK_MBUTTON},
      {Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 3, 4), WM_LBUTTONUP, MK_RBUTTON | MK_MBUTTON},
      {Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 3, 4), WM_MBUTTONUP, MK_RBUTTON},
      // a move tells the state as SDL knows it
      {drag, WM_MOUSEMOVE, MK_RBUTTON},
      {Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 3, 4), WM_RBUTTONUP, 0},
      {Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 3, 4), WM_LBUTTONDOWN, MK_LBUTTON},
  };
  for (const Step& step : steps) {
    const auto got = TranslateSdlEvent(step.e, &pointer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, step.message);
    EXPECT_EQ(got[0].w_param & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON), step.flags) << step.message;
  }
}

// SDL sent to the X display `name` alone: no Wayland, no driver named.
struct OnXDisplay {
  explicit OnXDisplay(const std::string& name) : display("DISPLAY", name.c_str()) {}
  testkit::ScopedEnv display;
  testkit::ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
  testkit::ScopedEnv driver{"SDL_VIDEODRIVER", nullptr};
};

TEST(SdlWindow, DriversThatShowNothingCountOnlyWhenNamed) {
  for (const char* d : {"x11", "wayland", "KMSDRM"}) EXPECT_TRUE(VideoDriverShows(d)) << d;
  for (const char* d : {"offscreen", "dummy", "Dummy", "evdev"}) EXPECT_FALSE(VideoDriverShows(d)) << d;
  EXPECT_TRUE(DriverNamed("dummy", "dummy"));
  EXPECT_TRUE(DriverNamed("x11,offscreen", "offscreen"));
  EXPECT_FALSE(DriverNamed("x11,wayland", "offscreen"));
  EXPECT_FALSE(DriverNamed("", "dummy"));
  // Without a desktop and without asking for one by name, no window.
  OnXDisplay stale(":97");
  std::string error;
  EXPECT_EQ(SdlWindow::Create("stale display", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

// An X server that starts afresh once its last client has left (Xvfb does)
// drops the connections made meanwhile: a window asked for right after the
// last one closed still opens on it, every time. A display where no server
// listens, or one on another host, is not waited for.
TEST(SdlWindow, OpensOnAnXServerEveryTimeAlsoRightAfterItsLastClientLeft) {
  testkit::XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "no Xvfb";
  OnXDisplay on(server.Display());
  for (const std::string& name : {server.Display(), server.Display() + ".0", "unix" + server.Display()})
    EXPECT_TRUE(XServerListening(name)) << name;
  for (const char* name : {":97", "otherhost:0", "", "nonsense", ":x"})
    EXPECT_FALSE(XServerListening(name)) << name;
  // Each window is the server's only client: closing it starts the server afresh.
  for (int start = 0; start < 25; ++start) {
    std::string error;
    auto w = SdlWindow::Create("again", &error);
    ASSERT_NE(w, nullptr) << "start " << start << ": " << error;
  }
}

// A wait on an X server sleeps on its connection: it ends when the pointer
// moves in the window, when a timer fires, when another thread wakes it,
// and else when its time is up.
TEST(SdlWindow, AWaitOnAnXServerEndsForInputATimerOrAWakeElseAtItsTime) {
  testkit::XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "no Xvfb";
  OnXDisplay on(server.Display());
  auto w = SdlWindow::Create("waits");
  ASSERT_NE(w, nullptr);
  w->Show(SW_SHOWNORMAL);
  using Clock = std::chrono::steady_clock;
  const auto waited = [&](int ms) {
    const auto t0 = Clock::now();
    w->WaitNewMessage(ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  };
  // Takes every message there is; whether one of `kind` was among them.
  const auto took = [&](std::uint32_t kind) {
    bool seen = false;
    WinMessage m;
    while (w->PeekMessage(&m)) seen = seen || m.message == kind;
    return seen;
  };
  // what showing the window brought
  for (int i = 0; i < 50 && (took(0) || waited(50) < 45); ++i) {
  }

  EXPECT_GE(waited(80), 75);
  w->WarpPointer(20, 30);
  EXPECT_LT(waited(20000), 10000);
  EXPECT_TRUE(took(WM_MOUSEMOVE));
  w->SetTimer(7, 30);
  EXPECT_LT(waited(20000), 10000);
  EXPECT_TRUE(took(WM_TIMER));
  w->SetTimer(7, 0);
  took(0);
  std::thread waker([&w] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w->Wake();
  });
  EXPECT_LT(waited(20000), 10000);
  waker.join();
  // A frame's short waits (16 ms), one after another as a frame loop does
  // them, still bring each move of the pointer.
  for (const auto& [x, y] : {std::pair{40, 50}, std::pair{60, 10}, std::pair{5, 5}}) {
    took(0);
    w->WarpPointer(x, y);
    bool moved = false;
    for (int frame = 0; frame < 300 && !moved; ++frame) {
      w->WaitNewMessage(16);
      moved = took(WM_MOUSEMOVE);
    }
    EXPECT_TRUE(moved) << "to " << x << "," << y;
  }
}

// What an X server shows on its whole screen, as 8-bit RGB rows (ImageMagick's
// import); empty when it cannot be read.
std::vector<std::uint8_t> XScreenRgb(const std::string& display) {
  return CommandOutput("import -display '" + display + "' -window root -depth 8 rgb:- 2>/dev/null");
}

// In a window on an X server (the software renderer, drawing into the
// window's own pixels) each present shows every part written before it:
// after the whole picture, single parts far apart, more parts than are
// kept apart, and the whole again after a new surface.
TEST(SdlWindow, EachPresentShowsEveryPartWrittenSinceTheLast) {
  testkit::XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "no Xvfb";
  OnXDisplay on(server.Display());
  auto w = SdlWindow::Create("parts");
  ASSERT_NE(w, nullptr);
  w->Show(SW_SHOWNORMAL);
  ASSERT_TRUE(w->OpenDisplay());
  ASSERT_TRUE(w->SetDisplayMode({640, 480, 32}, true));
  ASSERT_TRUE(w->CreateSurface());
  const auto fill = [&](ScreenRect r, std::uint32_t rgb) {
    std::uint8_t* px = nullptr;
    int pitch = 0;
    ASSERT_EQ(w->LockSurface(r, &px, &pitch), LockResult::kOk);
    for (int y = 0; y < r.Height(); ++y)
      for (int x = 0; x < r.Width(); ++x) std::memcpy(px + y * pitch + x * 4, &rgb, 4);
    w->UnlockSurface();
  };
  constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
  fill({0, 0, 640, 480}, kRed);
  w->Flush();
  // what showing the window brought is taken (a window event still queued
  // has every present copy the whole picture)
  WinMessage m;
  while (w->PeekMessage(&m)) {
  }
  fill({10, 10, 20, 20}, kGreen);
  w->Flush();
  fill({600, 400, 610, 410}, kBlue);
  w->Flush();
  // more parts in one present than are kept apart: their bounds go
  for (int i = 0; i < 12; ++i) fill({100 + 30 * i, 300, 110 + 30 * i, 310}, kWhite);
  w->Flush();
  const std::vector<std::uint8_t> screen = XScreenRgb(server.Display());
  if (screen.size() != 1024u * 768u * 3u) GTEST_SKIP() << "ImageMagick's import could not read the screen";
  // the window's corner: the first red pixel
  std::size_t corner = 0;
  while (corner + 2 < screen.size() &&
         !(screen[corner] == 255 && screen[corner + 1] == 0 && screen[corner + 2] == 0))
    corner += 3;
  ASSERT_LT(corner + 2, screen.size()) << "the window is not on the screen";
  const int cx = static_cast<int>(corner / 3 % 1024), cy = static_cast<int>(corner / 3 / 1024);
  // a pixel of the window as a screen read shows it
  const auto pixel = [&](const std::vector<std::uint8_t>& shot, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(cy + y) * 1024 + static_cast<std::size_t>(cx + x)) * 3;
    if (i + 2 >= shot.size()) return 0xFFFFFFFFu;
    return std::uint32_t{shot[i]} << 16 | std::uint32_t{shot[i + 1]} << 8 | shot[i + 2];
  };
  const auto at = [&](int x, int y) { return pixel(screen, x, y); };
  EXPECT_EQ(at(5, 5), kRed);
  EXPECT_EQ(at(15, 15), kGreen);
  EXPECT_EQ(at(605, 405), kBlue);
  EXPECT_EQ(at(320, 200), kRed);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(at(105 + 30 * i, 305), kWhite) << i;
  EXPECT_EQ(at(115, 305), kRed);  // between two of them
  EXPECT_EQ(at(639, 479), kRed);

  // a new surface starts black and is shown whole
  ASSERT_TRUE(w->CreateSurface());
  fill({0, 0, 10, 10}, kGreen);
  w->Flush();
  const std::vector<std::uint8_t> again = XScreenRgb(server.Display());
  ASSERT_EQ(again.size(), screen.size());
  EXPECT_EQ(pixel(again, 5, 5), kGreen);
  EXPECT_EQ(pixel(again, 320, 200), 0u);
  EXPECT_EQ(pixel(again, 605, 405), 0u);
}

// The software renderer draws straight into the window where OpenGL could
// only be a software rasteriser; a renderer asked for by name is taken.
TEST(SdlWindowRenderer, SoftwareWhereThereIsNoDirectRendering) {
  struct Case {
    const char* render_driver;
    const char* video_driver;
    bool direct;
    bool software;
  };
  const Case cases[] = {
      {nullptr, "x11", false, true},       // Xvfb
      {nullptr, "x11", true, false},       // an X server with a graphics card
      {nullptr, "wayland", false, false},  // not asked on other drivers
      {"", "x11", false, true},            // an empty setting is no setting
      {"software", "x11", true, true},     // asked for by name
      {"SOFTWARE", "wayland", true, true},
      {"opengl", "x11", false, false},  // OpenGL asked for, even on Xvfb
      {"opengles2", "x11", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UseSoftwareRenderer(c.render_driver, c.video_driver, c.direct), c.software)
        << (c.render_driver ? c.render_driver : "(unset)") << " " << c.video_driver << " " << c.direct;
}

TEST(SdlWindow, PresentsOnTheDummyDriver) {
  testkit::ScopedEnv env("SDL_VIDEODRIVER", "dummy");
  auto w = SdlWindow::Create("test");
  if (!w) GTEST_SKIP() << "no video";
  ASSERT_TRUE(w->OpenDisplay());
  EXPECT_EQ(w->SetExclusive(true), AccessResult::kOk);
  w->SetClientSize(720, 540);  // a picture size of its own is offered too
  const auto modes = w->EnumModes();
  for (int bpp : {16, 24, 32}) {
    EXPECT_NE(std::find(modes.begin(), modes.end(), DisplayMode{640, 480, bpp}), modes.end()) << bpp;
    EXPECT_NE(std::find(modes.begin(), modes.end(), DisplayMode{720, 540, bpp}), modes.end()) << bpp;
  }
  struct Case {
    int bpp;
    std::uint32_t r, g, b;
  };
  for (Case c : {Case{16, 0xF800, 0x07E0, 0x001F}, Case{24, 0xFF0000, 0x00FF00, 0x0000FF},
                 Case{32, 0xFF0000, 0x00FF00, 0x0000FF}}) {
    ASSERT_TRUE(w->SetDisplayMode({640, 480, c.bpp}, false)) << c.bpp;
    ASSERT_TRUE(w->CreateSurface());
    SurfaceLayout l;
    ASSERT_TRUE(w->GetLayout(&l));
    EXPECT_EQ(l.width, 640);
    EXPECT_EQ(l.bits_per_pixel, c.bpp);
    EXPECT_GE(l.pitch, 640 * c.bpp / 8);
    EXPECT_EQ(l.red_mask, c.r);
    EXPECT_EQ(l.green_mask, c.g);
    EXPECT_EQ(l.blue_mask, c.b);
    std::uint8_t* px = nullptr;
    int pitch = 0;
    EXPECT_EQ(w->LockSurface({600, 0, 641, 1}, &px, &pitch), LockResult::kFailed);
    ASSERT_EQ(w->LockSurface({630, 470, 640, 480}, &px, &pitch), LockResult::kOk);
    for (int y = 0; y < 10; ++y) std::memset(px + y * pitch, 0xFF, static_cast<std::size_t>(10 * c.bpp / 8));
    w->UnlockSurface();
    w->Flush();
  }
  EXPECT_TRUE(w->RestoreSurface());
  w->PostMessage({WM_CLOSE, 0, 0});
  WinMessage m;
  ASSERT_TRUE(w->PeekMessage(&m));
  EXPECT_EQ(m.message, WM_CLOSE);
  EXPECT_EQ(w->ShowCursor(false), -1);
  EXPECT_EQ(w->ShowCursor(true), 0);
  EXPECT_TRUE(w->SetDisplayMode({640, 480, 32}, true));
  EXPECT_TRUE(w->RestoreDisplayMode());
  w->CloseDisplay();
  EXPECT_FALSE(w->DisplayOpen());
}

TEST(FitWindowSize, WholeMultiplesThatFitOrShrunkWithTheAspectKept) {
  struct Case {
    ScreenPoint surface, desktop, window;
  };
  const Case cases[] = {
      {{320, 240}, {1024, 768}, {960, 720}},    // three times
      {{320, 240}, {1920, 1080}, {1280, 960}},  // four times: the height decides
      {{640, 480}, {1024, 768}, {640, 480}},
      {{640, 480}, {640, 480}, {640, 480}},
      {{1024, 768}, {800, 600}, {800, 600}},   // larger: shrunk to fit
      {{1600, 600}, {800, 600}, {800, 300}},   // wide: the width decides
      {{300, 1200}, {1024, 768}, {192, 768}},  // tall: the height decides
      {{16384, 1}, {1024, 768}, {1024, 1}},    // never below one pixel
      {{64, 48}, {0, 0}, {64, 48}},            // a desktop of unknown size
      {{16384, 16384}, {3840, 2160}, {2160, 2160}},
  };
  for (const Case& c : cases) {
    const ScreenPoint w = FitWindowSize(c.surface, c.desktop);
    EXPECT_EQ(w.x, c.window.x) << c.surface.x << "x" << c.surface.y << " on " << c.desktop.x;
    EXPECT_EQ(w.y, c.window.y) << c.surface.x << "x" << c.surface.y << " on " << c.desktop.x;
  }
}

TEST(HeadlessWindow, RefusesSurfacesNoDisplayCouldHave) {
  for (const DisplayMode mode :
       {DisplayMode{100000, 100000, 32}, DisplayMode{2147483647, 2147483647, 32},
        DisplayMode{kMaxSurfaceSide + 1, 1, 16}, DisplayMode{0, 480, 32}, DisplayMode{640, -1, 32}}) {
    HeadlessWindow w;
    w.SetModes({mode});
    w.SetDesktop(mode.width, mode.height);
    ASSERT_TRUE(w.OpenDisplay());
    EXPECT_FALSE(w.SetDisplayMode(mode, false)) << mode.width;
    EXPECT_FALSE(w.SetDisplayMode(mode, true)) << mode.width;
    EXPECT_FALSE(w.CreateSurface()) << mode.width;
  }
  EXPECT_TRUE(SurfaceSizeAllowed(kMaxSurfaceSide, kMaxSurfaceSide));
  EXPECT_FALSE(SurfaceSizeAllowed(std::int64_t{1} << 40, 1));
}

TEST(HeadlessWindow, WaitsEndAtTheirTimeOrWhenWoken) {
  HeadlessWindow w;
  w.WaitMessage(5000);  // counted, not waited: tests keep their pace
  EXPECT_EQ(w.Waits(), 1);
  EXPECT_EQ(w.LastWait(), 5000);
  w.SetRealWaits(true);
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  w.WaitMessage(30);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(30));
  std::thread waker([&w] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w.Wake();
  });
  t0 = Clock::now();
  w.WaitMessage(60000);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
  waker.join();
  w.PushInput({WM_KEYDOWN, 'A', 0});
  t0 = Clock::now();
  w.WaitMessage(60000);  // input waiting: returns at once
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
  // a wait for new messages waits whatever already waits
  t0 = Clock::now();
  w.WaitNewMessage(30);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(30));
}

// Taking some messages out leaves the others in their order, key presses
// with their texts; keyboard messages are never offered.
TEST(HeadlessWindow, TakingMessagesLeavesTheOthersWithTheirTexts) {
  HeadlessWindow w;
  w.SetOwnKeyTranslation(true);
  w.PushKeyDown('A', 0, u"a");
  w.PushInput({WM_MOUSEMOVE, 0, MakePointParam(1, 2)});
  w.PushInput({WM_TIMER, 7, 0});
  w.PushKeyUp('A', 0);
  w.PushKeyDown('B', 0, u"b");
  w.PushInput({WM_MOUSEMOVE, 0, MakePointParam(3, 4)});
  std::vector<std::uint32_t> offered;
  const std::vector<WinMessage> timers = w.TakeMessages([&offered](const WinMessage& m) {
    offered.push_back(m.message);
    return m.message == WM_TIMER;
  });
  EXPECT_EQ(offered, (std::vector<std::uint32_t>{WM_MOUSEMOVE, WM_TIMER, WM_MOUSEMOVE}));
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].w_param, 7u);
  // the moves ahead of every other message the take is offered: a button
  // stops it, so that no move overtakes one
  w.PushInput({WM_LBUTTONDOWN, MK_LBUTTON, MakePointParam(3, 4)});
  w.PushInput({WM_MOUSEMOVE, MK_LBUTTON, MakePointParam(5, 6)});
  const std::vector<WinMessage> moves = w.TakeMouseMoves();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(PointParamX(moves[1].l_param), 3);
  ASSERT_EQ(w.TakeMouseMoves().size(), 0u);
  WinMessage m;
  std::u16string texts;
  std::vector<std::uint32_t> left;
  while (w.PeekMessage(&m)) {
    left.push_back(m.message);
    std::uint16_t chars[4] = {};
    if (m.message == WM_KEYDOWN) {
      const int n = w.ToAscii(static_cast<std::uint32_t>(m.w_param), chars, 4);
      texts.append(chars, chars + std::max(n, 0));
    }
  }
  EXPECT_EQ(left,
            (std::vector<std::uint32_t>{WM_KEYDOWN, WM_KEYUP, WM_KEYDOWN, WM_LBUTTONDOWN, WM_MOUSEMOVE}));
  EXPECT_TRUE(texts == u"ab");
}

// The product's screen at any size on SDL's dummy and offscreen drivers: its
// size is a mode at every depth, a window shows it at the largest whole
// multiple that fits the desktop, and full screen keeps its size (scaled by
// the renderer with the aspect kept).
// SDL's drivers keep some memory to the end of the process, so each runs in
// a child process of its own, which ends without the leak check.
void SizesOnDriver(const char* driver) {
  {
    testkit::ScopedEnv env("SDL_VIDEODRIVER", driver);
    auto w = SdlWindow::Create("sizes");
    if (!w) std::_Exit(0);  // a driver this SDL lacks
    ASSERT_TRUE(w->OpenDisplay());
    const ScreenPoint desk = w->DesktopSize();
    SDL_Rect usable{};
    ScreenPoint fit_to = desk;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0) fit_to = {usable.w, usable.h};
    for (const ScreenPoint size : {ScreenPoint{320, 240}, ScreenPoint{333, 111}, ScreenPoint{800, 600},
                                   ScreenPoint{desk.x * 2, desk.y + 7}}) {
      SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
      w->OfferSurfaceSize(size.x, size.y);
      const auto modes = w->EnumModes();
      for (int bpp : {16, 24, 32})
        EXPECT_NE(std::find(modes.begin(), modes.end(), DisplayMode{size.x, size.y, bpp}), modes.end())
            << bpp;
      w->SetClientSize(size.x, size.y);
      const ScreenPoint want = FitWindowSize(size, fit_to);
      EXPECT_EQ(w->WindowSize().x, want.x);
      EXPECT_EQ(w->WindowSize().y, want.y);
      ASSERT_TRUE(w->SetDisplayMode({desk.x, desk.y, 32}, true));
      ASSERT_TRUE(w->CreateSurface());
      SurfaceLayout l;
      ASSERT_TRUE(w->GetLayout(&l));
      EXPECT_EQ(l.width, size.x);
      EXPECT_EQ(l.height, size.y);
      ASSERT_TRUE(w->SetDisplayMode({size.x, size.y, 16}, false));
      ASSERT_TRUE(w->CreateSurface());
      ASSERT_TRUE(w->GetLayout(&l));
      EXPECT_EQ(l.width, size.x);
      EXPECT_EQ(l.bits_per_pixel, 16);
      w->Flush();
      ASSERT_TRUE(w->RestoreDisplayMode());
    }
    // No display has a mode that no surface may have.
    w->OfferSurfaceSize(100000, 100000);
    const auto modes = w->EnumModes();
    EXPECT_TRUE(std::none_of(modes.begin(), modes.end(),
                             [](const DisplayMode& m) { return !SurfaceSizeAllowed(m.width, m.height); }));
    EXPECT_FALSE(w->SetDisplayMode({2147483647, 2147483647, 32}, false));
    // A wake from another thread ends a long wait at once.
    std::thread waker([&w] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      w->Wake();
    });
    const auto t0 = std::chrono::steady_clock::now();
    w->WaitMessage(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    waker.join();
    WinMessage m;
    EXPECT_FALSE(w->PeekMessage(&m));  // the wake is no message
  }
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(SdlWindow, OffersTheProductsSizeAndFitsTheWindowToTheDesktop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* driver : {"dummy", "offscreen"}) {
    SCOPED_TRACE(driver);
    EXPECT_EXIT(SizesOnDriver(driver), ::testing::ExitedWithCode(0), "");
  }
}

// The engine's display window takes size, activation, focus and session
// messages besides the product's.
TEST(SdlEvents, EngineMessagesOfWindowEvents) {
  struct Case {
    const char* what;
    SDL_Event e;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> msgs;
  };
  SDL_Event ending{};
  ending.type = SDL_APP_TERMINATING;
  const Case cases[] = {
      {"focus", WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED), {{WM_ACTIVATE, WA_ACTIVE}, {WM_SETFOCUS, 0}}},
      {"blur", WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST), {{WM_ACTIVATE, WA_INACTIVE}, {WM_KILLFOCUS, 0}}},
      {"minimised", WindowEvent(SDL_WINDOWEVENT_MINIMIZED), {{WM_SIZE, SIZE_MINIMIZED}}},
      {"maximised", WindowEvent(SDL_WINDOWEVENT_MAXIMIZED), {{WM_SIZE, SIZE_MAXIMIZED}}},
      {"restored", WindowEvent(SDL_WINDOWEVENT_RESTORED), {{WM_SIZE, SIZE_RESTORED}}},
      {"session ends", ending, {{WM_ENDSESSION, 1}}},
      {"expose", WindowEvent(SDL_WINDOWEVENT_EXPOSED), {}},
  };
  for (const Case& c : cases) {
    const auto got = TranslateSdlEngineEvent(c.e, {800, 600});
    ASSERT_EQ(got.size(), c.msgs.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].message, c.msgs[i].first) << c.what;
      EXPECT_EQ(got[i].w_param, c.msgs[i].second) << c.what;
      if (got[i].message == WM_SIZE && got[i].w_param != SIZE_MINIMIZED) {
        EXPECT_EQ(PointParamX(got[i].l_param), 800) << c.what;
        EXPECT_EQ(PointParamY(got[i].l_param), 600) << c.what;
      }
    }
  }
}

TEST(HeadlessWindow, PointerCursorTimersAndGrab) {
  HeadlessWindow w;
  w.SetCursorShape(Window::CursorShape::kWait);
  EXPECT_EQ(w.Cursor(), Window::CursorShape::kWait);
  w.SetCapture(true);
  EXPECT_TRUE(w.Captured());
  w.WarpPointer(12, 34);
  EXPECT_EQ(w.PointerPosition().x, 12);
  EXPECT_EQ(w.PointerPosition().y, 34);
  EXPECT_TRUE(w.WindowAtPoint(1, 1));
  w.SetCovered(true);
  EXPECT_FALSE(w.WindowAtPoint(1, 1));
  w.SetKeyboardGrab(true);
  EXPECT_TRUE(w.KeyboardGrabbed());
  // timers: set, replaced, fired into the input, stopped
  w.SetTimer(7, 100);
  w.SetTimer(7, 250);
  EXPECT_EQ(w.TimerPeriod(7), 250);
  EXPECT_TRUE(w.FireTimer(7));
  WinMessage m;
  ASSERT_TRUE(w.PeekMessage(&m));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.w_param, 7u);
  w.SetTimer(7, 0);
  EXPECT_EQ(w.TimerPeriod(7), 0);
  EXPECT_FALSE(w.FireTimer(7));
}

// The program's last exit handler, made before the window: by then SDL's
// timer thread is stopped (exit code 3 if not), and a timer that still
// fired would be caught by the sanitizers reading freed memory meanwhile.
void TimersStoppedAtExit() {
  if (SDL_WasInit(SDL_INIT_TIMER)) _exit(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

// A window kept to the end of the program (as the engine keeps its own)
// with a timer firing every millisecond: leaving through exit stops the
// timers before the program's statics go.
void ExitWithATimerRunning() {
  std::atexit(&TimersStoppedAtExit);
  SdlWindow* w = SdlWindow::Create("timer at exit").release();
  if (!w) _exit(4);
  w->SetTimer(7, 1);
  // the timer runs: its message arrives
  bool fired = false;
  for (int i = 0; i < 2000 && !fired; ++i) {
    WinMessage m;
    while (!fired && w->PeekMessage(&m)) fired = m.message == WM_TIMER;
    if (!fired) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!fired) _exit(5);
  std::exit(0);
}

TEST(SdlWindow, TimersStopBeforeTheProgramsStaticsGoAtExit) {
  testkit::ScopedEnv env("SDL_VIDEODRIVER", "dummy");
  if (!SdlWindow::Create("probe")) GTEST_SKIP() << "no video";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithATimerRunning(), ::testing::ExitedWithCode(0), "");
}

// A program that translates keys itself sees each press once: the key
// message, its characters through ToAscii, and WM_CHAR only for text that
// came without a press.
TEST(SdlWindow, OwnKeyTranslationOnTheDummyDriver) {
  testkit::ScopedEnv env("SDL_VIDEODRIVER", "dummy");
  auto w = SdlWindow::Create("test");
  if (!w) GTEST_SKIP() << "no video";
  w->SetOwnKeyTranslation(true);
  SDL_StartTextInput();
  auto drain = [&] {
    WinMessage m;
    while (w->PeekMessage(&m)) {
    }
  };
  drain();
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> msgs;  // message, wParam
    int answer;                                                  // ToAscii after the first message
    std::u16string chars;
  };
  SDL_Event editing{};
  editing.type = SDL_TEXTEDITING;
  std::strncpy(editing.edit.text, "\xC2\xB4", sizeof editing.edit.text - 1);
  const Case cases[] = {
      {"shift+a", {Key(SDL_KEYDOWN, SDLK_a, KMOD_LSHIFT), Text("A")}, {{WM_KEYDOWN, 'A'}}, 1, u"A"},
      {"a with accent", {Key(SDL_KEYDOWN, SDLK_e), Text("\xC3\xA9")}, {{WM_KEYDOWN, 'E'}}, 1, u"\u00E9"},
      {"ctrl+c", {Key(SDL_KEYDOWN, SDLK_c, KMOD_LCTRL)}, {{WM_KEYDOWN, 'C'}}, 1, u"\x03"},
      {"return", {Key(SDL_KEYDOWN, SDLK_RETURN)}, {{WM_KEYDOWN, VK_RETURN}}, 1, u"\r"},
      {"F1", {Key(SDL_KEYDOWN, SDLK_F1)}, {{WM_KEYDOWN, VK_F1}}, 0, u""},
      {"dead key", {Key(SDL_KEYDOWN, SDLK_QUOTE), editing}, {{WM_KEYDOWN, 0xDE}}, -1, u""},
      {"text alone", {Text("\xE2\x82\xAC")}, {{WM_CHAR, 0x20AC}}, 0, u""},
      {"two presses",
       {Key(SDL_KEYDOWN, SDLK_x), Text("x"), Key(SDL_KEYDOWN, SDLK_y), Text("y")},
       {{WM_KEYDOWN, 'X'}, {WM_KEYDOWN, 'Y'}},
       1,
       u"x"},
  };
  for (const Case& c : cases) {
    for (SDL_Event e : c.events) ASSERT_EQ(SDL_PushEvent(&e), 1) << c.what;
    std::vector<WinMessage> got;
    WinMessage m;
    std::uint16_t chars[4] = {};
    int answer = 99;
    while (w->PeekMessage(&m)) {
      if (got.empty() && (m.message == WM_KEYDOWN || m.message == WM_CHAR))
        answer = w->ToAscii(static_cast<std::uint32_t>(m.w_param), chars, 4);
      got.push_back(m);
      // the characters of a press belong to it: the second press of a
      // pair answers with its own
      if (got.size() == 2 && m.message == WM_KEYDOWN) {
        std::uint16_t second[4] = {};
        EXPECT_EQ(w->ToAscii(0, second, 4), 1) << c.what;
        EXPECT_EQ(second[0], u'y') << c.what;
      }
    }
    ASSERT_EQ(got.size(), c.msgs.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].message, c.msgs[i].first) << c.what;
      EXPECT_EQ(got[i].w_param, c.msgs[i].second) << c.what;
    }
    if (c.msgs[0].first == WM_KEYDOWN) {
      EXPECT_EQ(answer, c.answer) << c.what;
      for (int i = 0; i < answer; ++i) EXPECT_EQ(chars[i], c.chars[static_cast<std::size_t>(i)]) << c.what;
    }
    drain();
  }
  // Codes that are no virtual key are up, whatever their low byte.
  EXPECT_EQ(w->GetKeyState(0x141), 0u);
  EXPECT_EQ(w->GetKeyState(0xFFFFFFFFu), 0u);
}

TEST(SdlWindow, VirtualKeysMapToScancodes) {
  struct Case {
    std::uint32_t vk;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {'A', {SDL_SCANCODE_A}},
      {'Z', {SDL_SCANCODE_Z}},
      {'0', {SDL_SCANCODE_0}},
      {'9', {SDL_SCANCODE_9}},
      {VK_F1, {SDL_SCANCODE_F1}},
      {VK_F1 + 11, {SDL_SCANCODE_F12}},
      {VK_SHIFT, {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT}},
      {VK_CONTROL, {SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL}},
      {VK_MENU, {SDL_SCANCODE_LALT, SDL_SCANCODE_RALT}},
      {VK_NUMPAD0 + 9, {SDL_SCANCODE_KP_9}},
      {VK_LEFT, {SDL_SCANCODE_LEFT}},
      {0xDE, {SDL_SCANCODE_APOSTROPHE}},
      {0xFF, {}},
      {0x141, {}},
  };
  for (const Case& c : cases) {
    int out[2] = {-1, -1};
    const int n = ScancodesOfVirtualKey(c.vk, out);
    ASSERT_EQ(static_cast<std::size_t>(n), c.codes.size()) << c.vk;
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], c.codes[static_cast<std::size_t>(i)]) << c.vk;
  }
}

TEST(HeadlessWindow, ScriptedKeysTextAndState) {
  HeadlessWindow w;
  w.PushKeyDown(VK_SHIFT, 0, u"");
  w.PushKeyDown('A', 0, u"A");
  w.PushKeyDown(0xDE, 0, u"", true);
  w.PushInput({WM_KEYDOWN, 'B', MakeKeyParam(0)});  // unscripted: no characters
  w.PushKeyUp(VK_SHIFT);
  w.PushKeyDown(VK_CAPITAL, 0, u"");
  w.PushKeyUp(VK_CAPITAL);
  std::uint16_t c[2] = {};
  WinMessage m;
  ASSERT_TRUE(w.PeekMessage(&m));
  EXPECT_EQ(m.w_param, VK_SHIFT);
  EXPECT_EQ(w.GetKeyState(VK_SHIFT) & 0x8000, 0x8000);
  ASSERT_TRUE(w.PeekMessage(&m));
  EXPECT_EQ(m.message, WM_KEYDOWN);
  EXPECT_EQ(m.w_param, static_cast<std::uintptr_t>('A'));
  EXPECT_EQ(w.ToAscii('A', c, 2), 1);
  EXPECT_EQ(c[0], u'A');
  EXPECT_EQ(w.ToAscii('A', c, 0), 0);  // never past the caller's room
  ASSERT_TRUE(w.PeekMessage(&m));
  EXPECT_EQ(w.ToAscii(0xDE, c, 2), -1);
  ASSERT_TRUE(w.PeekMessage(&m));
  EXPECT_EQ(w.ToAscii('B', c, 2), 0);
  ASSERT_TRUE(w.PeekMessage(&m));
  EXPECT_EQ(m.message, WM_KEYUP);
  EXPECT_EQ(w.GetKeyState(VK_SHIFT) & 0x8000, 0);
  ASSERT_TRUE(w.PeekMessage(&m));
  ASSERT_TRUE(w.PeekMessage(&m));
  EXPECT_EQ(w.GetKeyState(VK_CAPITAL), 1u);  // toggled, up
  // Alt presses are system keys; codes above 255 are up, never indexed.
  w.PushKeyDown('X', KF_ALTDOWN, u"x");
  ASSERT_TRUE(w.PeekMessage(&m));
  EXPECT_EQ(m.message, WM_SYSKEYDOWN);
  EXPECT_EQ(w.GetKeyState('X') & 0x8000, 0x8000);
  EXPECT_EQ(w.GetKeyState(0x158), 0u);
  w.SetKeyState(0x158, true);
  EXPECT_EQ(w.GetKeyState(0x158), 0u);
}

}  // namespace
