// Windows-style paths ("C:\A\b", "\x", "a\b", "D:file") mapped onto host
// folders by a drive map. Each component is found without regard to case;
// ".." never climbs above a drive's root, and a path that a symbolic link
// leads outside its drive's root is refused.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// A Windows path taken apart: drive letter (upper case) and the components
// below the drive's root, with "." and ".." folded.
struct WinPath {
  char drive = 0;
  std::vector<std::string> parts;
  // "C:\A\B" (the root alone is "C:\").
  std::string ToString() const;
};

enum class PathError {
  kNone,
  kEmpty,        // no path at all
  kBadName,      // a component with characters Windows does not allow, or a network path
  kNoDrive,      // the drive is not mapped
  kOutsideRoot,  // a symbolic link leads outside the drive's root
};

class DriveMap {
 public:
  DriveMap();

  // Maps a drive letter (either case) onto a host folder.
  void Map(char drive, const std::filesystem::path& host_root);
  void Unmap(char drive);
  std::optional<std::filesystem::path> Root(char drive) const;

  // Drives that stand for disc (CD-ROM) drives: read-only media that the
  // engine copies small files from into its hard-disk cache. Volume labels
  // are kept per drive letter ("" when none was set).
  void MarkDisc(char drive, bool disc = true);
  bool IsDisc(char drive) const;
  void SetVolumeLabel(char drive, std::string_view label);
  std::string VolumeLabel(char drive) const;

  // The drive and folder that relative paths start from ("C:\GAME").
  bool SetCurrent(std::string_view windows_dir);
  std::string Current() const;

  // The Windows folder, "C:\WINDOWS" unless set.
  void SetWindowsDirectory(std::string_view windows_dir) { windows_dir_ = std::string(windows_dir); }
  const std::string& WindowsDirectory() const { return windows_dir_; }

  // Per-user defaults: drive C: is a folder under the XDG data home
  // ($XDG_DATA_HOME or ~/.local/share) + "/" + app + "/drive_c", created with
  // its WINDOWS folder when missing; the current folder is "C:\".
  static DriveMap Defaults(std::string_view app);

  // Parses and folds a Windows path against the current folder; no file
  // system access.
  std::optional<WinPath> Parse(std::string_view path, PathError* err = nullptr) const;

  // Host path for a Windows path. Components that exist are found without
  // regard to case; the rest are kept as written (for files to be made).
  std::optional<std::filesystem::path> Resolve(std::string_view path, PathError* err = nullptr) const;

  // Windows path for a host path below a mapped root.
  std::optional<std::string> ToWindows(const std::filesystem::path& host) const;

 private:
  std::array<std::optional<std::filesystem::path>, 26> roots_;
  std::array<bool, 26> discs_{};
  std::array<std::string, 26> labels_;
  char cur_drive_ = 'C';
  std::vector<std::string> cur_parts_;
  std::string windows_dir_ = "C:\\WINDOWS";
};

// The drive map that every component of a program resolves Windows paths
// through: an empty one (no drive mapped, nothing resolves) until the
// program sets its own. The map is used in place, not copied.
DriveMap& CurrentDriveMap();
// Null puts the empty map back.
void SetCurrentDriveMap(DriveMap* map);

// Finds `name` in the host folder `dir` without regard to case (an exact
// match first). Answers the name as it is spelled on disk.
std::optional<std::string> FindNoCase(const std::filesystem::path& dir, std::string_view name);

// The XDG folders (each variable, else its documented default below $HOME).
std::filesystem::path XdgDataHome();
std::filesystem::path XdgConfigHome();

}  // namespace plat
