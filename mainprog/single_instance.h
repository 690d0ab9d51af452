// One running copy per user. The first start takes a lock file and listens on
// a local socket; a later start finds the lock taken, asks the running copy
// through the socket to come to the front, and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/instance_lock.h"

class CInstanceLock {
 public:
  CInstanceLock() = default;
  ~CInstanceLock();
  CInstanceLock(const CInstanceLock&) = delete;
  CInstanceLock& operator=(const CInstanceLock&) = delete;

  // The folder for the lock: $XDG_RUNTIME_DIR, else the per-user data folder.
  static std::filesystem::path DefaultFolder();

  // True when this is the only running copy (the lock is now ours). False
  // when another copy holds it; that copy has then been asked to come to
  // the front.
  bool Acquire(const std::filesystem::path& folder, const std::string& name);
  // True when a later start asked the running copy to come to the front
  // since the last call. The socket is watched on a thread of the platform
  // layer; asking costs no system call.
  bool RaiseRequested() { return listener_.TakeRaise(); }
  // Called (on the watching thread) when a later start asks, so that the
  // program's wait for input ends; empty: none. Cleared before what it
  // wakes goes away.
  void SetWaker(std::function<void()> waker) { listener_.SetWaker(std::move(waker)); }

 private:
  int lock_fd_ = -1;
  plat::InstanceListener listener_;
};
