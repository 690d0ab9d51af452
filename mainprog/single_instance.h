// One running copy per user. The first start takes a lock file and listens on
// a local socket; a later start finds the lock taken, asks the running copy
// through the socket to come to the front, and ends.
#pragma once

#include <filesystem>
#include <string>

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
  // Polled by the running copy: true when a later start asked it to come to
  // the front since the last call.
  bool RaiseRequested();

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};
