// Starting a program or opening a document the way the Windows shell does,
// without a shell: the target names one program (run with posix_spawn and an
// argument vector, never through a command interpreter), or a document,
// folder or address, which the desktop's opener (xdg-open) is asked to open.
// Failures are the shell's numbers, taken from the system's error codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace plat {

class DriveMap;

// The shell's failure numbers (a start that worked answers above 32).
constexpr int SE_ERR_FNF = 2;           // file not found
constexpr int SE_ERR_PNF = 3;           // path not found
constexpr int SE_ERR_ACCESSDENIED = 5;  // access denied
constexpr int SE_ERR_OOM = 8;           // out of memory
constexpr int SE_ERR_NOASSOC = 31;      // nothing can open it
constexpr int kShellStarted = 42;

// The shell number of a system error code of a failed start.
int ShellErrorOf(int err);

// Arguments of a command line taken apart by the Windows rules: blanks
// separate them; double quotes group blanks into one; 2n backslashes before
// a quote give n backslashes and the quote groups, 2n + 1 give n and a
// literal quote; other backslashes stand as they are; "" inside quotes is a
// literal quote.
std::vector<std::string> SplitCommandLine(std::string_view line);

struct ShellStartResult {
  int h_inst_app = 0;  // kShellStarted, or a failure number
  pid_t pid = -1;      // the started process (the program, or the opener)
};

// Starts `target`: an address ("scheme://...", "mailto:...") is opened; a
// Windows path is resolved through `drives`: an executable file runs with
// `args`; "name.exe" (".com", ".bat") with no such file runs the executable
// "name" beside it (the programs of this system carry no extension here); any
// other file or folder is opened. The program starts in the host folder of
// `workDir` (a Windows path; unresolvable: the program's own folder).
ShellStartResult ShellStart(const DriveMap& drives, std::string_view target,
                            const std::vector<std::string>& args, std::string_view work_dir);

// Runs a host program with the given arguments in `workDir` (empty: the
// current one); `search` looks the program up on PATH.
ShellStartResult SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::string& work_dir, bool search = false);

enum class ProcessState { kRunning, kEnded, kUnknown };
// Without waiting: whether a child of this process still runs. A process
// that cannot be asked about (not our child, already collected) is Unknown.
ProcessState PollProcess(pid_t pid, int* exit_code = nullptr);

}  // namespace plat
