// Character maps: loading and checking map files, the local code in both
// directions against glibc's iconv, and the choice of map at start-up.
#include "engine/foundation/charmap.h"

#include <cstdlib>
#include <cstring>

#include <iconv.h>

#include "engine/foundation/logs.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/tests/files_support.h"
#include "engine/foundation/widetext.h"
#include "platform/le_bytes.h"
#include "testkit/charmap_files.h"

namespace {

using enginetest::DriveC;
using testkit::CharMapSource;
using Wide = std::vector<std::uint16_t>;

// A small double-byte map: 0x81-0x82 lead, plus ASCII letters.
CharMapSource SmallMap() {
  // Each pair is a local code followed by its Unicode value. Ordering the five by either value
  // gives the same sequence, A, b, 0xE9, 0x8140, 0x8260, and the tests that damage single entries
  // rely on that.
  CharMapSource s;
  s.name = "small";
  s.leads = {{0x81, 0x82}};
  s.pairs = {{'A', 'A'}, {'b', 'b'}, {0x8140, 0x3000}, {0x8260, 0xFF21}, {0xE9, 0xE9}};
  return s;
}

bool LoadBytes(const std::string& file) {
  // The size is passed along because map files contain zero bytes.
  return LoadCharMapBytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
}

// Converts the whole string through iconv as the reference result. The input may hold zero bytes,
// so lengths come from the counters: iconv lowers ol by what it writes, and the unused tail is cut
// off at the end.
std::string Iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " to " << to;
  std::string src = in;
  std::string out(in.size() * 4 + 8, '\0');
  char* ip = src.data();
  char* op = out.data();
  std::size_t il = src.size(), ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << to;
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

// Low byte first, to match the "UCS-2LE" name given to iconv.
std::string WideBytes(const Wide& w) {
  std::string s;
  for (std::uint16_t c : w) le::Append16(s, c);
  return s;
}

class CharMapTest : public enginetest::FilesTest {
 protected:
  // The loaded map is global state, so it is dropped before and after each test to keep one test's
  // map from changing the conversions of the next.
  void SetUp() override {
    FilesTest::SetUp();
    CharMap_unload();
  }
  void TearDown() override {
    CharMap_unload();
    FilesTest::TearDown();
  }
};

TEST_F(CharMapTest, WithoutAMapBytesWidenAndCharactersNarrow) {
  // 0x15C does not fit in one byte and becomes '?'.
  const std::uint16_t abc[] = {'a', 0x15C, 'c', 0};
  EXPECT_EQ(LocalByteLength(abc, 1), 3u);  // whatever the limit
  char out[8];
  EXPECT_STREQ(UnicodeToLocal(out, abc, sizeof out), "a?c");
  // With no map there are no lead bytes, so 0x81 0x40 counts as two characters.
  EXPECT_EQ(LocalCharCount("\x81\x40z", 99), 3u);
  std::uint16_t wide[3];
  LocalToUnicode(wide, "\xE9xyz", 3);  // cut to capacity - 1
  EXPECT_EQ(Wide(wide, wide + 3), (Wide{0xE9, 'x', 0}));
}

TEST_F(CharMapTest, LeadAndTrailBytesMakeOneCharacter) {
  ASSERT_TRUE(LoadBytes(testkit::QxMapFile(SmallMap())));
  EXPECT_EQ(CharMap_name(), "small");
  EXPECT_TRUE(IsLeadByte(0x81));
  EXPECT_FALSE(IsLeadByte(0x83));
  EXPECT_EQ(LocalCodeToUnicode(0x8260), 0xFF21);
  EXPECT_EQ(LocalCodeToUnicode(0x8261), -1);
  EXPECT_EQ(LocalCodeToUnicode(7), 7);  // control codes are themselves
  EXPECT_EQ(UnicodeToLocalCode(0x3000), 0x8140);
  EXPECT_EQ(UnicodeToLocalCode('z'), -1);
  EXPECT_EQ(LocalCharCount("\x81\x40\x82\x60", 99), 2u);

  std::uint16_t wide[8];
  LocalToUnicode(wide, "A\x81\x40zb\x82", 8);  // z unknown, the lone lead byte dropped
  EXPECT_EQ(Wide(wide, wide + 4), (Wide{'A', 0x3000, 'b', 0}));

  const std::uint16_t text[] = {'A', 0xFF21, 'z', 0x3000, 0};
  EXPECT_EQ(LocalByteLength(text, 99), 5u);  // z adds nothing
  // The limit counts wide characters, not bytes: 'A' gives 1 and 0xFF21 gives 2, which makes 3.
  EXPECT_EQ(LocalByteLength(text, 2), 3u);
  char out[8];
  std::memset(out, '#', sizeof out);
  // The five bytes and the terminator fill the capacity of 6 exactly.
  EXPECT_STREQ(UnicodeToLocal(out, text, 6), "A\x82\x60\x81\x40");
  // A two-byte code that would not fit whole is left out.
  std::memset(out, '#', sizeof out);
  // After three bytes, 0x3000 would need two more, which leaves no room for the terminator in 5.
  // The terminator therefore goes to out[3], and out[4] keeps its fill byte.
  EXPECT_STREQ(UnicodeToLocal(out, text, 5), "A\x82\x60");
  EXPECT_EQ(out[4], '#');
}

TEST_F(CharMapTest, ARefusedMapKeepsThePreviousOne) {
  const std::string good = testkit::QxMapFile(SmallMap());
  // The offsets below depend on the five-letter name and on the five pairs of four bytes in
  // SmallMap, so a change there moves every patched position.
  const std::size_t header = 6 + 5 + 1 + 4;  // magic, "small", 0x1A, ignored bytes
  const std::size_t pairsAt = header + 3 + 2;
  const std::size_t indexAt = pairsAt + 5 * 4;
  // Overwrites two bytes in a fresh copy of the good file, so each case carries a single fault.
  // For example, 0x10 as the Unicode value of the third pair falls below the 'b' before it, and
  // index entry 5 is one past the last pair, 4.
  auto with = [&](std::size_t at, std::uint16_t v) {
    std::string f = good;
    le::Put16(reinterpret_cast<std::uint8_t*>(f.data()) + at, v);
    return f;
  };
  struct Case {
    const char* what;
    std::string file;
  };
  CharMapSource longName = SmallMap();
  longName.name = std::string(39, 'n');
  const Case cases[] = {
      {"magic", "QXMAQ" + good.substr(5)},
      {"no name end", good.substr(0, 10)},
      {"name of 39 bytes", testkit::QxMapFile(longName)},
      {"pair count beyond the file", with(header, 6)},
      {"file cut inside the index", good.substr(0, good.size() - 1)},
      {"pairs not ascending by Unicode", with(pairsAt + 4 * 2 + 2, 0x10)},
      {"index at N", with(indexAt, 5)},
      {"index not ascending by local code", with(indexAt, 4)},
      {"empty", ""},
  };
  // A different map is loaded first, so that a refused file which had already replaced the name or
  // the table would show up in the checks after each case.
  CharMapSource other;
  other.name = "other";
  other.pairs = {{'x', 'x'}};
  ASSERT_TRUE(LoadBytes(testkit::QxMapFile(other)));
  for (const Case& c : cases) {
    EXPECT_FALSE(LoadBytes(c.file)) << c.what;
    EXPECT_EQ(CharMap_name(), "other") << c.what;
    EXPECT_EQ(UnicodeToLocalCode('x'), 'x') << c.what;
  }
  // Only five magic bytes are compared, and bytes after the index are not read.
  std::string loose = good;
  loose[5] = 'X';
  EXPECT_TRUE(LoadBytes(loose + "trailing"));
  EXPECT_EQ(CharMap_name(), "small");
}

TEST_F(CharMapTest, GlibcCharmapsConvertLikeIconv) {
  for (const char* charset : {"CP1252", "CP1255", "WINDOWS-31J"}) {
    SCOPED_TRACE(charset);
    const auto source = testkit::ReadGlibcCharmap(charset);
    ASSERT_TRUE(source.has_value());
    put(std::string("MAPS/") + charset + ".map", testkit::QxMapFile(*source));
    ASSERT_TRUE(LoadCharMap((std::string("C:\\MAPS\\") + charset + ".map").c_str()));
    // Every character the map holds one to one, in one text.
    Wide text;
    for (const auto& p : source->pairs) text.push_back(p.unicode);
    text.push_back(0);
    // The closing zero is left out of the input, so the expected bytes carry no terminator either.
    const std::string expected = Iconv(charset, "UCS-2LE", WideBytes(Wide(text.begin(), text.end() - 1)));
    // One extra byte holds the terminator that UnicodeToLocal writes. It is popped again before
    // the comparison with iconv's output.
    std::string local(LocalByteLength(text.data(), text.size()) + 1, '#');
    UnicodeToLocal(local.data(), text.data(), local.size());
    local.pop_back();
    EXPECT_EQ(local, expected);
    EXPECT_EQ(LocalCharCount(local.c_str(), local.size()), text.size() - 1);
    Wide back(text.size() + 1);
    LocalToUnicode(back.data(), expected.c_str(), back.size());
    // The buffer is one longer than the text, so it is cut to the converted length plus the
    // terminator to compare equal with text.
    back.resize(WideLength(back.data()) + 1);
    EXPECT_EQ(back, text);
  }
}

TEST_F(CharMapTest, TheLanguageComesFromWinIniElseTheLocale) {
  // Each map carries a name of its own, so CharMap_name tells which file was picked.
  CharMapSource heb = SmallMap(), deu = SmallMap(), def = SmallMap();
  heb.name = "heb";
  deu.name = "deu";
  def.name = "default";
  put("HEB.map", testkit::QxMapFile(heb));
  put("DEU.map", testkit::QxMapFile(deu));
  const auto winIni = IniSect_hostFile("WIN.INI");
  ASSERT_TRUE(winIni.has_value());
  putAt(winIni->parent_path(), winIni->filename().string(), "[Intl]\r\nsLanguage=HEB\r\n");
  EXPECT_TRUE(CharMap_LoadForLanguage());
  EXPECT_EQ(CharMap_name(), "heb");

  // Without WIN.INI the language has to come from the locale.
  std::filesystem::remove(*winIni);
  const char* saved = std::getenv("LC_ALL");
  // The value is copied because setenv may invalidate the string getenv returned. Later on, saved
  // is only tested for null, to choose between restoring and unsetting the variable.
  const std::string keep = saved ? saved : "";
  setenv("LC_ALL", "de_AT.UTF-8", 1);
  EXPECT_EQ(CharMap_languageOfLocale(), "DEA");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_TRUE(CharMap_LoadForLanguage());
  EXPECT_EQ(CharMap_name(), "deu");
  // A language with no map file falls back to "default.map", and no map
  // at all loads nothing.
  setenv("LC_ALL", "C", 1);
  // The "C" locale gives no language and default.map does not exist yet, so the call fails and the
  // German map stays loaded.
  EXPECT_FALSE(CharMap_LoadForLanguage());
  EXPECT_EQ(CharMap_name(), "deu");
  put("default.map", testkit::QxMapFile(def));
  EXPECT_TRUE(CharMap_LoadForLanguage());
  EXPECT_EQ(CharMap_name(), "default");
  if (saved)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");

  struct Locale {
    const char* name;
    const char* code;
  };
  // The encoding and the "@" modifier do not affect the code, but the territory does: fr_CA gives
  // FRC. A locale without a known code gives an empty string.
  const Locale locales[] = {{"en_US.UTF-8", "ENU"}, {"he_IL", "HEB"}, {"ja_JP.eucJP", "JPN"},
                            {"fr_CA@euro", "FRC"},  {"C.UTF-8", ""},  {"eo", ""}};
  for (const Locale& l : locales) EXPECT_EQ(CharMap_languageOfLocale(l.name), l.code) << l.name;
}

TEST_F(CharMapTest, MessageFilesReachTheUserInTheLocalCode) {
  auto source = testkit::ReadGlibcCharmap("CP1255");
  ASSERT_TRUE(source.has_value());
  ASSERT_TRUE(LoadBytes(testkit::QxMapFile(*source)));
  enginetest::Settings()["LANG"] = "HEB";
  // The file is stored as UTF-8 and found through the LANG setting. The lookup converts it to the
  // loaded map, so the three euro bytes come back as the single byte 0x80.
  put("MSG/HEB/ERROR.MSG", "\xD7\xA9\xD7\x92\xD7\x99\xD7\x90\xD7\x94 \xE2\x82\xAC");  // Hebrew, euro
  EXPECT_STREQ(Msg_get("ERROR"), "\xF9\xE2\xE9\xE0\xE4 \x80");
}

}  // namespace
