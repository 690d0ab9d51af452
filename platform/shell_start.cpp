/*
 * Turns a request to start something into a child process and answers with a shell number and a
 * pid. ShellStart sorts the target: an address goes straight to Open, while a path is resolved
 * through the DriveMap and then either run or handed to Open. Both routes end in SpawnProgram,
 * whose system errors ShellErrorOf translates. PollProcess can later be asked about the returned
 * pid and collects the child once it has ended.
 */
#include "platform/shell_start.h"

#include <cerrno>
#include <system_error>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/profile.h"
#include "platform/winpath.h"

extern char** environ;

namespace fs = std::filesystem;

namespace plat {

namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

bool IsAddress(std::string_view t) {
  if (t.size() >= 7 && EqualsNoCase(t.substr(0, 7), "mailto:")) return true;
  const std::size_t colon = t.find("://");
  if (colon == std::string_view::npos || colon < 2) return false;
  for (char c : t.substr(0, colon))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

bool IsExecutableFile(const fs::path& p) {
  struct stat st {};
  // Folders usually carry the execute bit too, so the regular-file test keeps them from being run.
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

ShellStartResult Open(const std::string& what, const std::string& work_dir) {
  ShellStartResult r = SpawnProgram("xdg-open", {what}, work_dir, true);
  // No opener at all: nothing is associated with the file.
  if (r.h_inst_app == SE_ERR_FNF) r.h_inst_app = SE_ERR_NOASSOC;
  return r;
}

}  // namespace

int ShellErrorOf(int err) {
  switch (err) {
    case ENOENT:
      return SE_ERR_FNF;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return SE_ERR_PNF;
    case EACCES:
    case EPERM:
      return SE_ERR_ACCESSDENIED;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return SE_ERR_OOM;
    default:
      return SE_ERR_NOASSOC;  // ENOEXEC and whatever else cannot be run
  }
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && IsBlankChar(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t k = 0;
        while (i < n && line[i] == '\\') ++k, ++i;
        if (i < n && line[i] == '"') {
          // Three backslashes and a quote give one backslash and a literal quote. With two, one
          // backslash is added and the quote is left for the next pass, where it toggles grouping.
          arg.append(k / 2, '\\');
          if (k % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(k, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Grouping stays on after a doubled quote, so "a""b c" is the single argument a"b c.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && IsBlankChar(c)) break;
      arg += c;
      ++i;
    }
    // Pushed even when empty, so a bare "" still counts as an argument; an unclosed quote runs to
    // the end of the line.
    args.push_back(std::move(arg));
  }
  return args;
}

ShellStartResult SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& work_dir, bool search) {
  // These pointers borrow from program and args, which must stay unchanged until the spawn call
  // returns.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return {SE_ERR_OOM, -1};
  int err = 0;
  // The folder change happens in the child; this process keeps its own current folder.
  if (!work_dir.empty()) err = posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
  pid_t pid = -1;
  if (err == 0)
    err = search ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                 : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn calls return the error number directly, so errno is not consulted.
  if (err != 0) return {ShellErrorOf(err), -1};
  return {kShellStarted, pid};
}

ShellStartResult ShellStart(const DriveMap& drives, std::string_view target,
                            const std::vector<std::string>& args, std::string_view work_dir) {
  if (target.empty()) return {SE_ERR_FNF, -1};
  std::string host_work_dir;
  std::error_code ec;
  // A working folder that does not resolve or exist is no failure; it stays empty here, and a path
  // target then uses its own folder.
  if (auto w = drives.Resolve(work_dir); w && fs::is_directory(*w, ec)) host_work_dir = w->string();

  if (IsAddress(target)) return Open(std::string(target), host_work_dir);

  PathError perr = PathError::kNone;
  const auto host = drives.Resolve(target, &perr);
  if (!host) return {perr == PathError::kEmpty ? SE_ERR_FNF : SE_ERR_PNF, -1};
  const fs::path folder = host->parent_path();
  if (host_work_dir.empty()) host_work_dir = folder.string();
  // A missing parent folder is reported as path not found, a missing file within an existing one
  // as file not found.
  if (!fs::is_directory(folder, ec)) return {SE_ERR_PNF, -1};
  if (!fs::is_directory(host_work_dir, ec)) host_work_dir = folder.string();

  fs::path program = *host;
  if (!fs::exists(program, ec)) {
    // "name.exe" stands for the program "name" of this system.
    const std::string name = program.filename().string();
    const std::size_t dot = name.rfind('.');
    // A name such as ".exe" would leave nothing to look for once its extension is cut.
    if (dot == std::string::npos || dot == 0) return {SE_ERR_FNF, -1};
    const std::string ext = name.substr(dot);
    if (!EqualsNoCase(ext, ".exe") && !EqualsNoCase(ext, ".com") && !EqualsNoCase(ext, ".bat"))
      return {SE_ERR_FNF, -1};
    const auto found = FindNoCase(folder, name.substr(0, dot));
    if (!found) return {SE_ERR_FNF, -1};
    // A program that is there but may not be run is refused as such.
    if (!IsExecutableFile(folder / *found))
      return {fs::is_regular_file(folder / *found, ec) ? SE_ERR_ACCESSDENIED : SE_ERR_FNF, -1};
    program = folder / *found;
  }
  // Only a program receives args; a document or folder is opened with its path alone.
  if (IsExecutableFile(program)) return SpawnProgram(program.string(), args, host_work_dir);
  return Open(program.string(), host_work_dir);
}

ProcessState PollProcess(pid_t pid, int* exit_code) {
  // To waitpid, zero and negative values mean groups of children or any child, so it could collect
  // the wrong one.
  if (pid <= 0) return ProcessState::kUnknown;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ProcessState::kRunning;
  if (r < 0) return ProcessState::kUnknown;
  if (WIFEXITED(status) || WIFSIGNALED(status)) {
    // A child killed by signal 9 reports 137. The exit code is available once: waitpid has
    // collected the child, and asking again normally gives kUnknown.
    if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ProcessState::kEnded;
  }
  return ProcessState::kRunning;  // stopped or continued: still there
}

}  // namespace plat
