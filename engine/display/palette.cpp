/*
 * Keeps colour palettes in two forms and converts between them, reads and writes them as text
 * files, and finds the colours now shown. A VgaPalette has three 6-bit bytes per entry, red first,
 * as the display's hardware palette does; a QuadPalette has four bytes, blue first, with 8-bit
 * values and a last byte of 0. File reading fills a QuadPalette, from which a VgaPalette is
 * converted. Both own their entries, and the reading functions expect an empty palette to fill.
 */
#include "engine/display/palette.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "engine/display/frame.h"
#include "engine/display/frap.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/xfstream.h"
#include "platform/le_bytes.h"

// A count below 1 makes an empty palette with no entries; otherwise the entries start as zeros,
// which is black.
VgaPalette::VgaPalette(std::int32_t count) : count_(count > 0 ? count : 0) {
  if (count_ > 0) {
    entries_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(count_) * 3]());
    if (!entries_) Diag_assertFailed("palvga", 67);
  }
}

VgaPalette::VgaPalette(std::int32_t count, const std::uint8_t* triples) : VgaPalette(count) {
  if (count_ > 0) std::memcpy(entries_.get(), triples, static_cast<std::size_t>(count_) * 3);
}

VgaPalette::VgaPalette(const QuadPalette& quad) { convertFrom(quad); }

VgaPalette::~VgaPalette() = default;

// Needs a palette without entries. The triples are made in a local palette and then moved in. The
// byte order turns round and each value drops its two low bits: 255 becomes 63.
void VgaPalette::convertFrom(const QuadPalette& quad) {
  DIAG_ASSERT(!entries_, "palvga");
  VgaPalette made(quad.count());
  const std::uint8_t* q = quad.entries();
  std::uint8_t* v = made.entries();
  for (std::int32_t i = 0; i < made.count_; ++i, q += 4, v += 3) {
    v[0] = static_cast<std::uint8_t>(q[2] >> 2);
    v[1] = static_cast<std::uint8_t>(q[1] >> 2);
    v[2] = static_cast<std::uint8_t>(q[0] >> 2);
  }
  count_ = made.count_;
  entries_ = std::move(made.entries_);
}

int VgaPalette::readFile(const char* path, bool reduced) {
  QuadPalette quad;
  const int result = Palette_readFile(quad, path, reduced);
  // Converted whatever the result is: a file that breaks off in its rows leaves the entries read
  // so far, with the rest black. Callers must therefore go by the result and not by the count.
  convertFrom(quad);
  return result;
}

bool VgaPalette::equals(const VgaPalette& other) const {
  if (count_ != other.count_) return false;
  // Two empty palettes are equal; the test also keeps memcmp away from their null entries.
  return count_ == 0 ||
         std::memcmp(entries_.get(), other.entries_.get(), static_cast<std::size_t>(count_) * 3) == 0;
}

// Adds the bytes up as 32-bit words, wrapping on overflow. Bytes left over count as the low bytes
// of one more word: 2 entries are 6 bytes, so one word, then bytes 4 and 5 shifted by 0 and 8.
// Passing in an earlier result chains several palettes into one sum.
std::uint32_t VgaPalette::checksum(std::uint32_t accumulator) const {
  const std::size_t n = static_cast<std::size_t>(count_) * 3;
  const std::uint8_t* p = entries_.get();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) accumulator += le::U32(p + i);
  for (int shift = 0; i < n; ++i, shift += 8) accumulator += std::uint32_t{p[i]} << shift;
  return accumulator;
}

QuadPalette::QuadPalette(std::int32_t count) { allocate(count); }

// The way back from 6 bits: 63 becomes 252, not 255, so a full value does not survive the round
// trip. The fourth byte keeps the 0 from the allocation.
QuadPalette::QuadPalette(const VgaPalette& vga) {
  if (!allocate(vga.count())) return;
  const std::uint8_t* v = vga.entries();
  std::uint8_t* q = entries_.get();
  for (std::int32_t i = 0; i < count_; ++i, q += 4, v += 3) {
    q[0] = static_cast<std::uint8_t>(v[2] << 2);
    q[1] = static_cast<std::uint8_t>(v[1] << 2);
    q[2] = static_cast<std::uint8_t>(v[0] << 2);
  }
}

QuadPalette::~QuadPalette() = default;

void QuadPalette::applyToScreen(std::int32_t first) const {
  VgaPalette* hw = Display_hardwarePalette();
  if (!hw || first < 0 || !entries_) return;
  // Stops at the end of the hardware palette: 16 colours from entry 250 of 256 set only 6. If
  // first lies beyond the end, n is not positive and nothing is written.
  const std::int32_t n = std::min(count_, hw->count() - first);
  const std::uint8_t* q = entries_.get();
  for (std::int32_t i = 0; i < n; ++i, q += 4) {
    std::uint8_t* v = hw->entries() + (first + i) * 3;
    v[0] = static_cast<std::uint8_t>(q[2] >> 2);
    v[1] = static_cast<std::uint8_t>(q[1] >> 2);
    v[2] = static_cast<std::uint8_t>(q[0] >> 2);
  }
}

std::uint32_t Palette_shownColour(int entry) {
  std::uint32_t rgb = 0;
  // The window's own answer comes first; the hardware palette is asked only when the window has
  // none.
  if (VgaWin_ShownColour(entry, &rgb)) return rgb;
  const VgaPalette* hw = Display_hardwarePalette();
  const Frame* frame = Display_currentFrame();
  if (!hw || !frame || !hw->entries()) return 0;
  // The hardware palette starts at the frame's first entry, so the index is relative to it; an
  // entry outside it reads as black.
  const std::int32_t k = entry - frame->firstEntry();
  if (k < 0 || k >= hw->count()) return 0;
  const std::uint8_t* v = hw->entries() + k * 3;
  // Packed as 0xRRGGBB: the triple 63, 0, 0 gives 0xFC0000.
  return std::uint32_t(v[0] << 2) << 16 | std::uint32_t(v[1] << 2) << 8 | std::uint32_t(v[2] << 2);
}

// An ordinary frap's colours come from its own palette. The screen's and the system colours' fraps
// are instead looked up entry by entry in what is shown now. Each result is a new palette, so
// changing it affects no frap; null means there are no colours to give.
RefPtr<QuadPalette> Palette_shownFull(Frap* frap) {
  if (!frap) return nullptr;
  const bool screen = frap == Frap_Screen();
  if (!screen && frap != Frap_SystemColors()) {
    VgaPalette* own = frap->palette();
    if (!own || own->count() <= 0) return nullptr;
    return RefPtr<QuadPalette>(new QuadPalette(*own));
  }
  // the palette entries the pixels stand for
  std::uint8_t entry[256];
  // Held to the size of the table above.
  const std::int32_t n = std::clamp(frap->fullColors(), 0, 256);
  if (screen) {
    // A screen pixel is itself the palette entry, so the table maps each value to itself.
    for (int i = 0; i < 256; ++i) entry[i] = static_cast<std::uint8_t>(i);
  } else {
    frap->fillRemap(entry, 0);
  }
  RefPtr<QuadPalette> q(new QuadPalette(n));
  // Null entries mean either that memory ran out or that n is 0.
  if (!q->entries()) return nullptr;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint32_t rgb = Palette_shownColour(entry[i]);
    std::uint8_t* out = q->entries() + i * 4;
    out[0] = static_cast<std::uint8_t>(rgb);
    out[1] = static_cast<std::uint8_t>(rgb >> 8);
    out[2] = static_cast<std::uint8_t>(rgb >> 16);
  }
  return q;
}

// The old entries go first, so a failure leaves an empty palette. The count is set only once the
// memory exists: a count above 0 means there are entries. Asking for none succeeds.
bool QuadPalette::allocate(std::int32_t count) {
  entries_.reset();
  count_ = 0;
  if (count <= 0) return true;
  entries_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(count) * 4]());
  if (!entries_) return false;
  count_ = count;
  return true;
}

// The caller becomes the owner; the palette is left empty and can be filled again.
std::unique_ptr<std::uint8_t[]> QuadPalette::detachEntries() {
  count_ = 0;
  return std::move(entries_);
}

namespace {

constexpr std::size_t kLineLimit = 100;

// Lines of the file: a line ends at a line feed, a carriage return or a
// carriage return and line feed; a longer line than the limit is cut.
class LineReader {
 public:
  // Keeps pointers into the text, which must outlive the reader.
  LineReader(const char* text, std::size_t length) : p_(text), end_(text + length) {}
  bool next(std::string& line) {
    if (p_ == end_) return false;
    line.clear();
    while (p_ != end_ && *p_ != '\n' && *p_ != '\r') {
      // Characters beyond the limit are skipped, not kept for the next line, so the line count
      // stays right.
      if (line.size() < kLineLimit) line.push_back(*p_);
      ++p_;
    }
    // Testing for the carriage return first takes a pair as one line end. A last line without an
    // end still counts, while an end at the very end of the text starts no further line.
    if (p_ != end_ && *p_ == '\r') ++p_;
    if (p_ != end_ && *p_ == '\n') ++p_;
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

std::string FirstWord(const std::string& line) {
  std::size_t a = line.find_first_not_of(" \t\v\f");
  // A blank line gives an empty word, which matches no keyword and holds no number.
  if (a == std::string::npos) return {};
  std::size_t b = line.find_first_of(" \t\v\f", a);
  return line.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// A decimal number at the start of the text (after blanks), as "%d" reads
// it; out-of-range values become one that fails the count test.
bool LeadingNumber(const std::string& text, long& value) {
  const char* s = text.c_str();
  char* after = nullptr;
  errno = 0;
  value = std::strtol(s, &after, 10);
  if (after == s) return false;
  // With -1 the number fails the caller's range test of 1 to 256.
  if (errno == ERANGE) value = -1;
  return true;
}

// A file value 0..255 as a colour component: the nearest multiple of 4 up
// to 252; values outside 0..255 are held to the range first.
std::uint8_t ComponentOf(int v) {
  if (v < 0) v = 0;
  // Adding 2 before the shift rounds to the nearest step: 1 gives 0, 2 gives 4 and 251 gives 252.
  // From 252 on the result stays 252. The two low bits are then always 0, so the later conversion
  // to 6 bits loses nothing.
  const int six = v < 252 ? (v + 2) >> 2 : 63;
  return static_cast<std::uint8_t>(six << 2);
}

}  // namespace

// Knows three layouts. A reduced palette follows a REDUCEDPAL line that may stand anywhere in the
// text; a full one starts with PAL. Both go on with a line for the count and rows of red, green,
// blue. A file without a keyword starts with the count itself, and its rows run blue, green, red.
int Palette_readText(QuadPalette& palette, const char* text, std::size_t length, bool reduced) {
  DIAG_ASSERT(palette.count() == 0, "palread");
  LineReader lines(text, length);
  std::string line;
  bool redGreenBlue = true;
  long count = 0;
  if (reduced) {
    for (;;) {
      if (!lines.next(line)) return kPaletteNoReduced;
      if (FirstWord(line) == "REDUCEDPAL") break;
    }
  } else {
    if (!lines.next(line)) return kPaletteBadFile;
    const std::string word = FirstWord(line);
    if (word != "PAL") {
      if (!LeadingNumber(word, count)) return kPaletteBadFile;
      redGreenBlue = false;
    }
  }
  if (redGreenBlue) {
    if (!lines.next(line)) return kPaletteBadFile;
    if (!LeadingNumber(line, count)) return kPaletteBadFile;
  }
  // At most 256 entries, so that an index fits in one byte.
  if (count < 1 || count > 256) return kPaletteBadFile;
  if (!palette.allocate(static_cast<std::int32_t>(count))) return kPaletteNoMemory;
  std::uint8_t* e = palette.entries();
  for (long i = 0; i < count; ++i, e += 4) {
    int v[3];
    // Each number takes at most three characters, and anything after the third number is ignored.
    // A missing or short row fails the whole read.
    if (!lines.next(line) || std::sscanf(line.c_str(), "%3d %3d %3d", &v[0], &v[1], &v[2]) != 3)
      return kPaletteBadFile;
    const int red = redGreenBlue ? v[0] : v[2];
    const int blue = redGreenBlue ? v[2] : v[0];
    e[0] = ComponentOf(blue);
    e[1] = ComponentOf(v[1]);
    e[2] = ComponentOf(red);
    e[3] = 0;
  }
  return kPaletteDone;
}

int Palette_readFile(QuadPalette& palette, const char* path, bool reduced) {
  DIAG_ASSERT(palette.count() == 0, "palread");
  // Binary, because LineReader handles each kind of line end itself.
  XfIStream in(path, xfmode::kIn | xfmode::kBinary);
  if (!in.rdbuf()->isOpen()) return kPaletteNotOpened;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return Palette_readText(palette, text.data(), text.size(), reduced);
}

// Writes the PAL layout, red first, which Palette_readText reads back. Components that are not
// multiples of 4 are rounded by that reading.
int Palette_writeFile(const QuadPalette& palette, const char* path) {
  DIAG_ASSERT(palette.count() > 0, "palwrite");
  XfOStream out(path, xfmode::kOut | xfmode::kTruncate | xfmode::kBinary);
  if (!out.rdbuf()->isOpen()) return kPaletteNotOpened;
  std::string text = "PAL\r\n" + std::to_string(palette.count()) + "\r\n";
  const std::uint8_t* e = palette.entries();
  for (std::int32_t i = 0; i < palette.count(); ++i, e += 4) {
    char buf[32];
    // The widths keep the columns apart: 252, 0 and 12 become "252   0  12".
    std::snprintf(buf, sizeof buf, "%3d%4d%4d\r\n", e[2], e[1], e[0]);
    text += buf;
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();  // the file is replaced only when whole
  // Tested after closing, so that a failure flagged by the close counts too.
  return out ? kPaletteDone : kPaletteWriteFailed;
}

// For each full entry, out gets the index of the closest reduced one by squared distance, so it
// needs room for full.count() bytes. An empty reduced palette gives index 0 throughout.
std::int32_t Palette_remapNearest(std::uint8_t* out, const VgaPalette& full, const VgaPalette& reduced) {
  const std::uint8_t* f = full.entries();
  for (std::int32_t i = 0; i < full.count(); ++i, f += 3) {
    const std::uint8_t* r = reduced.entries();
    int best = 0;
    int bestDistance = -1;
    for (std::int32_t j = 0; j < reduced.count(); ++j, r += 3) {
      const int dr = f[0] - r[0], dg = f[1] - r[1], db = f[2] - r[2];
      const int d = dr * dr + dg * dg + db * db;
      // A negative distance means none found yet. The strict comparison lets the lowest index win
      // a tie: 10, 0, 0 is equally far from 0, 0, 0 and 20, 0, 0, and the first is taken.
      if (bestDistance < 0 || d < bestDistance) {
        bestDistance = d;
        best = j;
      }
    }
    out[i] = static_cast<std::uint8_t>(best);
  }
  return full.count();
}

// Gives the file's name in capitals without directory or extension; a path of 256 characters or
// more is refused and name stays as it was.
bool Palette_nameFromPath(const char* path, std::string& name) {
  const std::size_t n = std::strlen(path);
  if (n >= 256) return false;
  std::string text(path, n);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::size_t start = 0;
  // Going backward, each dot cuts the text again until a separator ends the search. The name thus
  // stops at its first dot, and dots in directories do no harm: "c:\my.pals\sky.day.pal" gives
  // "SKY".
  for (std::size_t i = n; i-- > 0;) {
    const char c = text[i];
    if (c == '.') {
      text.resize(i);
    } else if (c == '/' || c == ':' || c == '\\') {
      start = i + 1;
      break;
    }
  }
  name = text.substr(start);
  return true;
}
