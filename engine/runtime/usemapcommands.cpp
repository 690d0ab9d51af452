#include "engine/runtime/usemapcommands.h"

#include <fstream>
#include <sstream>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/xfpath.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/startup.h"

namespace {

constexpr const char* kReportName = "ausemap.out";

}  // namespace

MapFile::MapFile(const char* path) : Thing(Types_mapFile()), path_(path) {}

MapFile::~MapFile() { delete map_; }

const LinkMap* MapFile::symbols() {
  if (map_) return map_;
  const auto host = Engine_hostPath(XfPath_makeAbsolute(path_.c_str()));
  std::ifstream in;
  if (host) in.open(*host, std::ios::binary);
  if (!in) {
    Engine_setCurrentMessage("Error opening map file.");
    return nullptr;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto* map = new LinkMap();
  const LinkMapStatus status = LinkMap_parse(text.str(), map);
  if (status != LinkMapStatus::kOk) {
    delete map;
    Engine_setCurrentMessage(LinkMap_statusText(status));
    return nullptr;
  }
  if (!UseMap_mapMatchesProgram(*map)) {
    delete map;
    Engine_setCurrentMessage("Map file doesn't match .exe.");
    return nullptr;
  }
  map_ = map;
  return map_;
}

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
  if (!map || !map->symbols()) return 0;
  RefPtr<Thing> u(new UseMap(map));
  return ValueStack_ReplaceTop(u.get());
}

std::uint8_t UseMap_Simulate(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  auto* u = ValueStack_Operand<UseMap>(0, Types_useMap());
  if (!u) return 0;
  const auto host = Engine_hostPath(XfPath_makeAbsolute(path.c_str()));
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
    std::ofstream out(*host, std::ios::binary | std::ios::trunc);
    out << report.str();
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

Thing* MapFile_Load(const char* path) { return new MapFile(path); }
