/*
 * Keeps the engine's user-visible texts in a built-in English table and a map that starts from it
 * and takes over one language's file texts. Msg_get is the way in: an installed lookup answers
 * alone, otherwise the map is filled on first use and searched. The map holds bare pointers, into
 * the table or into strings in a container that is never emptied, so a text can be kept for the
 * whole run. The built-in queries and the export read the constant table alone.
 */
#include "engine/foundation/messages.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/charmap.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/widetext.h"
#include "engine/foundation/xfstat.h"
#include "engine/foundation/xfstream.h"

namespace {

// Each key is also a file name, read by LoadMessages and written by ExportMessages, so a new key
// must be usable as one.
const MsgBuiltin kBuiltins[] = {
    {"ERROR", "Error"},
    {"PRSETOPT", "Printer driver doesn't support a way\nto set up printer options!"},
    {"PRINTING", "Printing"},
    {"PRCANUSR", "Printing was cancelled by user."},
    {"PRERROR", "An error occurred while printing!"},
    {"PRINIT", "Couldn't initialize printer!"},
    {"PRBITMAP", "The current printer can't print bitmaps."},
    {"WARNING", "Warning"},
    {"PRCANBUT", "Press the button to cancel printing in progress."},
    {"CANCEL", "&Cancel"},
    {"HDSPACE",
     "Insufficient hard disk space for temporary storage.\nYou need to have at least 2 Megabytes free.\n"
     "Please erase some files from your a hard disk.\nRead your program's documentation for more details."},
    {"V256COLR",
     "This product requires a Windows video driver which allows\n256 selectable colors.  You may be able to "
     "configure\nWindows for this type of driver by running the Windows\nSetup program.  Otherwise, please "
     "consult the manuals which\ncame with your computer or video card for information about\nchanging video "
     "drivers.  If you cannot find this information,\nplease contact the computer manufacturer for the "
     "correct "
     "drivers."},
    {"LNCHERR", "Error launching program"},
    {"LNCHERR2", "Error launching program.  You might not have enough free RAMto launch another program."},
    {"LNCHERR3", "Cannot find the program to launch."},
    {"LNCHERR4", "Unknown error launching program."},
    {"ABOUTMNU", "About Vorthane..."},
    {"FILEMENU", "File"},
    {"FILEQUIT", "Quit/Q"},
    {"NoQT", "QuickTime 2.0 or greater cannot be found.  Please re-install QuickTime and try again."},
    {"NoSndMgr",
     "SoundManger 3.0 or greater cannot be found.  Please re-install SoundManager and try again."},
    {"MonSlim",
     "This product cannot run on this system.  It requires a monitor capable of displaying 256 colors."},
    {"MonMst8",
     "This product will only work with your monitor in 256-color mode.  Do you want to switch it now?"},
    {"MonMay8",
     "This product will work best with your monitor in 256-color mode.  Do you want to switch it now?"},
    {"MonMst16",
     "This product will only work with your monitor in another video mode.  Do you want to switch it now?"},
    {"MonMay16",
     "This product will only work with your monitor in 256-color mode.  Do you want to switch it now?"},
    {"MonSmall", "This product cannot run on this system.  It requires at least a 13-inch monitor."},
    {"NoSys7", "This product requires System Software version 7.0 or higher."},
    {"Yes", "Yes"},
    {"No", "No"},
    {"OK", "OK"},
    {"MULTINST", "You can only run one Corvaline Windows application at a time."},
    {"NOSOUND",
     "An error occured while attempting to allocate a sound channel.\nThis may be due to a shortage of "
     "memory.  "
     "You might want to try\ndisabling some system extensions to free up more memory.  Until\nthen, "
     "digitized "
     "sound has been disabled."},
    {"NODRVSPC",
     "There is no room to mount another disk drive.  Pleaseunmount unused drives and try running again."},
    {"NOLOAD", "Couldn't find or load the file %s,\nwhich is required by this product."},
    {"NOQTW",
     "Couldn't start QuickTime for Windows.\nPlease make sure QuickTime is installed on your system."},
    {"INTRNERR", "An internal error was detected.\nThe program can't continue."},
    {"NOCHGCLR", "This product can't handle dynamic changes in color depth.\nIt must terminate now."},
};
static_assert(std::size(kBuiltins) == 38);

Msg_Lookup g_lookup = nullptr;

// MsgMap: key to text. Texts read from files are kept for the whole run.
struct MsgMap {
  bool loaded = false;
  std::unordered_map<std::string, const char*> texts;
  // A deque, because push_back leaves earlier elements where they are; a growing vector would move
  // its strings, and pointers into short ones, stored inside the string object, would dangle.
  std::deque<std::string> fromFiles;
};

MsgMap& Map() {
  static MsgMap m;
  return m;
}

// The message file's text in the local code: UTF-8 decoded to 16-bit
// characters (ill-formed bytes become U+FFFD, with one warning in the log),
// then converted through the character map (without one, characters above
// 0xFF become "?").
std::string LocalText(const std::string& bytes, const std::string& label) {
  const std::int64_t count = CountUtf8CharsWarning(bytes.data(), bytes.size(), label.c_str());
  // One unit more than the count leaves room for a terminator: a count of 5 gets 6 units.
  std::vector<std::uint16_t> wide(static_cast<std::size_t>(count) + 1);
  Utf8ToWide(wide.data(), bytes.data(), bytes.size(), wide.size());
  std::string out(LocalByteLength(wide.data(), wide.size()) + 1, '\0');
  UnicodeToLocal(out.data(), wide.data(), out.size());
  // Cuts the string at its first zero byte, which drops the spare bytes at the end.
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

void LoadMessages() {
  MsgMap& m = Map();
  if (m.loaded) return;
  // Set before the work, so a Msg_get made while the files are being read returns from here at
  // once and sees the map as filled so far, without starting over.
  m.loaded = true;
  for (const MsgBuiltin& b : kBuiltins) m.texts[b.key] = b.text;
  const std::string lang = IniSect_read("LANG");
  if (lang.empty()) return;
  // Only built-in keys are tried, and a key without a file keeps the English text entered above.
  for (const MsgBuiltin& b : kBuiltins) {
    const std::string path = "MSG\\" + lang + "\\" + b.key + ".MSG";
    XfStat st(path.c_str());
    if (st.status() != kXfResolved || st.isDirectory()) continue;
    XfIStream in(path.c_str(), xfmode::kBinary);
    if (!in) Diag_assertFailed("msg", __LINE__);
    std::string bytes;
    char buf[4096];
    // The length resolution gave bounds the read.
    while (std::int64_t(bytes.size()) < st.size() && in.read(buf, sizeof buf).gcount() > 0)
      bytes.append(buf, std::size_t(in.gcount()));
    // The last chunk can run past the resolved length if the file yields more: with a length of
    // 5000, two full chunks give 8192 bytes, cut back to 5000 here.
    if (std::int64_t(bytes.size()) > st.size()) bytes.resize(std::size_t(st.size()));
    // Stored first, then pointed to: the map needs the address of the copy in the deque, not of
    // the temporary.
    m.fromFiles.push_back(LocalText(bytes, path));
    m.texts[b.key] = m.fromFiles.back().c_str();
  }
}

// Stops at the first failure and leaves the files already written. A null or empty directory gives
// bare names such as ERROR.msg.
bool ExportMessages(const char* directory) {
  std::string dir = directory ? directory : "";
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  for (const MsgBuiltin& b : kBuiltins) {
    XfOStream out((dir + b.key + ".msg").c_str(), xfmode::kBinary);
    if (!out) return false;
    out.write(b.text, std::streamsize(std::strlen(b.text)));
    out.close();  // the file is replaced only when whole
    if (!out) return false;
  }
  return true;
}

void Msg_resetForTesting() {
  MsgMap& m = Map();
  // The next Msg_get that uses the map reads LANG and the files again.
  m.loaded = false;
  m.texts.clear();
  // Texts handed out stay valid: the file texts are kept.
}

const MsgBuiltin* Msg_builtinTable(std::size_t* count) {
  if (count) *count = std::size(kBuiltins);
  return kBuiltins;
}

// Scans the constant table, so the answer is the English text whatever LANG or an installed lookup
// says. Case counts: OK is found, ok is not.
const char* Msg_builtin(const char* key) {
  if (!key) return nullptr;
  for (const MsgBuiltin& m : kBuiltins) {
    if (std::strcmp(m.key, key) == 0) return m.text;
  }
  return nullptr;
}

// Returns the lookup it displaces, so a caller can put it back afterwards.
Msg_Lookup Msg_setLookup(Msg_Lookup lookup) {
  Msg_Lookup old = g_lookup;
  g_lookup = lookup;
  return old;
}

const char* Msg_get(const char* key) {
  const char* text = nullptr;
  if (g_lookup) {
    // The lookup gets the key as it came, null included, and a null answer does not fall back to
    // the map.
    text = g_lookup(key);
  } else if (key) {
    LoadMessages();
    auto it = Map().texts.find(key);
    if (it != Map().texts.end()) text = it->second;
  }
  // Only a null pointer counts as missing; an empty message file yields an empty text.
  return text ? text : "Unknown error";
}
