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
//
// No exception leaves the library: the exports are guarded here, and the
// object must be a CGuardedSubscriber, whose HandleMessage is guarded (the
// frame refuses to compile with anything else). Other objects a plug-in puts
// on the bus derive from CGuardedSubscriber as well.
#pragma once

#include <type_traits>

#include "common/bus.h"
#include "common/guarded_subscriber.h"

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

  // The object's Init; false without an object. An Init that throws answers
  // false after the object's DeInit has taken back what it subscribed.
  bool InitSubscriber(CDispatcher* bus);
  // The object's DeInit; nothing without an object.
  void DeInitSubscriber();
  // The object's name, or the fall-back name without an object (or when
  // asking throws).
  const char* GetName();

  CSubscriber* Object() const { return object_; }

 private:
  CSubscriber* object_ = nullptr;
  const char* fallback_;
};

}  // namespace kf

#define KF_PLUGIN_FRAME(create_expr, fallback_text)                                                     \
  static_assert(std::is_base_of_v<CGuardedSubscriber, std::remove_pointer_t<decltype(create_expr)>>,    \
                "a plug-in's object is a CGuardedSubscriber, so that no exception leaves the library"); \
  namespace {                                                                                           \
  CSubscriber* KfPluginCreateObject() { return (create_expr); }                                         \
  ::kf::PluginFrame kf_plugin_frame_object(&KfPluginCreateObject, (fallback_text));                     \
  }                                                                                                     \
  extern "C" KF_EXPORT bool InitSubscriber(CDispatcher* bus) {                                          \
    return kf_plugin_frame_object.InitSubscriber(bus);                                                  \
  }                                                                                                     \
  extern "C" KF_EXPORT void DeInitSubscriber() { kf_plugin_frame_object.DeInitSubscriber(); }           \
  extern "C" KF_EXPORT const char* GetName() { return kf_plugin_frame_object.GetName(); }               \
  static_assert(true, "")
