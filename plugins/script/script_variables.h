// "VARI" resources: the script variables of one library section that hold
// strings. A table names consecutive 4-byte slots of script memory; when the
// section is loaded each slot receives a string (a new empty one when it
// holds 0, one more reference otherwise), and when it goes away each slot
// gives its reference back.
//
// Script memory belongs to the interpreter; this code sees it only as a span
// of bytes, which the interpreter hands in on each notice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bus.h"

class StringStore;

constexpr std::uint32_t kVariablesType = FourCC("VARI");
constexpr std::int32_t kStringVariables = 8;  // the string value type

// The interpreter's script memory as this code needs it.
struct ScriptMemorySpan {
  std::uint8_t* base = nullptr;
  std::size_t size = 0;
};

// A "VARI" resource: 4 bytes not read, then kind, count and the script-memory
// offset of the first slot, each a little-endian int32.
struct ScriptVariables {
  std::int32_t kind = 0;
  std::int32_t count = 0;
  std::int32_t offset = 0;
};

// Reads the header from `size` bytes; false when they are too few.
bool ParseScriptVariables(const void* data, std::size_t size, ScriptVariables* out);

// True when the table's slots lie inside the memory span.
bool VariablesFit(const ScriptVariables& vars, ScriptMemorySpan memory);

// Acts on MSG_RESOURCE_LOADED / MSG_RESOURCE_UNLOADED for type "VARI":
// fetches the resource, sets up or gives back the strings of its slots and
// releases the resource. A missing or malformed resource, or one whose slots
// lie outside script memory, changes nothing. Answers true when the notice
// was about a "VARI" resource (whatever came of it).
bool HandleVariablesNotice(CDispatcher* bus, StringStore& store, ScriptMemorySpan memory,
                           const MessageRecord* msg);
