// One running copy of a program per user: the copy that runs holds a lock
// file and listens on a local socket named after it. What a later start (or
// the launcher) uses to find the running copy and ask it to come to the front.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace plat {

// The lock file of the program `name` in `folder`.
std::filesystem::path InstanceLockFile(const std::filesystem::path& folder, std::string_view name);
// The folder for the locks: $XDG_RUNTIME_DIR, else the per-user data folder.
std::filesystem::path DefaultInstanceFolder();
// The name of the abstract local socket that the holder of `lockFile` listens on.
std::string InstanceSocketName(const std::filesystem::path& lock_file);
// True when a running copy of `name` listens for later starts; it has then
// been asked to come to the front. Takes no lock, so a copy starting at the
// same moment is never turned away by the question.
bool RaiseRunningInstance(const std::filesystem::path& folder, std::string_view name);

// Watches the listening socket of the running copy on a thread of its own,
// so that the program's loop need not poll it: each later start that
// connects is accepted and remembered, and the waker is called (on the
// watching thread) to interrupt whatever the loop waits for.
class InstanceListener {
 public:
  InstanceListener() = default;
  // Stops watching and closes the socket.
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Takes a listening socket and starts watching it; false (the socket
  // closed) when no thread could be started.
  bool Start(int listen_fd);
  void Stop();
  // Called on the watching thread after a later start asked; empty: none.
  // Once SetWaker returns, the previous waker is not running and will not be
  // called again.
  void SetWaker(std::function<void()> waker);
  // True when a later start asked since the last call.
  bool TakeRaise() { return raised_.exchange(false); }

 private:
  void Watch();

  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> raised_{false};
  std::mutex mutex_;
  std::function<void()> waker_;
};

}  // namespace plat
