// Parsed engine paths: a drive letter, a kind and upper-cased components,
// with the path tokens ("$KEY" components replaced by settings of the engine
// section) and the base directories that relative paths start from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class XfPath {
 public:
  enum Kind : std::uint8_t { kNone = 0, kAbsolute = 1, kRelative = 2, kToken = 3 };
  static constexpr std::size_t kMaxComponent = 255;

  XfPath() = default;
  explicit XfPath(const char* text) {
    if (text) parse(text);
  }

  // Replaces the path by the parsed text; 0 when badly formed (the path is
  // then cleared), else 1. A null text leaves an empty path.
  int parse(const char* text);
  int parse(std::string_view text);
  void clear();
  void emptyCopy(XfPath& dest) const;

  std::uint8_t kind() const { return kind_; }
  // The drive letter; a token path answers for its expansion.
  std::uint8_t drive() const;
  std::uint8_t ownDrive() const { return drive_; }
  bool isAbsolute() const;
  bool isDirectory() const { return dir_ != 0; }
  void setDirectory(bool on) { dir_ = on ? 1 : 0; }
  char separator() const { return sep_; }
  void setSeparator(char c) { sep_ = c; }
  void setKind(std::uint8_t k) { kind_ = k; }
  void setDrive(std::uint8_t d) { drive_ = d; }

  int formattedLength() const;
  char* format(char* buffer, char separator) const;
  std::string toString() const;

  void dropRoot();
  void append(const XfPath& other);
  void take(XfPath& other);
  void addComponent(const char* text);
  bool removeFirst();
  bool removeLast();
  const char* component(std::size_t i) const;
  std::size_t count() const { return comps_.size(); }
  const std::vector<std::string>& components() const { return comps_; }

  bool operator==(const XfPath& other) const;
  bool isWithin(const XfPath& other) const;
  bool makeRelativeTo(const XfPath& base);
  void normalize();
  // Replaces the token components; true when one was replaced. A path made
  // of names as they stand (see setLiteral) is left alone.
  bool expandTokens();
  // True while a component that begins with "$" is still to be replaced.
  bool hasTokens() const;
  // A literal path holds names as they stand: found in a listing, or
  // reached by resolution. Its components are never read as tokens, also
  // those added later with addComponent; appending a path that is not
  // literal makes it an ordinary path again. Parsing and clearing end it.
  void setLiteral(bool on) { literal_ = on; }
  bool isLiteral() const { return literal_; }

 private:
  std::vector<std::string> comps_;
  std::uint8_t kind_ = kNone;
  std::uint8_t drive_ = 0;
  char sep_ = '\\';
  std::uint8_t dir_ = 0;
  bool literal_ = false;
};

// Base directories.
void Xf_setHomeDirectory(const char* home, const char* programDirectory);
const char* Xf_homeDirectory();
const char* Xf_programDirectory();
char Xf_currentDrive();
bool Xf_usesProgramDirectory(const XfPath& path);
// 0 when the drive root or file exists, else -1.
int Xf_probe(const char* text);
void Xf_setAlternateHomeSwitch(bool on);
bool Xf_alternateHomeSwitch();
void Xf_setAlternateBaseSwitch(bool on);
void Xf_loadAlternateHome();
const char* Xf_alternateHome();
const XfPath& Xf_alternateHomeBale();
int Xf_chooseAlternateHome(const XfPath& path);
// Fills `out` with the directory where a relative path starts; 0, 3 or 5.
int Xf_startDirectory(int choice, std::string* out, bool useProgramDirectory);
// The full path of a text: its tokens replaced, a relative path put after
// the folder where it starts. "" when the text is badly formed (also after
// its tokens are replaced) or holds a token without expansion.
std::string XfPath_makeAbsolute(const char* text);
// The same for a path already parsed (and perhaps literal).
XfPath XfPath_makeAbsolute(XfPath path);
// The full path of a text with its tokens kept as they are written, as
// stored data files hold it: a path that is absolute (a token path by its
// expansion) is the text itself; any other is put after the folder where it
// starts, its tokens unreplaced.
std::string XfPath_makeAbsoluteAsWritten(const char* text);

// Back to the start of a run: no base directories, switches and latch reset,
// drive table forgotten. For tests.
void Xf_resetForTesting();
