/*
 * Answers requests that arrive on a dispatcher: settings from two ini files, the save and report
 * folders, the screen, message boxes and saved data. Start-up runs in order: SetEnvironment
 * supplies the drive map and command line, FindDataSettingsFile settles data_ini_path_ and
 * data_root_, and BindPlayer loads the library named there, takes its dispatcher and subscribes
 * this object through Init. From then on Dispatch sorts messages by id and calls the helpers above
 * it. Paths stay Windows-style text until HostPath turns them into files of this machine, with an
 * empty path meaning that there is none.
 */
#include "mainprog/host_subscriber.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/msgids.h"
#include "mainprog/main_frame.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/trace.h"
#include "player/datalib/library_format.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProductSection = "CRAYVONNE";
constexpr const char* kDataIniName = "book.ini";
constexpr const char* kProductIniName = "qx.ini";

bool EndsWithBackslash(const std::string& s) { return !s.empty() && s.back() == '\\'; }

// The root of a path's drive: up to and including the first "\" after its
// first two characters ("C:\", "\\srv\").
std::string DriveRootOf(const std::string& path) {
  const auto cut = path.size() > 2 ? path.find('\\', 2) : std::string::npos;
  if (cut == std::string::npos) return path + "\\";
  return path.substr(0, cut + 1);
}

// A "$" or "~" value from its third character on, or its fourth when the
// third is "\".
std::string AfterToken(const std::string& value) {
  // The second character is dropped unread: "$:\TEMP" and "$\TEMP" both give "TEMP". The callers
  // put a root ending in a backslash before it.
  if (value.size() <= 2) return "";
  return value.substr(value[2] == '\\' ? 3 : 2);
}

std::string Cut(std::string s, std::size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

std::string ReadProfile(const char* section, const char* key, const char* def, const fs::path& file) {
  // One byte more than kMaxPath, for the terminator. Callers that pass an empty default cannot
  // tell a missing key from an empty one.
  std::vector<char> buf(CHostSubscriber::kMaxPath + 1, '\0');
  const auto n = plat::ProfileGetString(section, key, def ? def : "", buf.data(),
                                        static_cast<std::uint32_t>(buf.size()), file);
  return std::string(buf.data(), n);
}

// The ids this subscriber takes, as ranges, in the order it subscribes them.
struct IdRange {
  std::uint32_t first, last;
};
// Init, DeInit and IsOurs share this table, and both ends of a range count. A new case in Dispatch
// needs its id in here, or it is neither subscribed nor let past IsOurs.
constexpr IdRange kIds[] = {{MSG_GET_MAIN_WINDOW, MSG_HIDE_SYSTEM_CURSOR},
                            {MSG_GET_APP_WINDOW, MSG_GET_APP_WINDOW},
                            {MSG_INI_GET_INT, MSG_INI_GET_PATH},
                            {MSG_INI_GET_STRING_TEXT, MSG_INI_GET_STRING_TEXT},
                            {MSG_SET_SAVE_DIR, MSG_SET_SAVE_DIR},
                            {MSG_CLEAR_SAVE_DIR, MSG_CLEAR_SAVE_DIR},
                            {MSG_GET_REPORT_DIR, MSG_GET_REPORT_DIR},
                            {MSG_MESSAGE_BOX, MSG_MESSAGE_BOX},
                            {MSG_GET_SHOW_PRINT_DIALOG, MSG_GET_SHOW_PRINT_DIALOG},
                            // noted for the start's error message, never answered
                            {MSG_START_LIBRARY_MISSING, MSG_START_LIBRARY_MISSING},
                            // the data streams of saved work
                            {MSG_GET_DATA_SIZE, MSG_GET_DATA_SIZE},
                            {MSG_WRITE_DATA, MSG_READ_DATA}};

bool IsOurs(std::int32_t id) {
  for (const IdRange& r : kIds)
    if (static_cast<std::uint32_t>(id) >= r.first && static_cast<std::uint32_t>(id) <= r.last) return true;
  return false;
}

}  // namespace

// ---- arguments ---------------------------------------------------------------------

std::int32_t CopyToBuffer(std::string_view text, char* buffer, std::int64_t size) {
  // Text that does not fit is cut and still ended with a zero: "C:\WORK\" with a size of 5 leaves
  // "C:\W" and returns 4. A null buffer or a size below 1 writes nothing.
  if (!buffer || size < 1) return 0;
  const std::size_t n = std::min<std::uint64_t>(text.size(), static_cast<std::uint64_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<std::int32_t>(n);
}

std::string DataIniPathFromCommandLine(const std::string& cmd, const std::string& program) {
  if (cmd.empty()) return cmd;
  const bool program_has_drive = program.size() >= 2 && program[1] == ':';
  if (cmd[0] == '~') {
    // The "~" stands for the program's drive letter: "~:\book.ini" started from "D:\APP\QX.EXE"
    // becomes "D:\book.ini".
    if (program_has_drive) return program.substr(0, 1) + cmd.substr(1);
    // A network path: its server and share, then the rest of the command line.
    const auto cut = program.size() > 2 ? program.find('\\', 2) : std::string::npos;
    // A program at "\\srv\share\qx.exe" is cut to "\\srv", so "~:\share\book.ini" becomes
    // "\\srv\share\book.ini".
    return program.substr(0, cut) + (cmd.size() > 2 ? cmd.substr(2) : std::string());
  }
  const bool relative =
      (cmd.size() < 2 || cmd[1] != ':') && cmd[0] != '\\' && (cmd.size() < 2 || cmd[1] != '\\');
  if (relative && (program_has_drive || program.rfind("\\\\", 0) == 0)) {
    // A bare "book.ini" is taken from the program's folder: "D:\APP\QX.EXE" gives
    // "D:\APP\book.ini".
    const auto slash = program.rfind('\\');
    return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + cmd;
  }
  return cmd;
}

// True for text with none of the Windows marks, such as "data/book.ini" but also a plain
// "book.ini"; FindDataSettingsFile tells those two apart by the slash.
bool NamesHostPath(const std::string& cmd) {
  if (cmd.empty() || cmd[0] == '~' || cmd[0] == '\\') return false;
  return !(cmd.size() >= 2 && cmd[1] == ':');
}

// An empty answer means a regular file is there; the retry loop in FindDataSettingsFile runs until
// it gets one or the user gives up. A symbolic link is judged by its target.
std::string HostFileProblem(const fs::path& file) {
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (!fs::exists(st)) return file.string() + " is missing";
  if (fs::is_directory(st)) return file.string() + " is a folder";
  if (!fs::is_regular_file(st)) return file.string() + " is not a regular file";
  return {};
}

std::string ResolvePathText(const std::string& value, const std::string& data_root,
                            const std::string& data_ini_path, const std::string& windows_dir) {
  if (value.empty()) return value;
  // With Windows in "C:\WINDOWS", "$:\TEMP" becomes "C:\TEMP".
  if (value[0] == '$') return DriveRootOf(windows_dir) + AfterToken(value);
  // "~:\LIBS\A.DAT" becomes "D:\GAME\LIBS\A.DAT" for a data root of "D:\GAME\". Without a root, a
  // settings file at "E:\X\book.ini" makes it "E:\LIBS\A.DAT", from the drive and not the folder.
  if (value[0] == '~')
    return (data_root.empty() ? DriveRootOf(data_ini_path) : data_root) + AfterToken(value);
  if ((value.size() >= 2 && value[1] == ':') || value[0] == '\\' || (value.size() >= 2 && value[1] == '\\'))
    return value;
  const std::string& base = data_root.empty() ? data_ini_path : data_root;
  // A data root ends in a backslash and is kept whole; a settings file path loses its file name
  // here.
  const auto slash = base.rfind('\\');
  return (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + value;
}

// ---- life ----------------------------------------------------------------------------

const char* CHostSubscriber::MessageText(int id) {
  switch (id) {
    case 3:
      return "You dont have enough memory to run this application.";
    case 9:
      return "There may not be enough free space on your hard drive to save your game and artworks.";
    case 16:
      return "Can't initialize the program. \n(Probable cause: \"ini\" file isn't present or \"dispatcher\" "
             "DLL "
             "isn't present)";
    case 40:
      return kProductIniName;
    case 41:
      return kDataIniName;
    case 42:
      return kProductSection;
    case 43:
      return "Unable to find QX.INI or ProductCDPath entry inside this file. Look to see if the file has "
             "been "
             "moved or deleted, and re-install the program if necessary.";
    case 44:
      return "Please, insert \"Crayvonne\" CD ...";
    default:
      return "";
  }
}

CHostSubscriber::~CHostSubscriber() {
  // The order matters: unsubscribing needs the dispatcher, which BindPlayer got from the library,
  // and DeInitSubscriber is code inside the library, so the library is let go last.
  DeInit();
  if (library_) {
    if (auto deinit = library_->FindFunction<void (*)()>("DeInitSubscriber")) deinit();
  }
  saved_work_.EndPass();
  library_.reset();
}

bool CHostSubscriber::Init(CDispatcher* bus) {
  if (!bus) return false;
  dispatcher_ = bus;
  for (const IdRange& r : kIds) bus->Subscribe(this, r.first, r.last);
  return true;
}

void CHostSubscriber::DeInit() {
  // Clearing dispatcher_ below makes a second call do nothing, so the destructor can call this
  // after an earlier DeInit.
  if (!dispatcher_) return;
  for (const IdRange& r : kIds) dispatcher_->Unsubscribe(this, r.first, r.last);
  dispatcher_ = nullptr;
}

void CHostSubscriber::SetEnvironment(plat::DriveMap* drives, std::string program_path,
                                     std::string command_line) {
  drives_ = drives;
  program_path_ = std::move(program_path);
  command_line_ = std::move(command_line);
  // MSG_GET_COMMAND_LINE hands out this block's address, which stays valid until SetEnvironment
  // runs again or this object is destroyed. If the allocation fails, that message answers null.
  command_line_text_ = plat::LowBlock(command_line_.size() + 1);
  if (command_line_text_)
    std::memcpy(command_line_text_.get(), command_line_.c_str(), command_line_.size() + 1);
}

// ---- files ----------------------------------------------------------------------------

fs::path CHostSubscriber::HostPath(const std::string& windows_path) const {
  if (!drives_ || windows_path.empty()) return {};
  return drives_->Resolve(windows_path).value_or(fs::path());
}

bool CHostSubscriber::WindowsFileExists(const std::string& windows_path) const {
  const fs::path host = HostPath(windows_path);
  std::error_code ec;
  return !host.empty() && fs::is_regular_file(host, ec);
}

std::string CHostSubscriber::WindowsPathFor(const fs::path& host_file) {
  if (!drives_) return {};
  if (auto w = drives_->ToWindows(host_file)) return *w;
  // The folder is not on any drive yet: the first free letter from D: on
  // becomes its drive.
  for (char d = 'D'; d <= 'Z'; ++d) {
    if (drives_->Root(d)) continue;
    drives_->Map(d, host_file.parent_path());
    if (auto w = drives_->ToWindows(host_file)) return *w;
    // A drive that still does not cover the file is taken away again, and the search ends without
    // trying further letters.
    drives_->Unmap(d);
    break;
  }
  return {};
}

std::int32_t CHostSubscriber::IniGetInt(const char* section, const char* key, std::int32_t def) const {
  // Before FindDataSettingsFile has succeeded there is no file to read, so the default is the
  // answer.
  if (data_ini_path_.empty() || !section || !key) return def;
  return plat::ProfileGetInt(section, key, def, HostPath(data_ini_path_));
}

std::string CHostSubscriber::IniGetString(const char* section, const char* key, const char* def) const {
  return ReadProfile(section, key, def, HostPath(data_ini_path_));
}

std::string CHostSubscriber::ProductIniGetString(const char* section, const char* key,
                                                 const char* def) const {
  return ReadProfile(section, key, def, HostPath(product_ini_path_));
}

// ---- start-up ------------------------------------------------------------------------

bool CHostSubscriber::FindDataSettingsFile() {
  const std::string windows_dir = drives_ ? drives_->WindowsDirectory() : std::string("C:\\WINDOWS");
  // Set before the search, since ProductIniGetString below reads this file for ProductCDPath.
  product_ini_path_ = windows_dir + "\\" + kProductIniName;

  std::string path;
  std::string given;  // what is wrong with the file of this machine the user named
  if (!command_line_.empty()) {
    // A file of this machine named as such (absolute, or relative to the
    // current folder) is taken first; its folder gets a drive when none holds it.
    std::error_code ec;
    const fs::path host(command_line_);
    if (fs::is_regular_file(host, ec))
      path = WindowsPathFor(fs::absolute(host, ec).lexically_normal());
    else if (NamesHostPath(command_line_))
      given = HostFileProblem(fs::absolute(host, ec).lexically_normal());
    // A path of this machine with a folder in it is looked for nowhere
    // else, asked for as the product's disc is.
    if (path.empty() && !given.empty() && command_line_.find('/') != std::string::npos) {
      const fs::path file = fs::absolute(host, ec).lexically_normal();
      // Retry looks at the file again, so the user can put it in place while the box is up;
      // another answer ends the search with data_ini_path_ unchanged.
      for (; !given.empty(); given = HostFileProblem(file)) {
        if (plat::ShowMessageBox(std::string(MessageText(44)) + " (" + given + ")", kCaption,
                                 plat::MB_RETRYCANCEL) != plat::IDRETRY)
          return false;
      }
      path = WindowsPathFor(file);
    }
    // Reached when the text is no file of this machine, or when no drive letter could be given to
    // it; it is then read as a Windows path.
    if (path.empty()) path = DataIniPathFromCommandLine(command_line_, program_path_);
  } else {
    std::string cd = Cut(ProductIniGetString(kProductSection, "ProductCDPath", ""), kMaxPath);
    if (cd.empty()) {
      // The file looked in, also as this machine names it.
      const fs::path ini = HostPath(product_ini_path_);
      plat::ShowMessageBox(std::string(MessageText(43)) + " (looked for [" + kProductSection +
                               "] ProductCDPath in " + product_ini_path_ +
                               (ini.empty() ? std::string() : " = " + ini.string()) + ")",
                           kCaption, plat::MB_OK);
      return false;
    }
    // A path without its last backslash is accepted: "E:\DISC" leads to "E:\DISC\book.ini".
    if (!EndsWithBackslash(cd)) cd += '\\';
    path = cd + kDataIniName;
  }

  // Whatever the box answers other than Retry (Cancel, or a box that could
  // not be shown) ends the search.
  // The box names the file it looks for (and where that is on this machine).
  const fs::path host = HostPath(path);
  std::string insert = std::string(MessageText(44)) + " (";
  if (!given.empty()) insert += given + "; nor is it at ";
  insert += (given.empty() ? "looked for " : "") + path +
            (host.empty() ? std::string() : " = " + host.string()) + ")";
  while (!WindowsFileExists(path)) {
    if (plat::ShowMessageBox(insert, kCaption, plat::MB_RETRYCANCEL) != plat::IDRETRY) return false;
  }

  // Read through path, because data_ini_path_ is not set until the search has succeeded.
  std::string root = Cut(ReadProfile("Common", "DataDriveName", "", HostPath(path)), kMaxPath);
  if (!root.empty()) {
    if (!EndsWithBackslash(root)) root += '\\';
    // A data drive that no folder stands for is the data settings file's
    // own folder: the product's files lie beside it.
    if (drives_ && root.size() >= 2 && root[1] == ':' && !drives_->Root(root[0])) {
      // With a DataDriveName of "F:", no drive F and the settings file in /opt/disc, F: is mapped
      // to /opt/disc.
      const fs::path host = HostPath(path);
      if (!host.empty()) drives_->Map(root[0], host.parent_path());
    }
  }
  // Stored together at the end, so a failed search leaves both as they were. The root is empty or
  // ends in a backslash, which ResolvePathText counts on.
  data_root_ = root;
  data_ini_path_ = path;
  return true;
}

bool CHostSubscriber::BindPlayer() {
  const std::string name = Cut(IniGetString("DLLs", "0", "orvax.dll"), kMaxPath);
  auto refuse = [this, &name](const std::string& why) {
    const fs::path book = HostPath(data_ini_path_);
    bind_problem_ = "the player library \"" + name + "\" ([DLLs] 0 in " +
                    (book.empty() ? data_ini_path_ : book.string()) + ") was not bound: " + why;
    KF_TRACE(plat::kTracePlugins, "player name=\"%s\" result=failed error=\"%s\"", name.c_str(), why.c_str());
    return false;
  };
  bind_problem_.clear();
  std::string error;
  library_ = plat::DynLib::Open(name, &error);
  if (!library_) return refuse(error);
  const std::string path = library_->Path().string();
  get_ap_ = library_->FindFunction<CDispatcher* (*)()>("GetAP");
  if (!get_ap_) return refuse(path + " does not export GetAP");
  // GetAP has to come first, as both the library's InitSubscriber and this object's Init work on
  // the dispatcher it returns.
  CDispatcher* bus = get_ap_();
  auto init = library_->FindFunction<bool (*)(CDispatcher*)>("InitSubscriber");
  if (!init) return refuse(path + " does not export InitSubscriber");
  if (!init(bus)) return refuse("its InitSubscriber refused (" + path + ")");
  KF_TRACE(plat::kTracePlugins, "player name=\"%s\" path=\"%s\" result=ok", name.c_str(), path.c_str());
  return Init(bus);
}

// Finds plug-in keys that lie behind a gap. Keys 1, 2, 4 and 5 make stop 3 and report "4, 5"; keys
// 1 to 3 make stop 4 with nothing after it, and the answer is empty.
std::string CHostSubscriber::PluginGapProblem() const {
  const fs::path book = HostPath(data_ini_path_);
  std::vector<char> names(64 * 1024, '\0');
  // A null key asks for the names of the section's keys, which come back one after another, each
  // ended by a zero.
  const std::uint32_t n = plat::ProfileGetString("DLLs", nullptr, "", names.data(),
                                                 static_cast<std::uint32_t>(names.size()), book);
  std::vector<std::uint32_t> numbers;
  for (std::size_t at = 0; at < n && names[at] != '\0';) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    // the loader's keys: plain numbers from 1 on
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // At most nine digits get here, so the number fits in 32 bits. Key 0 is left out: BindPlayer
    // reads it as the player library.
    if (const auto k = static_cast<std::uint32_t>(std::stoul(name)); k >= 1) numbers.push_back(k);
  }
  // binary_search below needs the numbers sorted, and removing repeats keeps a key from being
  // listed twice.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // The player stops at the first number whose key is missing or whose
  // value is too short to name a library (as MSG_INI_GET_PATH answers 0).
  std::uint32_t stop = 1;
  std::string value;
  for (;; ++stop) {
    if (!std::binary_search(numbers.begin(), numbers.end(), stop)) break;
    value = IniGetString("DLLs", std::to_string(stop).c_str(), "");
    if (value.size() < 2) break;
  }
  std::string after;
  for (const std::uint32_t k : numbers)
    if (k > stop) after += (after.empty() ? "" : ", ") + std::to_string(k);
  if (after.empty()) return {};
  const std::string key = "[DLLs] key \"" + std::to_string(stop) + "\"";
  const std::string what = !std::binary_search(numbers.begin(), numbers.end(), stop) ? "has no " + key
                           : value.empty()
                               ? "has an empty " + key
                               : "gives " + key + " the value \"" + value + "\", too short for a library";
  return "The data settings file " + (book.empty() ? data_ini_path_ : book.string()) + " " + what +
         ": the plug-ins under the keys after it (" + after + ") are not loaded.";
}

// Meant for a start that has already failed: if no check finds a cause, the last line still calls
// the library damaged. The checks go from setting to file to layout, as each needs the one before.
std::string CHostSubscriber::StartLibraryProblem() const {
  const fs::path book = HostPath(data_ini_path_);
  const std::int32_t number = IniGetInt("Common", "StartUp", 1);
  const std::string key = std::to_string(number);
  std::string windows_path;
  if (!ResolvePathSetting("Libs", key.c_str(), "", &windows_path))
    return "The start library is not named in " + book.string() + ": section [Libs] has no key \"" + key +
           "\" (the number that [Common] StartUp gives).";
  const fs::path file = HostPath(windows_path);
  std::error_code ec;
  if (file.empty() || !fs::exists(file, ec))
    return "The start library " + (file.empty() ? windows_path : file.string()) + " named in " +
           book.string() + " ([Libs] " + key + ") is missing.";
  if (!fs::is_regular_file(file, ec))
    return "The start library " + file.string() + " named in " + book.string() + " is not a file.";
  std::ifstream in(file, std::ios::binary);
  const std::uint64_t size = fs::file_size(file, ec);
  const char* problem =
      ec ? "it could not be read"
         : datalib::LibraryLayoutProblem(size, [&](std::uint64_t at, void* bytes, std::size_t n) {
             // A read past the end leaves the stream failed, and later seeks and reads would do
             // nothing; clearing first keeps one short read from spoiling the next.
             in.clear();
             in.seekg(static_cast<std::streamoff>(at));
             in.read(static_cast<char*>(bytes), static_cast<std::streamsize>(n));
             return static_cast<std::size_t>(in.gcount()) == n;
           });
  return "The start library " + file.string() + " named in " + book.string() +
         " is damaged: " + (problem ? problem : "the player could not read it as a data library") + ".";
}

// ---- requests ---------------------------------------------------------------------------

std::string CHostSubscriber::ResolvePathValue(const std::string& value) const {
  return ResolvePathText(value, data_root_, data_ini_path_,
                         drives_ ? drives_->WindowsDirectory() : std::string("C:\\WINDOWS"));
}

bool CHostSubscriber::ResolvePathSetting(const char* section, const char* key, const char* def,
                                         std::string* out) const {
  if (data_ini_path_.empty()) return false;
  const std::string value = IniGetString(section, key, def);
  // A value of one character counts as unset, and *out is left alone on failure; ReportDir relies
  // on that when it tests for an empty folder.
  if (value.size() < 2) return false;
  *out = Cut(ResolvePathValue(value), kMaxPath);
  return true;
}

bool CHostSubscriber::ReportDir(std::string* out) const {
  // The first non-empty setting wins. The two from the product ini file are used as written;
  // SaveDir alone goes through ResolvePathSetting and may start with "~" or "$".
  std::string dir = ProductIniGetString(kProductSection, "ProgressReportPath", "");
  if (dir.empty()) dir = ProductIniGetString(kProductSection, "ProductHDRoot", "");
  if (dir.empty()) ResolvePathSetting("Common", "SaveDir", "", &dir);
  if (dir.empty()) return false;
  if (!EndsWithBackslash(dir)) dir += '\\';
  *out = dir;
  return true;
}

bool CHostSubscriber::SaveDir(std::string* out) const {
  // The override was given its final backslash in MSG_SET_SAVE_DIR, and ReportDir adds one where
  // it is missing, so SavedFile can append a name directly.
  if (!save_dir_override_.empty()) {
    *out = save_dir_override_;
    return true;
  }
  return ReportDir(out);
}

std::int32_t CHostSubscriber::ShowPrintDialog() {
  const std::string q = ProductIniGetString(kProductSection, "ShowSystemPrintDlg", "");
  std::int32_t v = 0;
  if (!q.empty()) {
    v = plat::ParseProfileInt(q);
  } else {
    // Asks over the dispatcher, so the request takes the same path as one from another component;
    // IniGetInt is called directly when this object is not subscribed.
    MessageBuf<3> ask(MSG_INI_GET_INT, PtrWord("Common"), PtrWord("ShowSystemPrintDlg"), 0);
    v = dispatcher_ ? static_cast<std::int32_t>(dispatcher_->Send(&ask))
                    : IniGetInt("Common", "ShowSystemPrintDlg", 0);
  }
  // A setting of 2 or -1 counts as 0.
  return v == 0 || v == 1 ? v : 0;
}

// button_set picks the buttons, and an unlisted number gives OK alone. The answers are separate
// bits: set 70 with No chosen returns 4. A result of 0 means no known button.
std::int32_t CHostSubscriber::MessageBoxBits(const char* text, const char* caption, std::int32_t button_set) {
  unsigned style = plat::MB_OK;
  switch (button_set) {
    case 65:
      style = plat::MB_OKCANCEL;
      break;
    case 70:
      style = plat::MB_YESNOCANCEL;
      break;
    case 6:
      style = plat::MB_YESNO;
      break;
    case 80:
      style = plat::MB_RETRYCANCEL;
      break;
    case 56:
      style = plat::MB_ABORTRETRYIGNORE;
      break;
    default:
      break;
  }
  switch (plat::ShowMessageBox(text ? text : "", caption ? caption : "", style)) {
    case plat::IDOK:
      return 1;
    case plat::IDYES:
      return 2;
    case plat::IDNO:
      return 4;
    case plat::IDABORT:
      return 8;
    case plat::IDRETRY:
      return 16;
    case plat::IDIGNORE:
      return 32;
    case plat::IDCANCEL:
      return 64;
    default:
      return 0;
  }
}

std::optional<fs::path> CHostSubscriber::SavedFile(const std::string& name) const {
  std::string dir;
  if (!drives_ || name.empty() || !SaveDir(&dir)) return std::nullopt;
  const auto folder = drives_->Resolve(dir);
  const auto file = drives_->Resolve(dir + name);
  if (!folder || !file) return std::nullopt;
  // Strictly below the save directory.
  const fs::path target = file->lexically_normal();
  // A path outside the folder comes out beginning with "..", the folder itself as ".", and one
  // without a common root as empty; the test below refuses all three.
  const fs::path below = target.lexically_relative(folder->lexically_normal());
  if (below.empty() || below == "." || *below.begin() == "..") return std::nullopt;
  return target;
}

std::string CHostSubscriber::ScriptStringText(std::int32_t index, std::size_t max_chars) {
  MessageBuf<1> length(MSG_STRING_LENGTH, index);
  // The length comes from one message and the characters from a second; a length of 0 or less or a
  // null address gives an empty text.
  const MsgWord n = Send(&length);
  MessageBuf<1> chars(MSG_STRING_CHARS, index);
  const auto* p = reinterpret_cast<const std::uint16_t*>(Send(&chars));
  std::string out;
  if (!p || n <= 0) return out;
  const std::size_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), max_chars);
  // Keeps the low byte of each 16-bit character: 0x0141 becomes 0x41. One whose low byte is zero
  // ends the text below.
  for (std::size_t i = 0; i < count; ++i) out += static_cast<char>(p[i] & 0xFF);
  // A text that ends before its stated length ends there.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::int32_t CHostSubscriber::StringTextRequest(MessageRecord* msg) {
  const std::string section = ScriptStringText(msg->IntArg(0), kMaxName);
  const std::string key = ScriptStringText(msg->IntArg(1), kMaxName);
  // The product ini file goes first; the data settings file is read when it has no value or an
  // empty one.
  std::string value = ProductIniGetString(section.c_str(), key.c_str(), "");
  if (value.empty()) value = IniGetString(section.c_str(), key.c_str(), "");
  if (value.empty()) return 0;
  // Where the string store's text converter, a script, can read it.
  plat::LowBlock text(value.size() + 1);
  if (!text) return 0;
  std::memcpy(text.get(), value.c_str(), value.size() + 1);
  MessageBuf<3> set(MSG_STRING_SET_TEXT, msg->Arg(2), PtrWord(text.get()),
                    static_cast<MsgWord>(value.size()));
  // The block is freed on return, so its address is good just for the length of this Send.
  Send(&set);
  return 1;
}

int CHostSubscriber::Dispatch(MessageRecord* msg, MsgWord* result) {
  // A return of 0 leaves the message unanswered; 1 marks it as handled, even where a case had
  // nothing to do.
  if (!msg || !IsOurs(msg->id)) return 0;
  // Without a frame both pointers stay null; the cases below test them before use.
  plat::Window* window = frame_ ? frame_->Window() : nullptr;
  CDisplaySurface* display = frame_ ? &frame_->Display() : nullptr;
  bool ok1 = true, ok2 = true, ok3 = true;
  switch (msg->id) {
    case MSG_INI_GET_INT: {
      const char* section = msg->TextArg(0, &ok1);
      const char* key = msg->TextArg(1, &ok2);
      const std::int32_t def = msg->IntArg(2);
      *result = (ok1 && ok2) ? IniGetInt(section, key, def) : def;
      break;
    }
    case MSG_INI_GET_STRING: {
      const char* section = msg->TextArg(0, &ok1);
      const char* key = msg->TextArg(1, &ok2);
      const char* def = msg->TextArg(2, &ok3);
      // Argument 4 is read before argument 3, as OutArray needs the buffer's length.
      const std::int64_t size = msg->IntArg(4);
      char* buffer = msg->OutArray<char>(3, size);
      if (!ok1 || !ok2 || !ok3 || !buffer) {
        *result = 0;
        break;
      }
      // section and key may be null here and pass straight through, unlike in MSG_INI_GET_PATH,
      // which answers 0 for either.
      const auto n = plat::ProfileGetString(section, key, def ? def : "", buffer,
                                            static_cast<std::uint32_t>(size), HostPath(data_ini_path_));
      *result = static_cast<MsgWord>(n);
      break;
    }
    case MSG_INI_GET_PATH: {
      const char* section = msg->TextArg(0, &ok1);
      const char* key = msg->TextArg(1, &ok2);
      const char* def = msg->TextArg(2, &ok3);
      const std::int64_t size = msg->IntArg(4);
      char* buffer = msg->OutArray<char>(3, size);
      std::string path;
      if (!ok1 || !ok2 || !ok3 || !section || !key || !buffer ||
          !ResolvePathSetting(section, key, def, &path)) {
        *result = 0;
        break;
      }
      *result = CopyToBuffer(path, buffer, size);
      break;
    }
    case MSG_GET_SAVE_DIR:
    case MSG_GET_REPORT_DIR: {
      const std::int64_t size = msg->IntArg(1);
      char* buffer = msg->OutArray<char>(0, size);
      std::string dir;
      const bool found = msg->id == MSG_GET_SAVE_DIR ? SaveDir(&dir) : ReportDir(&dir);
      if (!found || !buffer) {
        *result = 0;
        break;
      }
      CopyToBuffer(dir, buffer, size);
      *result = 1;
      break;
    }
    case MSG_SET_SAVE_DIR: {
      const char* path = msg->TextArg(0, &ok1);
      if (!ok1) {
        *result = 0;
        break;
      }
      std::string dir = Cut(path ? path : "", kMaxPath);
      // An empty or null path clears the override, as MSG_CLEAR_SAVE_DIR does.
      if (!dir.empty() && !EndsWithBackslash(dir)) dir += '\\';
      save_dir_override_ = dir;
      *result = 1;
      break;
    }
    case MSG_CLEAR_SAVE_DIR:
      save_dir_override_.clear();
      *result = 1;
      break;
    case MSG_GET_APP_WINDOW:
    case MSG_GET_MAIN_WINDOW:
      *result = PtrWord(window);
      break;
    case MSG_INI_GET_STRING_TEXT:
      *result = StringTextRequest(msg);
      break;
    case MSG_GET_COMMAND_LINE:
      *result = PtrWord(command_line_text_ ? command_line_text_.get() : nullptr);
      break;
    case MSG_HOST_SET_PALETTE: {
      if (!display) break;
      // Entries past the end of the 256-entry palette are not there to set.
      std::int64_t first = msg->IntArg(2);
      std::int64_t count = msg->IntArg(3);
      if (first < 0 || first > 255 || count < 1) break;
      // From entry 250 a count of 10 becomes 6, so 24 bytes are asked for. Clipped here because
      // SetPaletteEntries refuses a range that runs past the end.
      count = std::min<std::int64_t>(count, 256 - first);
      const auto* entries = msg->OutArray<const std::uint8_t>(0, count * 4);
      if (!entries) break;
      display->SetPaletteEntries(entries, static_cast<std::int32_t>(first), static_cast<std::int32_t>(count));
      display->ApplyPalette();
      break;
    }
    case MSG_LOCK_SCREEN:
      *result = PtrWord(display ? display->LockWorkBuffer() : nullptr);
      break;
    // Counted as handled with nothing to do: drawing goes to plain memory, and MSG_PRESENT_RECT
    // does the copying.
    case MSG_UNLOCK_SCREEN:
    case MSG_PRESENT_BEGIN:
    case MSG_PRESENT_END:
      break;
    case MSG_PRESENT_RECT: {
      if (!display) break;
      const PresentRect r{msg->IntArg(0), msg->IntArg(1), msg->IntArg(2), msg->IntArg(3)};
      // Four zeros ask for the whole screen; passed on as a rectangle they would be empty and draw
      // nothing.
      const bool whole = r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
      display->Present(whole ? nullptr : &r);
      break;
    }
    // Taken from this object's own width_ and not from the display, so it is answered without a
    // frame too.
    case MSG_GET_SCREEN_WIDTH:
      *result = width_;
      break;
    case MSG_GET_SCREEN_HEIGHT:
      *result = height_;
      break;
    // In bytes, at 4 per pixel: a width of 640 gives 2560.
    case MSG_GET_SCREEN_PITCH:
      *result = static_cast<MsgWord>(width_) * 4;
      break;
    case MSG_GET_SCREEN_FORMAT:
      *result = 0;
      break;
    case MSG_QUIT:
      if (frame_) frame_->PostClose();
      break;
    case MSG_SET_DISPLAY_MODE:
      if (frame_) frame_->ChangeScreenMode(msg->IntArg(0));
      break;
    case MSG_HOST_SET_BRIGHTNESS:
      if (display) display->SetBrightness(msg->IntArg(0), msg->IntArg(1));
      break;
    case MSG_SHOW_SYSTEM_CURSOR:
    case MSG_HIDE_SYSTEM_CURSOR:
      if (window) window->ShowCursor(msg->id == MSG_SHOW_SYSTEM_CURSOR);
      break;
    case MSG_GET_DATA_SIZE:
    case MSG_READ_DATA:
    case MSG_WRITE_DATA:
      return saved_work_.HandleMessage(dispatcher_, msg, result);
    case MSG_START_LIBRARY_MISSING:
      start_library_failed_ = true;
      return 0;
    case MSG_GET_SHOW_PRINT_DIALOG:
      *result = ShowPrintDialog();
      break;
    case MSG_MESSAGE_BOX: {
      const char* text = msg->TextArg(0, &ok1);
      const char* caption = msg->TextArg(1, &ok2);
      if (!ok1 || !ok2) break;
      // An answer of 0 leaves *result as it was.
      if (const std::int32_t bit = MessageBoxBits(text, caption, msg->IntArg(2))) *result = bit;
      break;
    }
    // Reached by an id that lies in a range of kIds but has no case above.
    default:
      return 0;
  }
  return 1;
}
