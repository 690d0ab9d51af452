// The code-usage monitor: which of the program's own functions a run
// calls. Starting it patches a call to a hook over the first five bytes of
// every function of the program's link map that can take one; the first
// call of each function puts its bytes back and marks it called. Stopping
// puts back what was never called and writes a report that lists the
// counts, the pages the called code spans, a link order of the modules and
// the functions called, in a form that can be read back as a simulation.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/foundation/linkmap.h"

enum UseStatus : std::uint8_t {
  kUseNotCalled = 0,
  kUseToPatch = 1,
  kUsePatched = 2,
  kUseCalled = 3,
  kUseTooSmall = 4,
  kUseCloseReturn = 5,
  kUseCloseReturnKnown = 6,
  kUseAlias = 7,
  kUseMonitor = 8,
  kUseLibrary = 9,
  kUseJumpTarget = 10,
};

// A variable whose address ties a link map to the running program.
extern "C" volatile std::int32_t g_useMapMarker;

// The difference between the running program's addresses and the map's
// (the load address of a position-independent program).
std::uint64_t UseMap_loadBias();
// True when the map's marker variable is where the map puts it.
bool UseMap_mapMatchesProgram(const LinkMap& map);

class UseMapCore {
 public:
  // Over the functions of the map; `bias` is added to its addresses.
  UseMapCore(const LinkMap& map, std::uint64_t bias);
  ~UseMapCore();
  UseMapCore(const UseMapCore&) = delete;
  UseMapCore& operator=(const UseMapCore&) = delete;

  enum class Result { kOk, kAnotherActive, kMonitoring, kUnopenable };
  // Patches every function that can take the hook and makes this the
  // active monitor.
  Result start();
  bool monitoring() const;
  // Puts back every patch, then writes the report.
  void stop(std::ostream& report);
  // Marks the functions named by "+module symbol" lines of a simulation
  // file as called (warnings go to the main log), then nothing else.
  Result simulate(const std::string& hostFile);

  std::size_t functionCount() const { return functions_.size(); }
  const LinkMapSymbol& function(std::size_t i) const { return functions_[i]; }
  UseStatus status(std::size_t i) const { return UseStatus(status_[i]); }
  // The first function of that name, or -1.
  long indexOf(const std::string& name) const;
  std::int32_t unidentifiedCalls() const { return unidentified_; }

  void writeReport(std::ostream& out) const;

 private:
  void prepare(bool simulation);
  void undoPatches(UseStatus after);

  std::vector<LinkMapSymbol> functions_;
  std::vector<std::uintptr_t> addresses_;  // running addresses
  std::vector<std::uint8_t> status_;
  std::vector<std::uint8_t> saved_;  // 5 bytes per function
  std::int32_t unidentified_ = 0;
  bool prepared_ = false;
  bool simulated_ = false;
};

// The module's base name: the text after the last "/" of the object file
// (of the member inside an archive: "lib.a(member.o)" gives "member.o").
std::string UseMap_moduleBaseName(const std::string& module);
// A module of the compiler's or the system's libraries.
bool UseMap_isLibraryModule(const std::string& module);
