// The outer frame of every plug-in library: the library's one subscriber
// object, created when the library is loaded and deleted when it is unloaded,
// and the three exported functions through which the player initialises,
// names and shuts the library down.
//
// A plug-in writes, in one of its source files:
//
//   KF_PLUGIN_FRAME(new CMySubscriber, "My plug-in failed")
//
// The first argument is an expression that creates the object (it may give
// null); the second is the name the library answers when it has no object.
#pragma once

#include "common/bus.h"

#define KF_EXPORT __attribute__((visibility("default")))

namespace kf {

class PluginFrame {
 public:
  using Factory = CSubscriber* (*)();

  // Creates the object; a factory that fails (null or an exception) leaves
  // the frame without one.
  PluginFrame(Factory factory, const char* fallback_name);
  // Deletes the object.
  ~PluginFrame();
  PluginFrame(const PluginFrame&) = delete;
  PluginFrame& operator=(const PluginFrame&) = delete;

  // The object's Init; false without an object.
  bool InitSubscriber(CDispatcher* bus);
  // The object's DeInit; nothing without an object.
  void DeInitSubscriber();
  // The object's name, or the fall-back name without an object.
  const char* GetName();

  CSubscriber* Object() const { return object_; }

 private:
  CSubscriber* object_ = nullptr;
  const char* fallback_;
};

}  // namespace kf

#define KF_PLUGIN_FRAME(create_expr, fallback_text)                                           \
  namespace {                                                                                 \
  CSubscriber* KfPluginCreateObject() { return (create_expr); }                               \
  ::kf::PluginFrame kf_plugin_frame_object(&KfPluginCreateObject, (fallback_text));           \
  }                                                                                           \
  extern "C" KF_EXPORT bool InitSubscriber(CDispatcher* bus) {                                \
    return kf_plugin_frame_object.InitSubscriber(bus);                                        \
  }                                                                                           \
  extern "C" KF_EXPORT void DeInitSubscriber() { kf_plugin_frame_object.DeInitSubscriber(); } \
  extern "C" KF_EXPORT const char* GetName() { return kf_plugin_frame_object.GetName(); }     \
  static_assert(true, "")
