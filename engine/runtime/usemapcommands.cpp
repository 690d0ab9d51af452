/*
 * Gives scripts map files and usage maps as objects. A MapFile holds only a path until its symbols
 * are asked for; a UseMap is built from those symbols and passes simulate, start and stop on to
 * its core. Commands on an existing object take it from the value stack and return 0 when it
 * cannot be had.
 */
#include "engine/runtime/usemapcommands.h"

#include <sstream>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/xfpath.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/startup.h"
#include "platform/regular_file.h"

namespace {

constexpr const char* kReportName = "ausemap.out";

}  // namespace

MapFile::MapFile(const char* path) : Thing(Types_mapFile()), path_(path) {}

MapFile::~MapFile() { delete map_; }

namespace {
constexpr std::size_t kMaxMapFileBytes = std::size_t{64} << 20;
}  // namespace

// Reads, parses and matches the map on first use, then hands out the stored one, which this object
// owns. A failure sets a message and stores nothing, so the next call tries again.
const LinkMap* MapFile::symbols() {
  if (map_) return map_;
  const auto host = Engine_hostPath(XfPath_makeAbsolute(path_.c_str()));
  // A regular file only: a pipe in its place must not hold the engine.
  const auto text = host ? plat::ReadRegularFile(*host, kMaxMapFileBytes) : std::nullopt;
  if (!text) {
    Engine_setCurrentMessage("Error opening map file.");
    return nullptr;
  }
  auto* map = new LinkMap();
  const LinkMapStatus status = LinkMap_parse(*text, map);
  if (status != LinkMapStatus::kOk) {
    delete map;
    Engine_setCurrentMessage(LinkMap_statusText(status));
    return nullptr;
  }
  // Tested before map_ is set, so a map that does not match the program is never kept.
  if (!UseMap_mapMatchesProgram(*map)) {
    delete map;
    Engine_setCurrentMessage("Map file doesn't match .exe.");
    return nullptr;
  }
  map_ = map;
  return map_;
}

// The result of symbols() is dereferenced here, so the caller must have seen it succeed, as
// UseMap_New does.
UseMap::UseMap(MapFile* map)
    : Thing(Types_useMap()), map_(map), core_(new UseMapCore(*map->symbols(), UseMap_loadBias())) {}

// A usage map that goes while it monitors puts every patch back first.
UseMap::~UseMap() { delete core_; }

std::uint8_t MapFile_New(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> m(new MapFile(path.c_str()));
  return ValueStack_PushObject(m.get());
}

std::uint8_t UseMap_New(ExecutionContext*) {
  auto* map = ValueStack_Operand<MapFile>(0, Types_mapFile());
  // Loading the map here stores it for the constructor and turns a bad file into a failed command,
  // with the message symbols() has set.
  if (!map || !map->symbols()) return 0;
  RefPtr<Thing> u(new UseMap(map));
  return ValueStack_ReplaceTop(u.get());
}

std::uint8_t UseMap_Simulate(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  auto* u = ValueStack_Operand<UseMap>(0, Types_useMap());
  if (!u) return 0;
  const auto host = Engine_hostPath(XfPath_makeAbsolute(path.c_str()));
  // A path with no host form counts as a file that cannot be opened.
  switch (host ? u->core()->simulate(host->string()) : UseMapCore::Result::kUnopenable) {
    case UseMapCore::Result::kMonitoring:
      Engine_setCurrentMessage("Cannot simulate while monitoring.");
      return 0;
    case UseMapCore::Result::kUnopenable:
      Engine_setCurrentMessage("Error opening simulation file.");
      return 0;
    default:
      break;
  }
  return context->returnTop();
}

std::uint8_t UseMap_Start(ExecutionContext* context) {
  auto* u = ValueStack_Operand<UseMap>(0, Types_useMap());
  if (!u) return 0;
  if (u->core()->start() != UseMapCore::Result::kOk) {
    Engine_setCurrentMessage("Can only start one UseMap at a time.");
    return 0;
  }
  return context->returnTop();
}

std::uint8_t UseMap_Stop(ExecutionContext* context) {
  auto* u = ValueStack_Operand<UseMap>(0, Types_useMap());
  if (!u) return 0;
  std::ostringstream report;
  u->core()->stop(report);
  // in the current folder, spelled as the report's readers expect it
  if (auto host = Engine_hostPath(XfPath_makeAbsolute(kReportName))) {
    host->replace_filename(kReportName);
    const std::string text = report.str();
    plat::FileReplacement out;
    // The report is complete in memory by now, and Commit is reached only when all of it was
    // written.
    if (out.Begin(*host) && out.Write(text.data(), text.size())) out.Commit();
  }
  return context->returnTop();
}

const TypeRecord* Types_mapFile() {
  static constinit EngineTypeHandle handle("MapFile");
  return handle.get();
}
const TypeRecord* Types_useMap() {
  static constinit EngineTypeHandle handle("UseMap");
  return handle.get();
}

// The file is not opened here; a bad path shows when symbols() is called.
Thing* MapFile_Load(const char* path) { return new MapFile(path); }
