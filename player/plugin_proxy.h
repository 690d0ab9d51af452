// The stand-in registered with the subscriber manager for one plug-in
// library: its Init and DeInit call the library's exported InitSubscriber and
// DeInitSubscriber, and deleting it unloads the library. The plug-in's own
// object subscribes the ids; the proxy subscribes none.
#pragma once

#include <memory>
#include <string>

#include "common/bus.h"
#include "platform/dynlib.h"

class CPluginProxy final : public CSubscriber {
 public:
  using InitFn = bool (*)(CDispatcher*);
  using DeInitFn = void (*)();
  using NameFn = const char* (*)();

  CPluginProxy() = default;
  ~CPluginProxy() override;  // unloads the library
  CPluginProxy(const CPluginProxy&) = delete;
  CPluginProxy& operator=(const CPluginProxy&) = delete;

  // Loads the library (a Windows-style path finds the shared object of that
  // file name) and looks up its exports. False when it cannot be loaded;
  // `error` then says why.
  bool Load(const char* path, std::string* error = nullptr);
  // True when the library exports both InitSubscriber and DeInitSubscriber.
  bool HasEntryPoints() const { return init_ && deinit_; }
  // True when both proxies hold the same loaded library (the loader hands
  // out one copy of a library however often it is loaded).
  bool SameLibraryAs(const CPluginProxy& other) const { return init_ && init_ == other.init_; }
  // The host file loaded ("" before a Load succeeded).
  std::string LibraryPath() const { return lib_ ? lib_->Path().string() : std::string(); }

  const char* GetName() override;
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  // The library's InitSubscriber; false without calling anything when an
  // entry point is missing.
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

 private:
  std::unique_ptr<plat::DynLib> lib_;
  InitFn init_ = nullptr;
  DeInitFn deinit_ = nullptr;
  NameFn name_ = nullptr;
};
