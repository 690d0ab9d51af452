// The player's main module "PlayView": start-up on MSG_START, one frame-loop
// pass per MSG_IDLE while active, the script timers, the palette, the quit
// request and the small services it answers itself. It subscribes its ids in
// Init, before any plug-in is loaded, so it is the first subscriber of every
// id it shares with one.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/bus.h"
#include "player/builtin_modules.h"
#include "player/libraries.h"
#include "player/palette.h"
#include "player/timers.h"

class CPlayView final : public CSubscriber {
 public:
  // Creates one directory (a Windows path); errors are ignored.
  using DirectoryMaker = std::function<void(const std::string& windows_dir)>;
  // The local date and time.
  using LocalTime = std::function<std::tm()>;

  // `libraries` is not owned; null uses a service without libraries.
  explicit CPlayView(IPlayerLibraries* libraries = nullptr);
  ~CPlayView() override;
  CPlayView(const CPlayView&) = delete;
  CPlayView& operator=(const CPlayView&) = delete;

  const char* GetName() override { return "PlayView"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  // Keeps the bus and subscribes the player's ids; true.
  bool Init(CDispatcher* bus) override;
  // MSG_SHUTDOWN, every library closed, its ids unsubscribed, then every
  // module registered under "PlayView" unloaded in registration order.
  void DeInit() override;

  // Seams for tests and for later modules.
  void SetLibraries(IPlayerLibraries* libraries);
  void SetModules(std::vector<BuiltinModule> modules) { modules_ = std::move(modules); }
  void SetDirectoryMaker(DirectoryMaker maker) { make_directory_ = std::move(maker); }
  void SetLocalTime(LocalTime local_time) { local_time_ = std::move(local_time); }

  // Stops the timers whose script resource has gone (at start and after a
  // library has been closed).
  void StopTimersWithoutScript();

  // The state, for the modules that share it and for tests.
  CDispatcher* Bus() const { return bus_; }
  bool QuitFlag() const { return quit_; }
  bool Active() const { return active_; }
  bool RedrawPending() const { return redraw_pending_; }
  bool PaletteDisplay() const { return palette_display_; }
  bool SystemCursorSetting() const { return system_cursor_; }
  std::uint32_t FramesPerSecond() const { return fps_; }
  std::uint32_t LastFrameTime() const { return last_frame_; }
  const CScriptTimers& Timers() const { return timers_; }
  CPlayerPalette& Palette() { return palette_; }
  std::int32_t PointerX() const { return pointer_x_; }
  std::int32_t PointerY() const { return pointer_y_; }
  bool InputEnabled() const { return input_enabled_; }
  bool CursorHidden() const { return cursor_hidden_; }
  std::int32_t CursorSprite() const { return cursor_sprite_; }
  bool PointerOnScreen() const { return pointer_on_screen_; }

  // An input message of the main program (mouse buttons, pointer moves,
  // characters and keys), handed over by the input module.
  void HandleInput(MessageRecord* msg);

  // The rate used when `Common` `FPS` is below 1.
  static constexpr std::uint32_t kDefaultFps = 10;
  // The sub-tick's interval.
  static constexpr std::uint32_t kSubTickMs = 10;

 private:
  MsgWord Start();
  // One frame-loop pass; answers the quit flag.
  bool FramePass();
  // Milliseconds from now until a pass has work to do: a timer, the
  // sub-tick (when `subtick_wanted`) or the frame falls due (0: something is
  // due already).
  std::uint32_t TimeUntilDue(bool subtick_wanted) const;
  void CreateSaveDirectory();
  void SystemInfo(std::int32_t kind, std::int32_t* out, MsgWord* result) const;
  MsgWord GetTime(MessageRecord* msg) const;
  MsgWord StringResource(std::int32_t* holder, std::uint32_t id);
  MsgWord Send(std::int32_t id);

  // Input and cursor.
  void ViewOrigin(std::int32_t* x, std::int32_t* y);
  void KeyEvent(std::int32_t event, MessageRecord* msg);
  void ButtonEvent(std::int32_t event, MessageRecord* msg);
  void PointerMove(MessageRecord* msg);
  void UpdateCursor();
  void ShowCursor();
  void HideCursor();
  // Places the cursor sprite at the pointer; when its picture cannot be
  // made, the system cursor stands in for it (and goes again once it can).
  void PlaceCursorSprite();
  // Tells the window to show or hide the system cursor when what the
  // cursor state asks for differs from what it was told last.
  void TellSystemCursor();
  MsgWord SetCursorSprite(std::int32_t sprite, std::int32_t hx, std::int32_t hy);
  void EnableInput();
  void DisableInput();
  MsgWord PointerState(MessageRecord* msg) const;
  void ViewOriginChanged(std::int32_t dx, std::int32_t dy);

  CDispatcher* bus_ = nullptr;
  IPlayerLibraries* libraries_;
  std::vector<BuiltinModule> modules_;
  DirectoryMaker make_directory_;
  LocalTime local_time_;

  bool quit_ = false;
  bool palette_display_ = false;
  std::uint32_t fps_ = kDefaultFps;
  std::uint32_t last_frame_ = 0;
  std::uint32_t last_subtick_ = 0;
  CScriptTimers timers_;
  bool redraw_pending_ = true;
  bool active_ = false;
  std::int32_t pointer_x_ = 0;
  std::int32_t pointer_y_ = 0;
  bool system_cursor_ = false;
  bool input_enabled_ = true;
  bool cursor_hidden_ = false;
  bool cursor_stand_in_ = false;  // the system cursor shows for a sprite that could not be made
  std::int32_t cursor_sprite_ = 0;
  std::int32_t hotspot_x_ = 0;
  std::int32_t hotspot_y_ = 0;
  bool pointer_on_screen_ = false;
  bool pointer_left_screen_ = false;  // the last update found the pointer off the screen image
  bool system_cursor_shown_ = true;   // what the window was told last (it starts shown)
  CPlayerPalette palette_;
};
