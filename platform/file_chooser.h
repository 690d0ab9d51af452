// The desktop's own file chooser, asked for one file to open or save. The
// XDG desktop portal (org.freedesktop.portal.FileChooser on the session bus)
// is asked first; when no portal answers, the first of `zenity` and
// `kdialog` found on PATH is run (an argument vector, never a shell); with
// neither the answer is "cancelled", with a note saying why.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace plat {

struct FileChooserRequest {
  bool save = false;
  std::string title;
  // One filter: its name and the extension it shows ("ZUL" shows "*.zul"
  // and "*.ZUL" alike). An empty extension shows every file.
  std::string filter_name;
  std::string extension;
  // Save: the name the dialog starts with. Both: the folder it starts in
  // (empty: the chooser's own choice).
  std::string current_name;
  std::filesystem::path current_folder;
  bool confirm_overwrite = false;  // save: ask before replacing a file
  // The parent window ("x11:<hex id>", "wayland:<handle>", or empty).
  std::string parent_window;
};

struct FileChooserOptions {
  // How long the portal may take to take the request on.
  std::chrono::milliseconds call_timeout{5000};
  // How long the user may take to choose.
  std::chrono::milliseconds answer_timeout{std::chrono::minutes(30)};
  // Asks the portal (false: straight to the chooser programs).
  bool use_portal = true;
  bool use_programs = true;
};

struct FileChooserResult {
  bool chosen = false;
  std::filesystem::path path;  // the chosen file (chosen only)
  // Which chooser answered ("portal", "zenity", "kdialog"; empty: none).
  std::string via;
  // Why nothing was chosen when the user did not simply cancel (empty
  // otherwise): no chooser at all, a broken answer, a time-out.
  std::string note;
};

FileChooserResult ChooseFile(const FileChooserRequest& request, const FileChooserOptions& options = {});

// The session bus address: $DBUS_SESSION_BUS_ADDRESS, else the socket
// $XDG_RUNTIME_DIR/bus when it exists, else empty (no bus; nothing is
// started to make one).
std::string SessionBusAddress();

// The glob that matches "*.<extension>" without regard to case ("ZUL":
// "*.[zZ][uU][lL]"); "*" for an empty extension.
std::string CaseFreeGlob(const std::string& extension);

}  // namespace plat
