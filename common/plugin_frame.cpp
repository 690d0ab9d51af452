#include "common/plugin_frame.h"

namespace kf {

PluginFrame::PluginFrame(Factory factory, const char* fallback_name)
    : fallback_(fallback_name ? fallback_name : "") {
  // A library that cannot build its object still loads; it refuses Init.
  if (factory) object_ = NoThrow("the plug-in's constructor", static_cast<CSubscriber*>(nullptr), factory);
}

PluginFrame::~PluginFrame() {
  CSubscriber* o = object_;
  object_ = nullptr;
  delete o;
}

bool PluginFrame::InitSubscriber(CDispatcher* bus) {
  if (!object_) return false;
  try {
    return object_->Init(bus);
  } catch (...) {
    ReportCaught("InitSubscriber");
  }
  // Whatever the object subscribed before it failed is taken back: the
  // player unloads a library whose Init failed.
  NoThrow("InitSubscriber", [this] { object_->DeInit(); });
  return false;
}

void PluginFrame::DeInitSubscriber() {
  if (object_) NoThrow("DeInitSubscriber", [this] { object_->DeInit(); });
}

const char* PluginFrame::GetName() {
  if (!object_) return fallback_;
  const char* name = NoThrow("GetName", fallback_, [this] { return object_->GetName(); });
  return name ? name : "";
}

}  // namespace kf
