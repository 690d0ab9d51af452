// A plug-in library loaded by its Windows-style name and bound through its
// three exports, as the player binds it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/bus.h"
#include "platform/dynlib.h"

namespace testkit {

struct LoadedPlugin {
  std::unique_ptr<plat::DynLib> lib;
  bool (*init)(CDispatcher*) = nullptr;
  void (*deinit)() = nullptr;
  const char* (*name)() = nullptr;

  // Nothing, and why in *error, when the library cannot be loaded or lacks
  // an export.
  static std::optional<LoadedPlugin> Open(const char* file_name, std::string* error);
};

}  // namespace testkit
