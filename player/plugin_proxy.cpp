/*
 * Forwards the module interface to functions looked up in a loaded library, with fallbacks for a
 * missing name or entry point.
 */
#include "player/plugin_proxy.h"

CPluginProxy::~CPluginProxy() {
  // These point into the library's code, so they are cleared before it goes.
  init_ = nullptr;
  deinit_ = nullptr;
  name_ = nullptr;
  lib_.reset();
}

bool CPluginProxy::Load(const char* path, std::string* error) {
  if (!path || !*path) {
    if (error) *error = "no library named";
    return false;
  }
  lib_ = plat::DynLib::Open(path, error);
  if (!lib_) return false;
  // A missing export does not fail Load; LoadPlugin checks HasEntryPoints afterwards.
  init_ = lib_->FindFunction<InitFn>("InitSubscriber");
  deinit_ = lib_->FindFunction<DeInitFn>("DeInitSubscriber");
  name_ = lib_->FindFunction<NameFn>("GetName");
  return true;
}

const char* CPluginProxy::GetName() {
  if (!name_) return "";
  const char* name = name_();
  return name ? name : "";
}

int CPluginProxy::HandleMessage(MessageRecord*, MsgWord*) { return 0; }

bool CPluginProxy::Init(CDispatcher* bus) {
  if (!HasEntryPoints()) return false;
  return init_(bus);
}

void CPluginProxy::DeInit() {
  if (deinit_) deinit_();
}
