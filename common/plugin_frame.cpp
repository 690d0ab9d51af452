#include "common/plugin_frame.h"

#include <exception>

namespace kf {

PluginFrame::PluginFrame(Factory factory, const char* fallback_name)
    : fallback_(fallback_name ? fallback_name : "") {
  if (!factory) return;
  try {
    object_ = factory();
  } catch (const std::exception&) {
    // A library that cannot build its object still loads; it refuses Init.
    object_ = nullptr;
  }
}

PluginFrame::~PluginFrame() {
  CSubscriber* o = object_;
  object_ = nullptr;
  delete o;
}

bool PluginFrame::InitSubscriber(CDispatcher* bus) { return object_ ? object_->Init(bus) : false; }

void PluginFrame::DeInitSubscriber() {
  if (object_) object_->DeInit();
}

const char* PluginFrame::GetName() {
  if (!object_) return fallback_;
  const char* name = object_->GetName();
  return name ? name : "";
}

}  // namespace kf
