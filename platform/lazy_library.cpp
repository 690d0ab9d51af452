#include "platform/lazy_library.h"

#include <cstdio>
#include <map>

#include <dlfcn.h>

namespace plat {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, LazyLibrary*> libraries;
  std::map<std::string, std::string> overrides;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every library and exit handler
  return *registry;
}

}  // namespace

LazyLibrary::LazyLibrary(const char* key, const char* file, const char* feature, BindFn bind, StubFn stub)
    : key_(key), file_(file), feature_(feature), bind_(bind), stub_(stub) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A library enters the registry only when its Library() is first called; an override set earlier
  // waits in `overrides` until Load reads it.
  r.libraries[key_] = this;
}

void LazyLibrary::Load() {
  std::string file = file_;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (auto it = r.overrides.find(key_); it != r.overrides.end()) file = it->second;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have finished loading while this one waited for the mutex; relaxed is
  // enough, as the mutex already orders the two.
  if (ready_.load(std::memory_order_relaxed)) return;
  std::string reason;
  // Global, so that what the library loads later (its own plug-ins) finds
  // it; lazy, so that only the functions called are bound.
  void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!handle) {
    // dlerror may return null, which must not be assigned to a std::string.
    const char* why = dlerror();
    reason = why ? why : "not found";
  } else {
    std::string missing;
    if (!bind_(handle, &missing)) reason = "it has no function " + missing;
  }
  present_ = reason.empty();
  if (!present_) {
    // Every call fails from now on; the one dlopen'd (if any) stays open,
    // as an open library would.
    stub_();
    error_ = file + " could not be loaded (needed for " + feature_ + "): " + reason;
    std::fprintf(stderr, "%s\n", error_.c_str());
  }
  // Stored last: the release pairs with the acquire in Ensure, so a thread that sees true also
  // sees the filled table.
  ready_.store(true, std::memory_order_release);
}

bool LazyLibrary::Available(std::string* error) {
  Ensure();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!present_ && error) *error = error_;
  return present_;
}

std::string LazyLibrary::Error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void LazyLibrary::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The table keeps its old pointers until the next Ensure refills it, so no other thread may be
  // calling through it now. The old handle is not closed.
  ready_.store(false, std::memory_order_release);
  present_ = false;
  error_.clear();
}

void LazyLibrary_OverrideFile(const char* key, const char* file) {
  LazyLibrary* library = nullptr;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (file && *file)
      r.overrides[key] = file;
    else
      r.overrides.erase(key);
    if (auto it = r.libraries.find(key); it != r.libraries.end()) library = it->second;
  }
  // Null when the library has not been used yet; there is then nothing to forget.
  if (library) library->Reset();
}

std::string LazyLibrary_Error(const char* key) {
  LazyLibrary* library = nullptr;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (auto it = r.libraries.find(key); it != r.libraries.end()) library = it->second;
  }
  return library ? library->Error() : std::string();
}

namespace lazy_detail {

void* Find(void* handle, const char* name, bool* complete, std::string* missing) {
  void* address = dlsym(handle, name);
  if (!address && *complete) {
    *complete = false;
    *missing = name;
  }
  return address;
}

}  // namespace lazy_detail
}  // namespace plat
