/*
 * Turns path text into a drive, a kind and components, edits and prints them, replaces "$"
 * components by settings, and finds the folder where a relative path starts. The path methods work
 * on their own object, while token expansion and the base directory functions share one
 * process-wide state reached through S(). Making a path absolute keeps a fixed order: parse,
 * expand the tokens, then put a path that is still relative after its start folder and normalize
 * it. Expansion comes first because a value can bring a drive or a root.
 */
#include "engine/foundation/xfpath.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/xfstat.h"

namespace {

struct BaseState {
  std::string home;
  bool hasHome = false;
  std::string program;
  bool separateProgram = false;
  std::string alternate;
  bool hasAlternate = false;
  XfPath alternateBale;
  // Id of the engine section at the last load, or -1 when there was none; a different id makes
  // Xf_loadAlternateHome read the setting again.
  std::int32_t alternateSectionId = -1;
  bool alternateLoaded = false;
  bool alternateSwitch = true;
  bool alternateBase = false;
  // Set by the first token that cannot be expanded. From then on expandTokens replaces nothing,
  // for any path, until the state is reset.
  bool tokenLatch = false;
  // One entry for each letter A to Z: 0 not yet probed, 1 present, -1 absent.
  std::array<int, 26> drives{};
};

BaseState& S() {
  static BaseState s;
  return s;
}

bool IsSep(char c) { return c == '\\' || c == '/'; }
// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Token values may lead back to themselves, or name several tokens each so
// that every pass makes the path longer: passes beyond this count, and a
// value that would make the path longer than this length, are taken as a
// token without expansion.
constexpr int kMaxTokenPasses = 32;
constexpr std::size_t kMaxExpandedLength = 1024;

}  // namespace

int XfPath::parse(const char* text) {
  clear();
  if (!text) return 1;
  return parse(std::string_view(text));
}

// Each round skips one separator and takes the text up to the next. "c:\a\b\" gives drive C, kind
// kAbsolute, components A and B, and the directory flag from the last separator. "C:A" keeps its
// drive but is relative. Empty text succeeds as a relative path without components.
int XfPath::parse(std::string_view t) {
  clear();
  std::size_t i = 0;
  if (t.size() >= 2 && IsLetter(t[0]) && t[1] == ':') {
    drive_ = std::uint8_t(Upper(t[0]));
    i = 2;
  }
  if (i < t.size() && IsSep(t[i]))
    kind_ = kAbsolute;
  else if (i < t.size() && t[i] == '$')
    kind_ = kToken;
  else
    kind_ = kRelative;
  for (;;) {
    if (i >= t.size()) return 1;
    if (IsSep(t[i])) ++i;
    std::size_t j = i;
    while (j < t.size() && !IsSep(t[j])) ++j;
    // Nothing between separators is allowed only at the end of the text, where it marks a
    // directory; two separators in a row elsewhere make the path badly formed.
    if (j == i) {
      if (j >= t.size()) {
        dir_ = 1;
        return 1;
      }
      clear();
      return 0;
    }
    if (j - i > kMaxComponent) {
      clear();
      return 0;
    }
    std::string c(t.substr(i, j - i));
    for (char& ch : c) ch = Upper(ch);
    comps_.push_back(std::move(c));
    i = j;
  }
}

void XfPath::clear() {
  comps_.clear();
  kind_ = kNone;
  drive_ = 0;
  dir_ = 0;
  literal_ = false;
}

void XfPath::emptyCopy(XfPath& dest) const {
  dest.clear();
  dest.kind_ = kind_;
  dest.drive_ = drive_;
  dest.sep_ = sep_;
  // An absolute path without components is the root, which is printed through its directory flag.
  dest.dir_ = kind_ == kAbsolute ? 1 : 0;
  dest.literal_ = literal_;
}

std::uint8_t XfPath::drive() const {
  if (kind_ != kToken) return drive_;
  // Expansion runs on a copy, so asking for the drive leaves the tokens of this path in place.
  XfPath copy = *this;
  copy.expandTokens();
  return copy.kind_ == kToken ? copy.drive_ : copy.drive();
}

bool XfPath::isAbsolute() const {
  if (kind_ == kAbsolute) return true;
  if (kind_ != kToken) return false;
  XfPath copy = *this;
  if (!copy.expandTokens()) return false;
  return copy.kind_ == kAbsolute;
}

int XfPath::formattedLength() const {
  if (kind_ == kNone) return 0;
  int n = 0;
  if (drive_) n += 2;
  // Must count exactly what format writes. The root has no leading separator here because the
  // directory flag adds it: "C:\" is 2 + 1 = 3, and "C:\A\B" is 2 + 1 + 3 = 6.
  if (kind_ == kAbsolute && !comps_.empty()) n += 1;
  for (std::size_t i = 0; i < comps_.size(); ++i) n += int(comps_[i].size()) + (i ? 1 : 0);
  if (dir_) n += 1;
  return n;
}

// The buffer needs room for formattedLength() characters and the closing zero.
char* XfPath::format(char* buffer, char separator) const {
  char* p = buffer;
  if (kind_ != kNone) {
    if (drive_) {
      *p++ = char(drive_);
      *p++ = ':';
    }
    if (kind_ == kAbsolute && !comps_.empty()) *p++ = separator;
    for (std::size_t i = 0; i < comps_.size(); ++i) {
      if (i) *p++ = separator;
      std::memcpy(p, comps_[i].data(), comps_[i].size());
      p += comps_[i].size();
    }
    if (dir_) *p++ = separator;
  }
  *p = 0;
  return buffer;
}

std::string XfPath::toString() const {
  std::string s(std::size_t(formattedLength()) + 1, '\0');
  format(s.data(), sep_);
  s.resize(std::size_t(formattedLength()));
  return s;
}

void XfPath::dropRoot() {
  if (kind_ == kNone) return;
  kind_ = kRelative;
  drive_ = 0;
}

// Adds only the components of the other path; its drive is ignored, and its kind counts only when
// this path is still empty. The directory flag is that of the other path, since its end is now the
// end of the whole.
void XfPath::append(const XfPath& other) {
  for (const auto& c : other.comps_) comps_.push_back(c);
  if (kind_ == kNone) kind_ = other.kind_;
  dir_ = other.dir_;
  if (!other.literal_ && !other.comps_.empty()) literal_ = false;
}

void XfPath::take(XfPath& other) {
  // Without this test, taking a path from itself would end by clearing it.
  if (&other == this) return;
  comps_ = std::move(other.comps_);
  kind_ = other.kind_;
  drive_ = other.drive_;
  sep_ = other.sep_;
  dir_ = other.dir_;
  literal_ = other.literal_;
  other.clear();
}

void XfPath::addComponent(const char* text) {
  if (!text) return;
  if (kind_ == kNone) kind_ = kRelative;
  // Empty text stands for the separator at the end, matching what component() answers after the
  // last component, so a loop over component() can copy a path with its directory flag.
  if (!*text) {
    dir_ = 1;
    return;
  }
  // The text is stored in the letter case given, unlike components that come from parse.
  comps_.emplace_back(text);
  dir_ = 0;
}

bool XfPath::removeFirst() {
  if (!comps_.empty()) {
    comps_.erase(comps_.begin());
    return true;
  }
  // The directory flag counts as one last, empty component: "A\" takes two calls to use up.
  if (dir_) {
    dir_ = 0;
    return true;
  }
  return false;
}

bool XfPath::removeLast() {
  bool had = !comps_.empty();
  if (had) comps_.pop_back();
  // Removing the last component of an absolute path leaves the root, which is a directory;
  // otherwise the flag is dropped.
  dir_ = (comps_.empty() && isAbsolute()) ? 1 : 0;
  return had;
}

const char* XfPath::component(std::size_t i) const {
  if (i < comps_.size()) return comps_[i].c_str();
  if (i == comps_.size() && dir_) return "";
  return nullptr;
}

bool XfPath::operator==(const XfPath& o) const {
  // Two empty paths of kind kNone do not compare equal.
  return kind_ != kNone && kind_ == o.kind_ && drive_ == o.drive_ && dir_ == o.dir_ && comps_ == o.comps_;
}

// Compares whole leading components, so C:\AB is not within C:\A, while a path is within itself.
bool XfPath::isWithin(const XfPath& o) const {
  if (kind_ == kNone || kind_ != o.kind_ || drive_ != o.drive_) return false;
  if (o.comps_.size() > comps_.size()) return false;
  for (std::size_t i = 0; i < o.comps_.size(); ++i)
    if (comps_[i] != o.comps_[i]) return false;
  return true;
}

// Drops the leading folders shared with the base and puts ".." for each base folder left over.
// C:\A\B\F.TXT against the base C:\A\C\G.TXT shares A, leaves C, and becomes ..\B\F.TXT.
bool XfPath::makeRelativeTo(const XfPath& base) {
  if (kind_ != base.kind_ || base.kind_ == kToken || drive() != base.drive()) return false;
  // A base that is neither a directory nor has a file name is refused.
  if (!base.dir_ && base.comps_.empty()) return false;
  dropRoot();
  // Without the directory flag the last component of the base is a file name and does not count as
  // a folder.
  std::size_t n = base.comps_.size() - (base.dir_ ? 0 : 1);
  std::size_t matched = 0;
  while (matched < std::min(comps_.size() + matched, n) && !comps_.empty() &&
         EqualNoCase(comps_.front(), base.comps_[matched])) {
    comps_.erase(comps_.begin());
    ++matched;
  }
  XfPath result;
  for (std::size_t i = matched; i < n; ++i) result.addComponent("..");
  if (result.kind_ == kNone) result.kind_ = kind_;
  for (auto& c : comps_) result.comps_.push_back(std::move(c));
  result.dir_ = dir_;
  result.sep_ = sep_;
  take(result);
  return true;
}

// Resolves "." and ".." by the names alone, without looking at the disk: A\.\B\..\C becomes A\C.
// The directory flag survives only for a bare root.
void XfPath::normalize() {
  XfPath out;
  emptyCopy(out);
  out.dir_ = 0;
  for (const auto& c : comps_) {
    if (c == ".") {
      // A path that is only "." keeps it; dropping it would leave nothing to name the folder.
      if (comps_.size() == 1) out.comps_.push_back(c);
      continue;
    }
    if (c == "..") {
      // A ".." already kept cannot be cancelled by another, so ..\..\A stays as it is.
      if (!out.comps_.empty() && out.comps_.back() != "..")
        out.comps_.pop_back();
      else
        out.comps_.push_back(c);
      continue;
    }
    out.comps_.push_back(c);
  }
  out.dir_ = (out.kind_ == kAbsolute && out.comps_.empty()) ? 1 : 0;
  take(out);
}

bool XfPath::hasTokens() const {
  if (literal_) return false;
  for (const auto& c : comps_)
    if (!c.empty() && c[0] == '$') return true;
  return false;
}

// Each pass rebuilds the path with its tokens replaced, then parses the result again, so that a
// value may bring a drive, a root, several components or further tokens. With "D:\DATA" as the
// value of $KEY, $KEY\X becomes the text D:\DATA\X and parses as absolute. A pass that replaces
// nothing ends the work.
bool XfPath::expandTokens() {
  BaseState& s = S();
  bool any = false;
  if (literal_) return false;
  for (int pass = 0;; ++pass) {
    if (s.tokenLatch) return any;
    bool replaced = false;
    XfPath fresh;
    emptyCopy(fresh);
    // emptyCopy marks an absolute path as a directory; the loop sets the flag again only if the
    // path really ends in a separator.
    fresh.dir_ = 0;
    while (const char* c = component(0)) {
      std::string comp = c;
      if (!comp.empty() && comp[0] == '$') {
        std::optional<std::string> value;
        if (pass < kMaxTokenPasses) value = IniSect_tokenValue(comp);
        if (value) {
          // The length of the path once the value stands in its place: what
          // is done, the separator before the value, the value, what follows.
          std::size_t length = std::size_t(fresh.formattedLength()) + value->size() + (dir_ ? 1 : 0);
          if (!fresh.comps_.empty() || fresh.kind_ == kAbsolute) ++length;
          for (std::size_t i = 1; i < comps_.size(); ++i) length += comps_[i].size() + 1;
          if (length > kMaxExpandedLength) value.reset();
        }
        if (!value) {
          s.tokenLatch = true;
          Engine_setCurrentMessage("No expansion found for token: " + comp);
          return any;
        }
        for (char& ch : *value) ch = Upper(ch);
        // A value that is the root alone ("\") leaves an empty component:
        // the separator before what follows, or the root itself at the end.
        const bool last = component(1) == nullptr;
        fresh.comps_.push_back(std::move(*value));
        fresh.dir_ = fresh.comps_.back().empty() && last ? 1 : 0;
        replaced = true;
      } else {
        fresh.addComponent(comp.c_str());
      }
      removeFirst();
    }
    if (!replaced) {
      take(fresh);
      return any;
    }
    any = true;
    if (fresh.kind_ == kToken) fresh.kind_ = kRelative;
    std::string text = fresh.toString();
    char sep = sep_;
    // A value can make the text badly formed, for example with a doubled separator. parse then
    // clears the path, so a true answer may come with kind kNone and callers have to look at the
    // kind.
    if (!parse(text)) return any;
    sep_ = sep;
  }
}

void Xf_setHomeDirectory(const char* home, const char* programDirectory) {
  BaseState& s = S();
  s.hasHome = home != nullptr;
  s.home = home ? home : "";
  // Without a program directory of its own the program folder equals the home, and
  // Xf_usesProgramDirectory answers false for every path.
  s.separateProgram = programDirectory != nullptr;
  s.program = programDirectory ? programDirectory : s.home;
  if (programDirectory) {
    XfStat st;
    st.resolve(s.home.c_str());
  }
}

const char* Xf_homeDirectory() { return S().hasHome ? S().home.c_str() : nullptr; }
const char* Xf_programDirectory() { return S().hasHome ? S().program.c_str() : nullptr; }

// The drive of the home comes first, then that of the drive map's current directory, then C.
char Xf_currentDrive() {
  const BaseState& s = S();
  if (s.hasHome && s.home.size() >= 2 && s.home[1] == ':') return Upper(s.home[0]);
  std::string cur = Engine_driveMap().Current();
  return cur.empty() ? 'C' : Upper(cur[0]);
}

// Decides by the extension of the last component, ignoring letter case; a name without a dot
// belongs to the home.
bool Xf_usesProgramDirectory(const XfPath& path) {
  if (!S().separateProgram || path.count() == 0) return false;
  const std::string& last = path.components().back();
  auto dot = last.rfind('.');
  if (dot == std::string::npos) return false;
  std::string_view ext = std::string_view(last).substr(dot + 1);
  for (const char* e : {"ZUL", "PAC", "DAC", "DNF", "INF", "DNA"})
    if (EqualNoCase(ext, e)) return true;
  return false;
}

int Xf_probe(const char* text) {
  if (!text) return -1;
  std::string_view t(text);
  if (t.size() == 3 && t[1] == ':' && IsSep(t[2])) {
    if (!IsLetter(t[0])) return -1;
    // The letter test above keeps the index within 0 to 25. The first answer for a drive is kept
    // until the state is reset.
    int& entry = S().drives[std::size_t(Upper(t[0]) - 'A')];
    if (entry == 0) entry = Engine_driveMap().Root(Upper(t[0])) ? 1 : -1;
    return entry == 1 ? 0 : -1;
  }
  auto host = Engine_hostPath(t);
  if (!host) return -1;
  std::error_code ec;
  // The error code form does not throw; a failed query counts as a file that is not there.
  return std::filesystem::exists(*host, ec) ? 0 : -1;
}

void Xf_setAlternateHomeSwitch(bool on) { S().alternateSwitch = on; }
bool Xf_alternateHomeSwitch() { return S().alternateSwitch; }
void Xf_setAlternateBaseSwitch(bool on) { S().alternateBase = on; }

void Xf_loadAlternateHome() {
  BaseState& s = S();
  IniSection* section = IniSect_engineSection();
  std::int32_t id = section ? section->id() : -1;
  if (s.alternateLoaded && id == s.alternateSectionId) return;
  // Marked before resolving, so that a nested call for the same section, as from following a link,
  // returns at once.
  s.alternateLoaded = true;
  s.alternateSectionId = id;
  const char* value = IniSect_read("alternateHome");
  if (!value || !*value) return;
  s.alternate = value;
  s.hasAlternate = true;
  s.alternateBale.clear();
  // Resolving must not come back here for the alternate home itself.
  bool saved = s.alternateSwitch;
  s.alternateSwitch = false;
  XfStat st;
  if (st.resolve(s.alternate.c_str()) == 0 && st.isInBale()) s.alternateBale = st.balePath();
  s.alternateSwitch = saved;
}

const char* Xf_alternateHome() {
  Xf_loadAlternateHome();
  return S().hasAlternate ? S().alternate.c_str() : nullptr;
}

const XfPath& Xf_alternateHomeBale() { return S().alternateBale; }

// Answers 0xFF, the choice that Xf_startDirectory reads as the alternate home, only when the path
// is not found under the home; 0 keeps the home.
int Xf_chooseAlternateHome(const XfPath& path) {
  BaseState& s = S();
  if (!s.alternateSwitch || path.isAbsolute() || !s.hasHome) return 0;
  if (!Xf_alternateHome()) return 0;
  XfPath joined(s.home.c_str());
  joined.append(path);
  return Xf_probe(joined.toString().c_str()) == -1 ? 0xFF : 0;
}

// The choice is 0 for the home, 0xFF for the alternate home, or a drive letter. When the chosen
// home is not set, the current directory serves instead. Answers 3 for an unknown drive and 5 when
// no usable directory is found or its text reaches 200 characters; 199 still pass.
int Xf_startDirectory(int choice, std::string* out, bool useProgramDirectory) {
  BaseState& s = S();
  constexpr std::size_t kLimit = 200;
  if (choice == 0 && s.hasHome) {
    *out = useProgramDirectory ? s.program : s.home;
    return out->size() < kLimit ? 0 : 5;
  }
  if (choice == 0xFF && Xf_alternateHome()) {
    *out = s.alternate;
    return out->size() < kLimit ? 0 : 5;
  }
  const plat::DriveMap& map = Engine_driveMap();
  std::string cur = map.Current();
  if (choice != 0 && choice != 0xFF) {
    char d = Upper(char(choice));
    if (!IsLetter(d) || !map.Root(d)) return 3;
    // A drive other than the current one starts at its root, so D while the current directory is
    // on C gives "D:\"; the current drive starts at its current directory.
    if (cur.empty() || Upper(cur[0]) != d) {
      *out = std::string(1, d) + ":\\";
      return 0;
    }
  }
  if (cur.size() < 2 || cur[1] != ':') return 5;
  *out = cur;
  return out->size() < kLimit ? 0 : 5;
}

namespace {

// A path that is not absolute put after the folder where it starts, its
// components as they stand; a path of kind 0 when there is no such folder.
XfPath UnderStart(const XfPath& p) {
  std::string base;
  // A drive letter in the path itself outranks the alternate base.
  if (!p.ownDrive() && S().alternateBase) {
    const char* alt = Xf_alternateHome();
    if (!alt) return XfPath();
    base = alt;
  } else if (Xf_startDirectory(p.ownDrive(), &base, Xf_usesProgramDirectory(p)) != 0) {
    return XfPath();
  }
  XfPath full(base.c_str());
  if (full.kind() == XfPath::kNone) return XfPath();
  full.append(p);
  full.normalize();
  return full;
}

}  // namespace

XfPath XfPath_makeAbsolute(XfPath p) {
  // The tokens first, so that a path names here what it names to
  // resolution.
  p.expandTokens();
  // A token after the first component leaves the kind relative or absolute, so the kind alone
  // would not show that it is still unexpanded.
  if (p.kind() == XfPath::kNone || p.kind() == XfPath::kToken || p.hasTokens()) return XfPath();
  // An absolute path is returned without normalizing, so any ".." in it stays.
  if (p.kind() == XfPath::kAbsolute) return p;
  XfPath full = UnderStart(p);
  // The joined path began as parsed text and is not literal; the mark is put back so that names
  // beginning with "$" are not read as tokens later.
  if (full.kind() != XfPath::kNone) full.setLiteral(p.isLiteral());
  return full;
}

std::string XfPath_makeAbsolute(const char* text) {
  XfPath p(text);
  if (p.kind() == XfPath::kNone) return "";
  // An absolute text without tokens stays as it was written.
  if (p.kind() == XfPath::kAbsolute && !p.hasTokens()) return text;
  return XfPath_makeAbsolute(std::move(p)).toString();
}

std::string XfPath_makeAbsoluteAsWritten(const char* text) {
  XfPath p(text);
  // isAbsolute expands only a copy, so the tokens in p are still as written when it is put after
  // its start folder.
  if (p.isAbsolute()) return text ? text : "";
  return UnderStart(p).toString();
}

void Xf_resetForTesting() { S() = BaseState(); }
