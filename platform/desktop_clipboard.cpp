/*
 * Hands a BMP image to a desktop clipboard program by running it as a child process. The
 * environment decides which program and arguments to use, and a search of PATH gives its full
 * path. The image then goes through a socket to the child's standard input, and closing that
 * socket marks the end of the data. Success needs both a complete send and a zero exit status.
 */
#include "platform/desktop_clipboard.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat {
namespace {

// The full path of an executable found on PATH, or "".
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string all(path);
  std::size_t start = 0;
  // With "/usr/bin:/bin" (13 characters) start takes 0, then 9, then 14, which ends the loop.
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    const std::string dir = all.substr(start, end - start);
    if (!dir.empty()) {
      const std::string full = dir + "/" + name;
      struct stat st {};
      // Directories can pass the X_OK test too, hence the check for a regular file.
      if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

std::vector<std::string> ClipboardImageTool() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) {
    const std::string tool = FindOnPath("wl-copy");
    if (!tool.empty()) return {tool, "--type", "image/bmp"};
  }
  // Also reached when WAYLAND_DISPLAY is set but wl-copy was not found.
  const char* x = std::getenv("DISPLAY");
  if (x && *x) {
    const std::string tool = FindOnPath("xclip");
    if (!tool.empty()) return {tool, "-selection", "clipboard", "-t", "image/bmp", "-i"};
  }
  return {};
}

bool OfferClipboardImage(const std::vector<std::uint8_t>& bmp_file) {
  const std::vector<std::string> argv_strings = ClipboardImageTool();
  if (argv_strings.empty() || bmp_file.empty()) return false;
  // A socket pair rather than a pipe: a tool that ends early gives an
  // error on send, not a SIGPIPE.
  int fds[2];
  // Close-on-exec keeps the child from inheriting fds[0], which would hold the stream open and
  // hide its end. The dup2 copy on descriptor 0 does not carry the flag.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // These pointers borrow from argv_strings, which must stay alive and unchanged until the spawn.
  for (const std::string& a : argv_strings) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy gone, a child that exits makes send fail instead of block.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  bool sent = true;
  std::size_t done = 0;
  while (done < bmp_file.size()) {
    const ssize_t n = send(fds[0], bmp_file.data() + done, bmp_file.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // No early return here: the child still has to be waited for below, or it would stay a
      // zombie.
      sent = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The tool sees end of input only now, so this must come before the wait.
  close(fds[0]);
  // Both tools leave a child serving the clipboard and end once they have
  // read their input; one that hangs is left running after two seconds.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno != EINTR) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace plat
