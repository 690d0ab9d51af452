/*
 * Loads a plug-in library and looks up its three entry points by name, answering a filled
 * LoadedPlugin only when all were found; it calls none of them itself.
 */
#include "testkit/loaded_plugin.h"

namespace testkit {

std::optional<LoadedPlugin> LoadedPlugin::Open(const char* file_name, std::string* error) {
  LoadedPlugin p;
  p.lib = plat::DynLib::Open(file_name, error);
  if (!p.lib) return std::nullopt;
  p.init = p.lib->FindFunction<bool (*)(CDispatcher*)>("InitSubscriber");
  p.deinit = p.lib->FindFunction<void (*)()>("DeInitSubscriber");
  p.name = p.lib->FindFunction<const char* (*)()>("GetName");
  if (!p.init || !p.deinit || !p.name) {
    *error = std::string(file_name) + " lacks an export";
    return std::nullopt;
  }
  return p;
}

}  // namespace testkit
