/*
 * Runs the player as a bus subscriber. Init resets the state and subscribes the ids; MSG_START
 * then reads the settings, loads plug-ins, registers the built-in modules and opens the start
 * library. While active_ is set, each MSG_IDLE makes one FramePass, and MSG_IDLE_WAIT tells how
 * long the caller may wait, so FramePass and TimeUntilDue must follow the same schedule. A quit
 * request just sets quit_, which the pass returns at its end so that MSG_QUIT follows. Clock
 * values are 32-bit milliseconds compared by unsigned subtraction, which stays right when the
 * clock wraps.
 */
#include "player/play_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <sys/sysinfo.h>

#include "common/msgids.h"
#include "platform/clock.h"
#include "platform/le_bytes.h"
#include "platform/winpath.h"
#include "player/subscriber_manager.h"

namespace {

// The ids the main module subscribes, each alone, in this order. Besides its
// own messages it takes the library requests, which go to the library
// service, and the pointer messages.
constexpr std::uint32_t kIds[] = {MSG_START,
                                  MSG_IDLE,
                                  MSG_IDLE_WAIT,
                                  MSG_CLOSE_QUERY,
                                  MSG_RESUME,
                                  MSG_PAUSE,
                                  MSG_REDRAW_ALL,
                                  MSG_SCRIPT_FINISHED,
                                  MSG_LIBRARY_OPEN,
                                  MSG_LIBRARY_CLOSE,
                                  MSG_LIBRARY_SWITCH,
                                  MSG_SET_CURSOR_SPRITE,
                                  MSG_GET_CURSOR_SPRITE,
                                  MSG_INPUT_ENABLE,
                                  MSG_INPUT_DISABLE,
                                  MSG_GET_POINTER_STATE,
                                  MSG_TIMER_START,
                                  MSG_TIMER_STOP,
                                  MSG_TIMER_START_ONCE,
                                  MSG_WRITE_DATA_CHECKED,
                                  MSG_READ_DATA_CHECKED,
                                  MSG_GET_POINTER_POS,
                                  MSG_PALETTE_FROM_TABLE,
                                  MSG_QUIT_REQUEST,
                                  MSG_GET_STRING_RESOURCE,
                                  MSG_SYSTEM_INFO,
                                  MSG_TIMER_PAUSE,
                                  MSG_LIBRARY_FILES_OPEN,
                                  MSG_SET_PALETTE_ENTRIES,
                                  MSG_GET_PALETTE_ENTRIES,
                                  MSG_GET_COLOR_TABLE,
                                  MSG_GET_TIME,
                                  MSG_BUILD_COLOR_MAP,
                                  MSG_VIEW_ORIGIN_CHANGED,
                                  MSG_PLAYVIEW_RESERVED};

constexpr const char* kOwner = "PlayView";
constexpr const char* kInitFailedCaption = "Crayvonne initialization failed :";
constexpr std::size_t kPathBuffer = 260;
// Marks a coordinate that no handler has written. Zero would not do, as it is an ordinary pointer
// position.
constexpr std::int32_t kNoPointer = static_cast<std::int32_t>(0x80000000u);

std::int32_t IniInt(CDispatcher* bus, const char* section, const char* key, std::int32_t def) {
  MessageBuf<3> m(MSG_INI_GET_INT, PtrWord(section), PtrWord(key), def);
  return static_cast<std::int32_t>(bus->Send(&m));
}

// Makes one level only, so parents must be made first. The error_code overload keeps a failure
// from throwing, and a directory that already exists is no error.
void MakeDirectoryOnHost(const std::string& windows_dir) {
  auto host = plat::CurrentDriveMap().Resolve(windows_dir);
  if (!host) return;
  std::error_code ec;
  std::filesystem::create_directory(*host, ec);
}

std::tm LocalTimeNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Free physical memory plus free swap, in bytes, computed in 64 bits.
std::uint64_t FreeMemoryBytes() {
  std::uint64_t available = 0, swap = 0;
  bool have_available = false;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kb;
  std::string unit;
  // Each round takes a name and a number, then the rest of the line, which may be empty where no
  // unit follows. "MemAvailable: 2048 kB" yields 2097152 bytes.
  while (meminfo >> key >> kb) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") available = kb * 1024, have_available = true;
    if (key == "SwapFree:") swap = kb * 1024;
  }
  // Without a MemAvailable line both figures come from sysinfo, which counts in blocks of mem_unit
  // bytes. If that fails too, the answer is 0.
  if (!have_available) {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    available = std::uint64_t{info.freeram} * info.mem_unit;
    swap = std::uint64_t{info.freeswap} * info.mem_unit;
  }
  return available + swap;
}

}  // namespace

// libraries_ starts as null so that SetLibraries finds no earlier service to unhook; from then on
// it is never null.
CPlayView::CPlayView(IPlayerLibraries* libraries)
    : libraries_(nullptr),
      modules_(BuiltinModules()),
      make_directory_(&MakeDirectoryOnHost),
      local_time_(&LocalTimeNow) {
  SetLibraries(libraries);
}

CPlayView::~CPlayView() {
  // The hook captures this object, so it must be gone before the object is. The library service
  // therefore has to outlive the view.
  if (libraries_) libraries_->SetLibraryClosedHook(nullptr);
}

void CPlayView::SetLibraries(IPlayerLibraries* libraries) {
  static CNullPlayerLibraries none;
  // The old service loses its hook before the switch; otherwise closing one of its libraries would
  // still reach this view.
  if (libraries_) libraries_->SetLibraryClosedHook(nullptr);
  libraries_ = libraries ? libraries : &none;
  if (libraries) libraries_->SetLibraryClosedHook([this] { StopTimersWithoutScript(); });
}

// Sends a message without arguments. bus_ must be set, which callers ensure by checking it first.
MsgWord CPlayView::Send(std::int32_t id) {
  MessageBuf<0> m(id);
  return bus_->Send(&m);
}

// A null bus is refused before anything is reset. The library service, module list, directory
// maker and clock function are kept from one binding to the next.
bool CPlayView::Init(CDispatcher* bus) {
  if (!bus) return false;
  // A fresh state for every binding: the library may be bound again.
  quit_ = false;
  palette_display_ = false;
  fps_ = kDefaultFps;
  last_frame_ = 0;
  last_subtick_ = 0;
  timers_ = CScriptTimers();
  redraw_pending_ = true;
  active_ = false;
  pointer_x_ = pointer_y_ = 0;
  system_cursor_ = false;
  input_enabled_ = true;
  cursor_hidden_ = false;
  cursor_sprite_ = hotspot_x_ = hotspot_y_ = 0;
  pointer_on_screen_ = false;
  pointer_left_screen_ = false;
  cursor_stand_in_ = false;
  system_cursor_shown_ = true;  // a fresh window shows it
  palette_ = CPlayerPalette();

  bus_ = bus;
  for (std::uint32_t id : kIds) bus_->Subscribe(this, id, id);
  return true;
}

void CPlayView::DeInit() {
  if (!bus_) return;
  Send(MSG_SHUTDOWN);
  // Closing libraries can run the closed hook, which needs bus_ for the timers, so bus_ is cleared
  // at the very end. That also makes a second DeInit do nothing.
  libraries_->CloseAll();
  for (std::uint32_t id : kIds) bus_->Unsubscribe(this, id, id);
  MessageBuf<1> unload(MSG_SUBSCRIBER_UNLOAD_OWNER, PtrWord(kOwner));
  bus_->Send(&unload);
  bus_ = nullptr;
}

// Returns 1 for an id handled here and 0 for others. Cases without an answer of their own leave
// *result as it came.
int CPlayView::HandleMessage(MessageRecord* msg, MsgWord* result) {
  if (!bus_) return 0;
  switch (msg->id) {
    case MSG_START:
      *result = Start();
      return 1;
    case MSG_IDLE:
      if (!active_) {
        *result = 0;
        return 1;
      }
      // The pass in which quitting is noticed still completes and answers 1; MSG_QUIT goes out
      // after it.
      if (FramePass()) Send(MSG_QUIT);
      *result = 1;
      return 1;
    // The added 1 keeps 0 free to mean paused: work that is due now answers 1, work due in 7 ms
    // answers 8.
    case MSG_IDLE_WAIT: {
      // Only a running loop has a schedule; a paused one waits for input.
      if (!active_) {
        *result = 0;
        return 1;
      }
      // The sub-tick is work only while a subscriber needs it (a movie or a
      // sound plays); otherwise it rides along with the next pass.
      MessageBuf<0> wanted(MSG_TICK_WANTED);
      *result = static_cast<MsgWord>(TimeUntilDue(bus_->Send(&wanted) != 0)) + 1;
      return 1;
    }
    // The answer is turned round: 1 when MSG_CLOSE_REQUESTED comes back as 0, and 0 when it comes
    // back as anything else.
    case MSG_CLOSE_QUERY:
      *result = Send(MSG_CLOSE_REQUESTED) == 0 ? 1 : 0;
      return 1;
    case MSG_RESUME:
      active_ = true;
      return 1;
    case MSG_PAUSE:
      active_ = false;
      return 1;
    case MSG_REDRAW_ALL: {
      redraw_pending_ = true;
      MessageBuf<4> invalidate(MSG_INVALIDATE_SCREEN, 0, 0, 0, 0);
      bus_->Send(&invalidate);
      Send(MSG_RENDER);
      // Table 0 sends the stored entries 1 to 254 again. Level 0xFFFF lies above 100 and is cut to
      // it, so a full redraw also restores full brightness.
      palette_.FromTable(0, 0xFFFF);
      return 1;
    }
    case MSG_TIMER_START:
    case MSG_TIMER_START_ONCE:
      // The two ids differ in the count alone: -1 for MSG_TIMER_START, 1 for the single shot.
      // TimeUntilDue takes every nonzero count as running.
      timers_.Start(msg->IntArg(0), msg->IntArg(1), msg->IntArg(2), msg->id == MSG_TIMER_START ? -1 : 1,
                    plat::TimeGetTime());
      return 1;
    case MSG_TIMER_STOP:
      timers_.Stop(msg->IntArg(0));
      return 1;
    case MSG_TIMER_PAUSE:
      timers_.Pause(msg->IntArg(0), msg->IntArg(1) != 0, plat::TimeGetTime());
      return 1;
    case MSG_QUIT_REQUEST:
      // Nothing stops at once: a pass in progress runs to its end before the flag is returned.
      quit_ = true;
      return 1;
    case MSG_WRITE_DATA_CHECKED:
    case MSG_READ_DATA_CHECKED: {
      // Forwards the four arguments, then compares the answer with the fourth. If 100 was asked
      // for and 60 comes back, the result is 0, so a partial transfer counts as failure.
      MessageBuf<4> data(msg->id == MSG_WRITE_DATA_CHECKED ? MSG_WRITE_DATA : MSG_READ_DATA, msg->Arg(0),
                         msg->Arg(1), msg->Arg(2), msg->Arg(3));
      *result = static_cast<std::int32_t>(bus_->Send(&data)) == msg->IntArg(3) ? 1 : 0;
      return 1;
    }
    case MSG_GET_STRING_RESOURCE:
      *result = StringResource(msg->PtrArg<std::int32_t>(0), static_cast<std::uint32_t>(msg->IntArg(1)));
      return 1;
    case MSG_SYSTEM_INFO: {
      // Kind 1 answers two words, the others one.
      bool ok = true;
      // ok and out are tested apart: SystemInfo accepts a null out and then just answers whether
      // it knows the kind.
      auto* out = msg->OutArray<std::int32_t>(1, msg->IntArg(0) == 1 ? 2 : 1, &ok);
      if (ok) {
        SystemInfo(msg->IntArg(0), out, result);
      } else {
        *result = 0;
      }
      return 1;
    }
    case MSG_GET_TIME:
      *result = GetTime(msg);
      return 1;
    case MSG_PLAYVIEW_RESERVED:
      return 1;
    case MSG_SET_CURSOR_SPRITE:
      *result = SetCursorSprite(msg->IntArg(0), msg->IntArg(1), msg->IntArg(2));
      return 1;
    case MSG_GET_CURSOR_SPRITE:
      *result = cursor_sprite_;
      return 1;
    case MSG_INPUT_ENABLE:
      EnableInput();
      return 1;
    case MSG_INPUT_DISABLE:
      DisableInput();
      return 1;
    case MSG_GET_POINTER_STATE:
      *result = PointerState(msg);
      return 1;
    case MSG_VIEW_ORIGIN_CHANGED:
      ViewOriginChanged(msg->IntArg(0), msg->IntArg(1));
      return 1;
    case MSG_GET_POINTER_POS:
      if (auto* x = msg->OutArg<std::int32_t>(0)) *x = pointer_x_;
      if (auto* y = msg->OutArg<std::int32_t>(1)) *y = pointer_y_;
      return 1;
    case MSG_SET_PALETTE_ENTRIES:
      palette_.SetEntries(msg->Arg(0), msg->IntArg(1), msg->IntArg(2), msg->IntArg(3), palette_display_);
      return 1;
    case MSG_GET_PALETTE_ENTRIES:
      palette_.GetEntries(msg->Arg(0), msg->IntArg(1), msg->IntArg(2));
      return 1;
    case MSG_GET_COLOR_TABLE:
      palette_.GetColourTable(static_cast<std::uint32_t>(msg->IntArg(0)), msg->Arg(1), msg->IntArg(2),
                              msg->IntArg(3));
      return 1;
    case MSG_PALETTE_FROM_TABLE:
      *result = palette_.FromTable(static_cast<std::uint32_t>(msg->IntArg(0)), msg->IntArg(1));
      return 1;
    case MSG_BUILD_COLOR_MAP:
      *result =
          palette_.BuildColourMap(msg->Arg(0), static_cast<std::uint32_t>(msg->IntArg(1)),
                                  static_cast<std::uint32_t>(msg->IntArg(2)), msg->IntArg(3), msg->IntArg(4));
      return 1;
    case MSG_SCRIPT_FINISHED:
    case MSG_LIBRARY_SWITCH:
    case MSG_LIBRARY_OPEN:
    case MSG_LIBRARY_CLOSE:
    case MSG_LIBRARY_FILES_OPEN:
      libraries_->HandleRequest(msg, result);
      return 1;
    default:
      return 0;
  }
}

MsgWord CPlayView::Start() {
  std::int32_t fps = IniInt(bus_, "Common", "FPS", static_cast<std::int32_t>(kDefaultFps));
  // A rate below 1 would divide by zero in the frame schedule; above 1000
  // the period of whole milliseconds would be 0, every pass a frame and the
  // program never idle: the schedule runs at most a frame a millisecond.
  constexpr std::int32_t kMaxFps = 1000;
  fps_ = fps >= 1 ? static_cast<std::uint32_t>(std::min(fps, kMaxFps)) : kDefaultFps;
  palette_display_ = true;
  system_cursor_ = IniInt(bus_, "Common", "SystemCursor", 0) != 0;

  // A failure here is carried in ok: the plug-in loop is skipped and the shared exit below sets
  // quit_.
  bool ok = palette_.Create(bus_);

  // Plug-in libraries under DLLs "1", "2", ... up to the first missing key.
  // A refused one is named in the box, with the key that names it and why
  // it was refused beside the name: one message says all of it.
  const PluginRefusalsReportedByCaller refusals;
  for (std::uint32_t n = 1; ok; ++n) {
    char path[kPathBuffer] = {};
    const std::string key = std::to_string(n);
    MessageBuf<5> ask(MSG_INI_GET_PATH, PtrWord("DLLs"), PtrWord(key.c_str()), PtrWord(""), PtrWord(path),
                      static_cast<MsgWord>(kPathBuffer));
    // A gap ends the list: with keys 1, 2 and 4 present, 4 is never asked for.
    if (bus_->Send(&ask) == 0) break;
    // Ensures the text ends within the buffer, whatever the handler wrote, before it is used as a
    // C string.
    path[kPathBuffer - 1] = '\0';
    MessageBuf<2> load(MSG_SUBSCRIBER_LOAD_DLL, PtrWord(path), PtrWord(kOwner));
    if (bus_->Send(&load) == 0) {
      std::string text = path;
      if (!LastPluginRefusal().empty())
        text += " -- not loaded ([DLLs] " + key + " in book.ini): " + LastPluginRefusal();
      MessageBuf<3> box(MSG_MESSAGE_BOX, PtrWord(text.c_str()), PtrWord(kInitFailedCaption), 1);
      bus_->Send(&box);
      // The first refusal ends the loop and the whole start, so later keys are not tried.
      ok = false;
    }
  }
  if (!ok) {
    quit_ = true;
    return 0;
  }

  // Reached only when every listed plug-in has loaded, so built-in modules register after them. A
  // missing creator, a null module or a refused registration is passed over and does not fail the
  // start.
  for (const BuiltinModule& module : modules_) {
    if (!module.create) continue;
    CSubscriber* created = module.create(*this);
    if (!created) continue;
    MessageBuf<2> reg(MSG_SUBSCRIBER_REGISTER, PtrWord(created), PtrWord(kOwner));
    // A module that refused its Init is not owned by the manager.
    if (bus_->Send(&reg) == 0) delete created;
  }
  // Sent once all registrations are done, so a module can count on the others being present when
  // it arrives.
  Send(MSG_MODULES_READY);
  CreateSaveDirectory();
  std::srand(static_cast<unsigned>(std::time(nullptr)));

  StopTimersWithoutScript();
  // A nonzero answer to MSG_START_LIBRARY_MISSING means try again, and 0 gives up. The loop sets
  // no limit on the tries, so the answering side decides when it ends.
  while (!libraries_->OpenStartLibrary()) {
    if (Send(MSG_START_LIBRARY_MISSING) == 0) {
      quit_ = true;
      return 0;
    }
  }
  return 1;
}

void CPlayView::CreateSaveDirectory() {
  char buffer[kPathBuffer] = {};
  MessageBuf<2> ask(MSG_GET_SAVE_DIR, PtrWord(buffer), static_cast<MsgWord>(kPathBuffer));
  if (bus_->Send(&ask) == 0) return;  // no save directory known
  buffer[kPathBuffer - 1] = '\0';
  std::string dir(buffer);
  // Drops what follows the last backslash: "C:\Games\Save\x" leaves "C:\Games\Save". A text
  // without a backslash is taken whole.
  const std::size_t cut = dir.rfind('\\');
  if (cut != std::string::npos) dir.resize(cut);
  if (dir.empty()) return;

  // The search starts behind the root, so "C:" or the leading "\\" is not itself made. For
  // "C:\Games\Save" it starts at 3, finds the backslash at 8 and makes "C:\Games"; the full path
  // follows after the loop.
  std::size_t from = 0;
  if (dir.size() >= 3) {
    if (dir[1] == ':')
      from = 3;
    else if (dir[0] == '\\' && dir[1] == '\\')
      from = 2;
  }
  for (std::size_t pos = dir.find('\\', from); pos != std::string::npos; pos = dir.find('\\', pos + 1)) {
    // A path that starts with a single backslash would otherwise ask for a directory with an empty
    // name.
    if (pos > 0) make_directory_(dir.substr(0, pos));
  }
  make_directory_(dir);
}

void CPlayView::StopTimersWithoutScript() {
  // The closed hook is set before Init and stays after DeInit, so this can be called with no bus.
  if (bus_) timers_.StopWithoutScript(bus_);
}

bool CPlayView::FramePass() {
  const std::uint32_t now = plat::TimeGetTime();
  timers_.FireDue(bus_, now);

  MsgWord sub_result = 0;
  if (now - last_subtick_ >= kSubTickMs) {
    // Set to the present time rather than moved on by the interval, so missed sub-ticks are
    // dropped and not made up in a burst.
    last_subtick_ = now;
    MessageBuf<1> tick(MSG_TICK, 0);
    sub_result = bus_->Send(&tick);
  }

  // The frame is due a period after the last one. After a restart the
  // schedule stands up to a period ahead of the clock; that is not "due".
  const std::uint32_t period = 1000 / fps_;
  // At 10 frames a second the period is 100. With last_frame_ 1150 and now 1000 the test is 149 <
  // 200, so the schedule is ahead; with both equal the subtraction wraps to the largest value and
  // it is not. Without this test, now - last_frame_ would wrap and look long overdue.
  const bool ahead = last_frame_ - now - 1u < 2 * period;
  const bool frame = !ahead && now - last_frame_ >= period;
  if (frame) {
    // Small delays are caught up, large ones dropped. At 10 frames a second, last_frame_ 1000 and
    // now 1150 give 1100, so the next frame is due at 1200; now 1250 exceeds the 200 ms limit and
    // gives 1350, with the next frame at 1450. The first pass normally restarts this way too, as
    // last_frame_ begins at 0.
    if (now - last_frame_ > 2000 / fps_) last_frame_ = now;
    last_frame_ += period;
    // Cleared before the frame's messages go out, so a redraw asked for while they are handled
    // stays pending.
    redraw_pending_ = false;
    MessageBuf<1> tick(MSG_TICK, 1);
    bus_->Send(&tick);
    Send(MSG_ANIM_ADVANCE);
  }
  // Between frames, a render happens only if the sub-tick was answered with a nonzero value.
  if (frame || sub_result != 0) {
    Send(MSG_RENDER);
    std::int32_t x = kNoPointer, y = kNoPointer;
    MessageBuf<2> pos(MSG_GET_POINTER_POS, PtrWord(&x), PtrWord(&y));
    bus_->Send(&pos);
    // One written coordinate is enough to pass the position on. If both still hold the marker,
    // there is no pointer to report.
    if (x != kNoPointer || y != kNoPointer) {
      MessageBuf<2> buttons(MSG_BUTTONS_POINTER, x, y);
      bus_->Send(&buttons);
    }
  }
  // Runs on every pass, with or without a frame, so sound does not depend on the frame rate.
  Send(MSG_SOUND_SERVICE);

  libraries_->ReadAhead(last_frame_ + period - plat::TimeGetTime());

  if (frame) {
    // A late frame has no time left rather than nearly fifty days.
    const auto left = static_cast<std::int32_t>(last_frame_ + period - plat::TimeGetTime());
    // The time is sent as a float in seconds: 40 ms left becomes 0.04.
    MessageBuf<1> time_left(MSG_FRAME_TIME_LEFT,
                            FloatWord(left > 0 ? static_cast<float>(left) * 0.001f : 0.0f));
    bus_->Send(&time_left);
    // Timers that fell due during the frame's work fire now instead of waiting for the next pass.
    // The clock is read afresh because now dates from the start of the pass.
    timers_.FireDue(bus_, plat::TimeGetTime());
  }
  return quit_;
}

std::uint32_t CPlayView::TimeUntilDue(bool subtick_wanted) const {
  const std::uint32_t now = plat::TimeGetTime();
  // Time left of an interval begun at `since`, on the wrapping clock.
  auto left = [now](std::uint32_t since, std::uint32_t interval) -> std::uint32_t {
    // With since 1000 and interval 100, a clock of 1030 leaves 70 and one of 1100 or later leaves
    // 0.
    const std::uint32_t gone = now - since;
    return gone >= interval ? 0 : interval - gone;
  };
  // The largest value stands for no sub-tick at all, since each std::min below then takes the
  // other time.
  std::uint32_t wait =
      subtick_wanted ? left(last_subtick_, kSubTickMs) : std::numeric_limits<std::uint32_t>::max();
  // The frame, by the rules of FramePass: a schedule standing ahead of the
  // clock (after a restart) is due a period after it.
  const std::uint32_t period = 1000 / fps_;
  const bool ahead = last_frame_ - now - 1u < 2 * period;
  // Follows the restart example: last_frame_ 1350, now 1250 and period 100 give 200, which is the
  // frame at 1450.
  wait = std::min(wait, ahead ? last_frame_ - now + period : left(last_frame_, period));
  for (int i = 0; i < CScriptTimers::kCount; ++i) {
    const ScriptTimer& t = timers_[i];
    // A count of 0 marks a timer that is not running; its old times must not shorten the wait.
    if (t.count != 0) wait = std::min(wait, left(t.last_fire, t.interval));
  }
  return wait;
}

// An unknown kind answers 0 and leaves out untouched. Known kinds answer 1 even when out is null.
void CPlayView::SystemInfo(std::int32_t kind, std::int32_t* out, MsgWord* result) const {
  switch (kind) {
    case 1:
      if (out) out[0] = out[1] = 0;
      break;
    case 2:
      if (out) *out = palette_display_ ? 8 : 24;
      break;
    case 6:
      if (out) *out = 1;
      break;
    case 7:
      if (out) {
        // Capped before the cast to 32 bits: 8 GiB is reported as 2147483647, where a plain cast
        // would give 0.
        const std::uint64_t bytes = FreeMemoryBytes();
        *out = static_cast<std::int32_t>(
            std::min<std::uint64_t>(bytes, std::numeric_limits<std::int32_t>::max()));
      }
      break;
    case 8:
      if (out) *out = static_cast<std::int32_t>(fps_);
      break;
    default:
      *result = 0;
      return;
  }
  *result = 1;
}

MsgWord CPlayView::GetTime(MessageRecord* msg) const {
  const std::tm tm = local_time_();
  // The C library counts months from 0, years from 1900 and weekdays from Sunday as 0. Here
  // January is 1, a year field of 125 becomes 2025, and the week runs from Monday 1 to Sunday 7.
  const std::int32_t values[7] = {tm.tm_hour,
                                  tm.tm_min,
                                  tm.tm_sec,
                                  tm.tm_mday,
                                  tm.tm_mon + 1,
                                  tm.tm_year + 1900,
                                  tm.tm_wday == 0 ? 7 : tm.tm_wday};
  for (std::int32_t i = 0; i < 7; ++i) {
    // Each of the seven places is optional; one that is missing is skipped and the others are
    // still filled.
    if (auto* p = msg->OutArg<std::int32_t>(i)) *p = values[i];
  }
  // Seconds of the high-resolution counter, divided in 64 bits.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // The steady clock has no fixed relation to the time of day and is not moved when that is set,
  // so the difference between two answers is what counts.
  return FloatWord(static_cast<float>(static_cast<double>(ns) / 1e9));
}

MsgWord CPlayView::StringResource(std::int32_t* holder, std::uint32_t id) {
  constexpr std::uint32_t kString = FourCC("STR ");
  const auto* data = static_cast<const std::uint8_t*>(bus_->GetResource(id, kString));
  // Without the resource no message is sent, so the string behind holder keeps its text.
  if (!data) return 0;
  const std::uint32_t size = bus_->GetResourceSize(id, kString);
  const std::uint16_t length = size >= 2 ? le::U16(data) : 0;
  // No more characters than the resource holds.
  const std::uint32_t fits = size >= 2 ? (size - 2) / 2 : 0;
  // Characters take two bytes each. A resource of 10 bytes that claims 6 has room for (10 - 2) / 2
  // = 4, so 4 are sent; one shorter than two bytes gives an empty text.
  const std::uint32_t chars = std::min<std::uint32_t>(length, fits);
  MessageBuf<3> set(MSG_STRING_SET_TEXT, PtrWord(holder), PtrWord(data + 2), static_cast<MsgWord>(chars));
  const MsgWord answer = bus_->Send(&set);
  // The message points straight into the resource, so it is released after the Send and not
  // before.
  bus_->ReleaseResource(id, kString);
  return answer;
}
