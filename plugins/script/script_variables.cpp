/*
 * Turns load and unload notices for a table of string slots into reference changes in the string
 * store. A notice passes through the header parser and the range check before each slot is read,
 * changed through the store and written back. Each load adds one reference per slot and each
 * unload takes one away, so the two must stay paired.
 */
#include "plugins/script/script_variables.h"

#include <cstring>

#include "common/msgids.h"
#include "platform/le_bytes.h"
#include "plugins/script/string_store.h"

bool ParseScriptVariables(const void* data, std::size_t size, ScriptVariables* out) {
  if (!data || size < 16) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->kind = le::S32(p + 4);
  out->count = le::S32(p + 8);
  out->offset = le::S32(p + 12);
  return true;
}

bool VariablesFit(const ScriptVariables& vars, ScriptMemorySpan memory) {
  if (!memory.base || vars.count < 0 || vars.offset < 0) return false;
  // Summed in 64 bits so that a large count cannot wrap past the check: offset 100 and count 3 end
  // at 112.
  const std::uint64_t end =
      static_cast<std::uint64_t>(vars.offset) + 4u * static_cast<std::uint64_t>(vars.count);
  return end <= memory.size;
}

bool HandleVariablesNotice(CDispatcher* bus, StringStore& store, ScriptMemorySpan memory,
                           const MessageRecord* msg) {
  if (!bus || !msg || (msg->id != MSG_RESOURCE_LOADED && msg->id != MSG_RESOURCE_UNLOADED)) return false;
  if (static_cast<std::uint32_t>(msg->Arg(1)) != kVariablesType) return false;
  const auto id = static_cast<std::uint32_t>(msg->Arg(0));
  const void* data = bus->GetResource(id, kVariablesType);
  if (!data) return true;
  ScriptVariables vars;
  if (ParseScriptVariables(data, bus->GetResourceSize(id, kVariablesType), &vars) &&
      vars.kind == kStringVariables && VariablesFit(vars, memory)) {
    const bool loading = msg->id == MSG_RESOURCE_LOADED;
    for (std::int32_t i = 0; i < vars.count; ++i) {
      std::uint8_t* place = memory.base + vars.offset + 4 * static_cast<std::size_t>(i);
      std::int32_t slot;
      std::memcpy(&slot, place, sizeof slot);
      if (loading) {
        slot = slot != 0 ? store.Retain(slot) : store.Create(nullptr);
        // Retain answers 0 for an index out of range; such a slot keeps it.
        if (slot == 0) continue;
      } else {
        if (slot == 0) continue;
        // Release zeroes the slot only with the last reference; a string held elsewhere leaves its
        // index here, and a later load retains it again.
        store.Release(&slot);
      }
      std::memcpy(place, &slot, sizeof slot);
    }
  }
  bus->ReleaseResource(id, kVariablesType);
  return true;
}
