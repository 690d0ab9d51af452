/*
 * Binds a movie library at run time through one exported function that hands out the others by
 * ordinal, and counts its users so that the last release drops it. Loading first rewrites sound
 * rates in a settings file; the old values stay in memory until a restore, also run at exit,
 * writes them back. The library's and the file's state live in the statics behind Lib() and Ini(),
 * the switch in a plain global. A pointer from the table holds only between a load and its
 * matching release, so the version query takes a load of its own.
 */
#include "engine/media/qtlib.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/foundation/diag.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/messages.h"
#include "engine/foundation/settings.h"
#include "engine/media/waveout_engine.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/startup.h"
#include "platform/dynlib.h"
#include "platform/profile.h"

namespace {

constexpr const char* kLibraryName = "QTW32.DLL";
constexpr const char* kIniFile = "qtw.ini";
constexpr const char* kIniSections[2] = {"Sound", "Sound 32"};
constexpr int kRates = 8;
constexpr const char* kSoundRate = "22050";

// `table` holds one pointer per ordinal and is filled as a whole or all null; `loads` counts the
// users, which can be more than one for a single open library.
struct LibraryState {
  std::unique_ptr<plat::DynLib> library;
  int loads = 0;
  std::array<void*, kQtwOrdinals> table{};
  std::string testName;
  std::int32_t version = 0;
  bool haveVersion = false;
};

LibraryState& Lib() {
  static LibraryState state;
  return state;
}

struct IniSectionState {
  bool disabledAutoRate = false;
  std::int32_t requested[kRates] = {};
  std::int32_t actual[kRates] = {};
};

// `adjusted` means the saved values are in `sections` and still have to be written back;
// `settingRead` keeps the AdjustQtwIni setting from being read again.
struct IniState {
  IniSectionState sections[2];
  bool adjusted = false;
  bool settingRead = false;
  bool leaveAlone = false;
};

IniState& Ini() {
  static IniState state;
  return state;
}

bool g_switch = false;

[[noreturn]] void FailToLoad() {
  const char* pattern = Msg_get("NOLOAD");
  std::string text;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      text += kLibraryName;
      ++p;
    } else {
      text += *p;
    }
  }
  Diag_fatalError(text.c_str(), true);
}

void Unload() {
  LibraryState& s = Lib();
  s.library.reset();
  s.table.fill(nullptr);
}

// ---- "qtw.ini" ------------------------------------------------------------

std::string ReadKey(const std::filesystem::path& file, const char* section, const char* key) {
  char buffer[81];
  plat::ProfileGetString(section, key, "", buffer, sizeof buffer, file);
  return buffer;
}

// A key the settings file refused is said in the log and on the terminal;
// the run goes on (the movie library keeps its own setting).
void WriteKey(const std::filesystem::path& file, const char* section, const char* key, const char* value) {
  if (plat::ProfileWriteString(section, key, value, file)) return;
  const std::string text = std::string("Couldn't write key ") + key + " of section " + section + " to " +
                           file.string() + ": " + std::strerror(errno);
  ZulLog_write(text + "\n");
  Diag_terminalLine(text);
}

std::string RateKey(const char* stem, int i) { return stem + std::to_string(i); }

}  // namespace

// ---- the library --------------------------------------------------------------

int QtLib_load() {
  // Comes before the open, so the file already holds the new rates when the library is loaded.
  QtIni_adjust();
  LibraryState& s = Lib();
  // Each call adds a user, also when the library is already there, and needs its own
  // QtLib_release().
  ++s.loads;
  if (s.library) return 1;
  const std::string name = s.testName.empty() ? kLibraryName : s.testName;
  std::unique_ptr<plat::DynLib> library = plat::DynLib::Open(name);
  QtwEntryFn entry = library ? library->FindFunction<QtwEntryFn>(QTW_ENTRY_SYMBOL) : nullptr;
  if (!entry) {
    // Takes this call's count back, so that the state says "not loaded" when the engine stops.
    --s.loads;
    FailToLoad();
  }
  for (int ordinal = kQtwFirstOrdinal; ordinal <= kQtwLastOrdinal; ++ordinal) {
    void* fn = entry(ordinal);
    if (!fn) {
      s.table.fill(nullptr);
      library.reset();
      --s.loads;
      FailToLoad();
    }
    // Ordinal 100 lands at index 0 and ordinal 210 at index 110.
    s.table[static_cast<std::size_t>(ordinal - kQtwFirstOrdinal)] = fn;
  }
  // its decoders keep state of their own for the run (an unloaded one
  // would leave it behind in memory that is gone)
  library->Pin();
  s.library = std::move(library);
  return 1;
}

void QtLib_release() {
  LibraryState& s = Lib();
  // A release without a load is ignored, so the count cannot go below zero.
  if (s.loads <= 0) return;
  if (--s.loads == 0 && s.library) Unload();
}

int QtLib_loadCount() { return Lib().loads; }
bool QtLib_loaded() { return Lib().library != nullptr; }

void* QtLib_entry(int ordinal) {
  if (ordinal < kQtwFirstOrdinal || ordinal > kQtwLastOrdinal) return nullptr;
  return Lib().table[static_cast<std::size_t>(ordinal - kQtwFirstOrdinal)];
}

bool QtLib_isForbidden(int ordinal) {
  return ordinal == 156 || ordinal == 177 || ordinal == 192 || ordinal == 199;
}

void QtLib_callForbidden(int ordinal) { Diag_assertFailed("qtw32", ordinal); }

// Takes a load of its own for the query and gives it back at the end. A failed query is not
// remembered: it answers 0 and the next call asks again.
std::int32_t QtLib_version() {
  LibraryState& s = Lib();
  if (s.haveVersion) return s.version;
  QtLib_load();
  std::int32_t version = 0;
  const std::int32_t result = QtLib_fn<QtwInitialize>(100)(&version);
  if (result == 0) {
    s.version = version;
    s.haveVersion = true;
  }
  // Movies that are open keep QuickTime running: terminating it here would
  // pull it from under them.
  if (s.loads <= 1) QtLib_fn<QtwTerminate>(101)(result);
  QtLib_release();
  return s.version;
}

std::string QtLib_versionTextOf(std::int32_t v) {
  char text[32];
  // Four bits, four bits and a byte: 0x2111 gives "2.1.17".
  std::snprintf(text, sizeof text, "%d.%d.%d", (v >> 12) & 15, (v >> 8) & 15, v & 255);
  return text;
}

std::string QtLib_versionText() { return QtLib_versionTextOf(QtLib_version()); }

// ---- "qtw.ini" ----------------------------------------------------------------

void QtIni_adjust() {
  IniState& ini = Ini();
  if (ini.adjusted) return;
  if (!ini.settingRead) {
    ini.settingRead = true;
    const char* setting = IniSect_read("AdjustQtwIni");
    ini.leaveAlone = setting && plat::EqualsNoCase(setting, "No");
  }
  if (ini.leaveAlone) return;
  const auto file = IniSect_hostFile(kIniFile);
  // `adjusted` stays false without a path, so a later load tries again.
  if (!file) return;
  for (int k = 0; k < 2; ++k) {
    const char* section = kIniSections[k];
    IniSectionState& saved = ini.sections[k];
    // Each old value is read before its key is overwritten; the other way round the restore would
    // write back the engine's own values.
    saved.disabledAutoRate = ReadKey(*file, section, "DisableAutoRateAdjust") == "1";
    WriteKey(*file, section, "DisableAutoRateAdjust", "1");
    for (int i = 0; i < kRates; ++i) {
      const std::string requested = RateKey("RequestedRate", i);
      // atoi gives 0 for text that holds no number, and 0 marks a rate that is neither changed
      // here nor written back by QtIni_restore().
      saved.requested[i] = std::atoi(ReadKey(*file, section, requested.c_str()).c_str());
      if (saved.requested[i] != 0) WriteKey(*file, section, requested.c_str(), kSoundRate);
      const std::string actual = RateKey("ActualRate", i);
      saved.actual[i] = std::atoi(ReadKey(*file, section, actual.c_str()).c_str());
      if (saved.actual[i] != 0) WriteKey(*file, section, actual.c_str(), kSoundRate);
    }
  }
  ini.adjusted = true;
}

void QtIni_restore() {
  IniState& ini = Ini();
  if (!ini.adjusted) return;
  const auto file = IniSect_hostFile(kIniFile);
  if (!file) return;
  for (int k = 0; k < 2; ++k) {
    const char* section = kIniSections[k];
    const IniSectionState& saved = ini.sections[k];
    // Anything that was not "1" comes back as "0".
    WriteKey(*file, section, "DisableAutoRateAdjust", saved.disabledAutoRate ? "1" : "0");
    for (int i = 0; i < kRates; ++i) {
      if (saved.requested[i] != 0)
        WriteKey(*file, section, RateKey("RequestedRate", i).c_str(),
                 std::to_string(saved.requested[i]).c_str());
      if (saved.actual[i] != 0)
        WriteKey(*file, section, RateKey("ActualRate", i).c_str(), std::to_string(saved.actual[i]).c_str());
    }
  }
  // Cleared last; a second restore then does nothing and a later load adjusts the file afresh.
  ini.adjusted = false;
}

bool QtIni_adjusted() { return Ini().adjusted; }

// ---- the switch and the movie name ----------------------------------------------

bool QuickTime_switchOn() { return g_switch; }

void QuickTime_setSwitch(bool on) {
  g_switch = on;
  // while movies may play through the real device, it stays open
  WaveOut_engine().keepDeviceOpen = on;
}

const TypeRecord* Types_qtMovieName() {
  static constinit EngineTypeHandle handle("QtMovieName");
  return handle.get();
}

QtMovieName::QtMovieName(const char* fileName)
    : ThingValue(Types_qtMovieName()), fileName_(fileName ? fileName : "") {}

Thing* QtLib_movieFileLoader(const char* path) { return new QtMovieName(path ? path : ""); }

namespace {

template <bool On>
std::uint8_t SetSwitch(ExecutionContext* context) {
  QuickTime_setSwitch(On);
  return context->returnNothing();
}

void RestoreAtExit(void*) { QtIni_restore(); }

}  // namespace

void QtLib_registerNatives() {
  Natives_add("QuickTime_on", &SetSwitch<true>);
  Natives_add("QuickTime_off", &SetSwitch<false>);
  static bool exitHandler = false;
  // The flag keeps a repeated registration from adding the exit handler twice.
  if (!exitHandler) {
    exitHandler = true;
    Diag_addExitHandler(&RestoreAtExit, nullptr, 50);
  }
}

void QtLib_setLibraryNameForTesting(const char* name) { Lib().testName = name ? name : ""; }

// Drops the library whatever the count says, and forgets the saved rates without writing them
// back, so a test that needs the old file must call QtIni_restore() first.
void QtLib_resetForTesting() {
  LibraryState& s = Lib();
  Unload();
  s.loads = 0;
  s.haveVersion = false;
  s.version = 0;
  s.testName.clear();
  Ini() = IniState{};
  QuickTime_setSwitch(false);
}
