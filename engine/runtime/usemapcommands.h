// The code-usage monitor's script classes: a link map object for the map
// file of this program, and a usage map over it that monitors a run, or
// simulates one from a list of functions, and writes "ausemap.out".
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/heapstring.h"
#include "engine/foundation/linkmap.h"
#include "engine/foundation/usemap.h"
#include "engine/runtime/objects.h"

class MapFile : public Thing {
 public:
  explicit MapFile(const char* path);
  ~MapFile() override;

  // The map, read on first use; null with the current message set when it
  // cannot be read or does not belong to this program.
  const LinkMap* symbols();

 private:
  HeapString path_;
  LinkMap* map_ = nullptr;
};

class UseMap : public Thing {
 public:
  explicit UseMap(MapFile* map);
  ~UseMap() override;

  UseMapCore* core() { return core_; }

 private:
  RefPtr<MapFile> map_;
  UseMapCore* core_;
};

std::uint8_t MapFile_New(ExecutionContext* context);
// The file loader of link-map files: a new MapFile for the path (the map is
// read when first used).
Thing* MapFile_Load(const char* path);
std::uint8_t UseMap_New(ExecutionContext* context);
std::uint8_t UseMap_Simulate(ExecutionContext* context);
std::uint8_t UseMap_Start(ExecutionContext* context);
std::uint8_t UseMap_Stop(ExecutionContext* context);

const TypeRecord* Types_mapFile();
const TypeRecord* Types_useMap();
