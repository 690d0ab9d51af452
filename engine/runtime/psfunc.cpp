/*
 * Answers script lists that stand for a file dialog: a list whose first text begins with "#::#"
 * names the dialog, and the entries after it are its arguments. Psfunc_resolveValue collects the
 * list's values, Psfunc_resolve turns them into a request, and the handler set by Psfunc_setDialog
 * answers it. Psfunc_desktopDialog does that job with the desktop's file chooser and translates
 * between Windows paths and host paths through the drive map. The handler and the chooser options
 * are shared by later calls and should be set before the first one.
 */
#include "engine/runtime/psfunc.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "platform/msgbox.h"
#include "platform/profile.h"

namespace {

// Counts a closing NUL, so names are cut to 255 characters.
constexpr std::size_t kNameBuffer = 256;
// While this is null, a well-formed request is answered with an empty name.
Psfunc_Dialog g_dialog = nullptr;
plat::FileChooserOptions g_desktopOptions;

bool Text(const std::vector<Thing*>& entries, std::size_t k, std::string* out) {
  return k < entries.size() && ScriptText_bytes(entries[k], out);
}

// Takes a number, where anything but 0 is true, or a condition. Another kind of value, or a
// missing entry, gives false and leaves `out` alone.
bool Flag(const std::vector<Thing*>& entries, std::size_t k, bool* out) {
  if (k >= entries.size() || !entries[k]) return false;
  if (auto* q = dynamic_cast<Quantity*>(entries[k])) {
    *out = q->toInt() != 0;
    return true;
  }
  if (auto* c = dynamic_cast<ConditionValue*>(entries[k])) {
    *out = c->truth();
    return true;
  }
  return false;
}

std::optional<std::filesystem::path> HostFolder(const std::string& windowsDir) {
  const auto host = Engine_driveMap().Resolve(windowsDir);
  // Passing the error code keeps is_directory from throwing; a folder that cannot be examined
  // counts as none.
  std::error_code ec;
  if (!host || !std::filesystem::is_directory(*host, ec)) return std::nullopt;
  return host;
}

void LogRefusal(const std::string& why) { ZulLog_write("File dialog: " + why + "\n"); }

// A saved file's name ends with the dialog's extension (any case): a name
// without it gets it, also one with a dot of its own ("my.picture").
std::filesystem::path WithExtension(const std::filesystem::path& path, const std::string& extension) {
  // With "png", "my.picture" becomes "my.picture.png", "a." becomes "a.png" and "a.PNG" stays. A
  // bare ".png" has no name before its extension and gets a second one.
  const std::string name = path.filename().string();
  const std::string dotted = "." + extension;
  if (name.size() > dotted.size() &&
      plat::EqualsNoCase(std::string_view(name).substr(name.size() - dotted.size()), dotted))
    return path;
  std::filesystem::path out = path;
  out += name.empty() || name.back() != '.' ? dotted : extension;
  return out;
}

// The chooser asked about the name as typed; a file of the name with the
// extension added is asked about here. No: the chooser again, at that name.
bool ReplaceExisting(const std::filesystem::path& path, const std::string& title) {
  std::error_code ec;
  // A name that is not in use needs no question.
  if (!std::filesystem::exists(path, ec)) return true;
  const std::string text = path.filename().string() + " already exists.\nDo you want to replace it?";
  return plat::ShowMessageBox(text, title, plat::MB_YESNO | plat::MB_ICONWARNING) == plat::IDYES;
}

// A chooser that keeps answering a name the user will not replace is
// given up after this many rounds.
constexpr int kChooserRounds = 16;

}  // namespace

void Psfunc_setDesktopOptions(const plat::FileChooserOptions& options) { g_desktopOptions = options; }

bool Psfunc_desktopDialog(const PsfuncRequest& request, std::string* chosen) {
  plat::FileChooserRequest r;
  r.save = request.save;
  r.title = request.title;
  r.filter_name = request.description;
  r.extension = request.extension;
  r.confirm_overwrite = request.confirmOverwrite;
  // The current directory is the starting folder unless a default name brings a folder that
  // exists.
  std::string folder = Engine_driveMap().Current();
  if (request.save) {
    // the default name may name its folder too ("C:\GAME\A.ZUL")
    const std::string& name = request.defaultName;
    // "C:\GAME\A.ZUL" splits into the folder "C:\GAME\" and the name "A.ZUL".
    const auto cut = name.find_last_of("\\/:");
    r.current_name = cut == std::string::npos ? name : name.substr(cut + 1);
    if (cut != std::string::npos) {
      const std::string dir = name.substr(0, cut + 1);
      if (HostFolder(dir)) folder = dir;
    }
  }
  if (const auto host = HostFolder(folder)) r.current_folder = *host;

  std::filesystem::path path;
  for (int round = 0;; ++round) {
    if (round == kChooserRounds) {
      LogRefusal("the chooser kept answering a file not to be replaced");
      return false;
    }
    const plat::FileChooserResult answer = plat::ChooseFile(r, g_desktopOptions);
    if (!answer.chosen) {
      // An answer without a file is logged only when the chooser gives a note with it.
      if (!answer.note.empty()) LogRefusal(answer.note);
      return false;
    }
    path = answer.path;
    if (!request.save || request.extension.empty()) break;
    path = WithExtension(path, request.extension);
    // The question is asked here only when the extension changed the name, because the chooser has
    // already asked about the name it returned.
    if (!request.confirmOverwrite || path == answer.path || ReplaceExisting(path, request.title)) break;
    r.current_name = path.filename().string();
    r.current_folder = path.parent_path();
  }
  // Scripts work with Windows paths, so a file that no mapped drive reaches cannot be handed back.
  const auto windows = Engine_driveMap().ToWindows(path);
  if (!windows) {
    LogRefusal("the chosen file " + path.string() + " lies outside the mapped drives");
    return false;
  }
  *chosen = *windows;
  return true;
}

void Psfunc_setDialog(Psfunc_Dialog dialog) { g_dialog = dialog; }

// False means that the entries are not a well-formed request. A dialog that was given up is still
// true, with an empty answer.
bool Psfunc_resolve(const std::vector<Thing*>& entries, std::string* answer) {
  std::string head;
  if (!Text(entries, 0, &head) || head.rfind("#::#", 0) != 0) return false;
  const std::string function = head.substr(4);
  PsfuncRequest r;
  bool flag = false;
  if (plat::EqualsNoCase(function, "OpenFile")) {
    // The order is title, description, extension and flag; SaveFile has the default name after the
    // title, which moves the rest by one.
    if (!Text(entries, 1, &r.title) || !Text(entries, 2, &r.description) || !Text(entries, 3, &r.extension) ||
        !Flag(entries, 4, &flag))
      return false;
    r.mustExist = flag;
  } else if (plat::EqualsNoCase(function, "SaveFile")) {
    if (!Text(entries, 1, &r.title) || !Text(entries, 2, &r.defaultName) ||
        !Text(entries, 3, &r.description) || !Text(entries, 4, &r.extension) || !Flag(entries, 5, &flag))
      return false;
    r.save = true;
    r.confirmOverwrite = flag;
    if (r.defaultName.size() >= kNameBuffer) r.defaultName.resize(kNameBuffer - 1);
  } else {
    Engine_setCurrentMessage("Unknown pseudo function");
    return false;
  }
  // Each part keeps its own NUL: "Pictures" and "png" give "Pictures", NUL, "*.png", NUL.
  r.filter = r.description + '\0' + "*." + r.extension + '\0';
  std::string chosen;
  // Clears whatever a handler wrote before it failed.
  if (!g_dialog || !g_dialog(r, &chosen)) chosen.clear();
  if (chosen.size() >= kNameBuffer) chosen.resize(kNameBuffer - 1);
  *answer = chosen;
  return true;
}

bool Psfunc_resolveValue(Thing* value, std::string* answer) {
  auto* list = dynamic_cast<ListValue*>(value);
  if (!list) return false;
  std::vector<Thing*> entries;
  // The values are borrowed from the list, which must stay unchanged until the dialog has been
  // answered.
  for (Entry* e = list->firstEntry(); e; e = e->next()) entries.push_back(e->value());
  return Psfunc_resolve(entries, answer);
}
