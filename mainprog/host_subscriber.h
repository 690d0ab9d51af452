// The main program's one subscriber on the player's bus. It answers the
// settings, path and directory requests from the two settings files, hands
// out the main window and the screen's work buffer, presents rectangles,
// sets the palette, brightness and cursor, shows message boxes and closes the
// window on request. It answers the data-stream messages for data handles
// that name files of the save directory (CSavedWork). It also keeps what start-up found: the data settings
// file, the data root and the player library it bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/bus.h"
#include "common/guarded_subscriber.h"
#include "mainprog/saved_work.h"
#include "platform/dynlib.h"
#include "platform/lowmem.h"
#include "platform/winpath.h"

class CMainFrame;

class CHostSubscriber final : public CGuardedSubscriber {
 public:
  // Longest settings value or path kept, without its terminating zero.
  static constexpr std::size_t kMaxPath = 259;
  // Longest section or key name taken from a script string.
  static constexpr std::size_t kMaxName = 127;

  CHostSubscriber() = default;
  // Unsubscribes, ends the player (its DeInitSubscriber) and frees it.
  ~CHostSubscriber() override;
  CHostSubscriber(const CHostSubscriber&) = delete;
  CHostSubscriber& operator=(const CHostSubscriber&) = delete;

  // CSubscriber.
  const char* GetName() override { return "DataTable"; }
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // ---- start-up
  // The drive map that Windows paths resolve through, the program's own
  // host path and its command line (the text after the program's name).
  void SetEnvironment(plat::DriveMap* drives, std::string program_path, std::string command_line);
  // Finds the data settings file: the command line, else "book.ini" in the
  // product disc's folder of "qx.ini", asking for the disc until it is found
  // or the user cancels. Shows its own messages.
  bool FindDataSettingsFile();
  // Loads the player library the data settings file names, fetches its bus
  // and starts it, then subscribes this object. Why a player cannot be
  // bound goes to the plug-in trace and into BindProblem.
  bool BindPlayer();
  // Why the player was not bound, naming the data settings file and its
  // key, in one line; empty when it was.
  const std::string& BindProblem() const { return bind_problem_; }
  // The frame that window, display and cursor requests go to (null: none).
  void SetFrame(CMainFrame* frame) { frame_ = frame; }
  // The size start-up read, answered by the screen-size requests.
  void SetScreenSize(std::int32_t width, std::int32_t height) {
    width_ = width;
    height_ = height;
  }
  // Caption of the program's own message boxes.
  static constexpr const char* kCaption = "dabblix";
  // The program's message texts by string id.
  static const char* MessageText(int id);

  // The host file of a Windows path (empty when it resolves to none).
  std::filesystem::path HostFile(const std::string& windows_path) const { return HostPath(windows_path); }
  // The player said that the start library cannot be opened (it sent
  // MSG_START_LIBRARY_MISSING; the host leaves the answer to others).
  bool StartLibraryFailed() const { return start_library_failed_; }
  // One line saying why the start library cannot be opened: not named,
  // missing or not a data library; empty when nothing is found wrong.
  std::string StartLibraryProblem() const;
  // One line saying that plug-ins the data settings file names are not
  // loaded because [DLLs] misses a number before theirs, or gives it a value
  // shorter than 2 characters (the player loads "1", "2", ... up to the
  // first one missing or too short); empty when none are.
  std::string PluginGapProblem() const;

  // ---- what start-up found (Windows paths)
  const std::string& DataIniPath() const { return data_ini_path_; }
  const std::string& DataRoot() const { return data_root_; }
  const std::string& ProductIniPath() const { return product_ini_path_; }
  const std::string& SaveDirOverride() const { return save_dir_override_; }
  CDispatcher* Dispatcher() const { return dispatcher_; }
  void SetDataIniPath(std::string path) { data_ini_path_ = std::move(path); }
  void SetDataRoot(std::string root) { data_root_ = std::move(root); }
  void SetProductIniPath(std::string path) { product_ini_path_ = std::move(path); }

  // ---- the requests, also for the program's own use
  // A key of the data settings file.
  std::int32_t IniGetInt(const char* section, const char* key, std::int32_t def) const;
  std::string IniGetString(const char* section, const char* key, const char* def) const;
  // A key of "qx.ini".
  std::string ProductIniGetString(const char* section, const char* key, const char* def) const;
  // A key's value resolved as a path; nothing when it has fewer than two
  // characters or no data settings file is known.
  bool ResolvePathSetting(const char* section, const char* key, const char* def, std::string* out) const;
  // A settings value resolved by the path rules.
  std::string ResolvePathValue(const std::string& value) const;
  bool ReportDir(std::string* out) const;
  bool SaveDir(std::string* out) const;
  std::int32_t ShowPrintDialog();
  // Shows a box with a button set of answer bits; answers the pressed bit,
  // or 0 when the box answered none of them.
  static std::int32_t MessageBoxBits(const char* text, const char* caption, std::int32_t button_set);

  // ---- saved work
  // The host file a checked data file name stands for in the save
  // directory; nothing without a save directory or when it would lie
  // outside it.
  std::optional<std::filesystem::path> SavedFile(const std::string& name) const;
  // The pass that the program ran (an idle pass, a window message, the
  // start) has ended: the files it wrote replace their targets.
  void EndPass() { saved_work_.EndPass(); }
  CSavedWork& SavedWork() { return saved_work_; }

 protected:
  // The player calls HandleMessage, which guards this.
  int Dispatch(MessageRecord* msg, MsgWord* result) override;

 private:
  // The host file a Windows path names, or an empty path.
  std::filesystem::path HostPath(const std::string& windows_path) const;
  // A Windows path for a host file, mapping a free drive to its folder when
  // no mapped drive holds it.
  std::string WindowsPathFor(const std::filesystem::path& host_file);
  bool WindowsFileExists(const std::string& windows_path) const;
  std::int32_t StringTextRequest(MessageRecord* msg);
  std::string ScriptStringText(std::int32_t index, std::size_t max_chars);
  MsgWord Send(MessageRecord* msg) { return dispatcher_ ? dispatcher_->Send(msg) : 0; }

  std::unique_ptr<plat::DynLib> library_;
  std::string bind_problem_;
  std::string data_ini_path_;
  std::string data_root_;
  std::string save_dir_override_;
  std::string product_ini_path_;
  CDispatcher* dispatcher_ = nullptr;
  CDispatcher* (*get_ap_)() = nullptr;

  plat::DriveMap* drives_ = nullptr;
  std::string program_path_;
  std::string command_line_;
  plat::LowBlock command_line_text_;  // the command line where scripts can read it
  CMainFrame* frame_ = nullptr;
  std::int32_t width_ = 640;
  std::int32_t height_ = 480;
  bool start_library_failed_ = false;
  CSavedWork saved_work_{[this](const std::string& name) { return SavedFile(name); }};
};

// Whether a command line names a file of this machine rather than a
// Windows path (one with a drive, a "\\" or "~" in front).
bool NamesHostPath(const std::string& command_line);
// Why a file of this machine cannot be read as a settings file ("... is
// missing", "... is a folder", "... is not a regular file"), or empty.
std::string HostFileProblem(const std::filesystem::path& file);
// The data settings file's Windows path that a command line names, by the
// rules for "~" (the program's drive), relative paths (the program's folder)
// and absolute ones; `programPath` is the program's own Windows path.
std::string DataIniPathFromCommandLine(const std::string& command_line, const std::string& program_path);
// A path setting's value resolved: "$" the Windows drive's root, "~" the data
// root (else the data settings file's drive root), absolute paths unchanged,
// anything else in the data root's folder (else the data settings file's).
std::string ResolvePathText(const std::string& value, const std::string& data_root,
                            const std::string& data_ini_path, const std::string& windows_dir);

// Copies text into a caller's buffer of `size` bytes: at most size - 1
// characters and a terminating zero. Answers the characters copied; a size
// below 1 copies nothing.
std::int32_t CopyToBuffer(std::string_view text, char* buffer, std::int64_t size);
