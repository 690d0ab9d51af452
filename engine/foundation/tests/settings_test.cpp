/*
 * Checks how engine settings are found and read: the choice of file and section, the lookup of
 * keys, section records and the expansion of $ tokens in paths. Tests write ini files on their
 * scratch drive C:, whole through temp_ or key by key through Settings(), and read them back
 * through the IniSect functions or an IniSection. File and section names stay fixed from the first
 * read until a reset, so the command line has to be set before that read.
 */
#include <string>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::DriveC;
using enginetest::EngineTest;
using enginetest::Settings;

class SettingsTest : public EngineTest {};

TEST_F(SettingsTest, ReadsSectionMainOfQxIniInTheWindowsFolder) {
  // Section and key match in any case and the blanks around key and value are dropped; the same
  // key in [Other] must not be taken.
  temp_->WriteFile("WINDOWS/qx.ini", "[Other]\nMEM_POOL=1\n[main]\n  mem_pool = 2000 \n");
  EXPECT_STREQ(IniSect_read("MEM_POOL"), "2000");
  EXPECT_STREQ(IniSect_fileName(), "QX.INI");
  EXPECT_STREQ(IniSect_sectionName(), "Main");
}

TEST_F(SettingsTest, CommandLineChoosesFileAndSection) {
  temp_->WriteFile("WINDOWS/QX.INI", "[Main]\nK=main\n[Test]\nK=qx test\n");
  temp_->WriteFile("WINDOWS/my.ini", "[Main]\nK=my main\n[Test]\nK=my test\n");
  temp_->WriteFile("cfg/other.ini", "[Main]\nK=other\n");
  // An option counts only as a word of its own with a value after it, so -inifileX.ini and a
  // trailing -inifile leave the default file. File names are cut to 31 characters: the 40 digits
  // of the last case end at the fourth 0.
  struct Case {
    const char* line;
    const char* file;
    const char* section;
    const char* value;
  } cases[] = {
      {"prog -inifile my.ini -inisect Test", "my.ini", "Test", "my test"},
      {"prog\t-inisect\nTest", "QX.INI", "Test", "qx test"},
      {"prog -inifileX.ini -inisectTest", "QX.INI", "Main", "main"},
      {"prog -inisect Test -inifile", "QX.INI", "Test", "qx test"},
      {"prog -inifile C:\\CFG\\OTHER.INI", "C:\\CFG\\OTHER.INI", "Main", "other"},
      {"prog -inifile 0123456789012345678901234567890123456789", "0123456789012345678901234567890", "Main",
       ""},
  };
  for (const Case& c : cases) {
    IniSect_resetForTesting();
    IniSect_setCommandLine(c.line);
    EXPECT_STREQ(IniSect_read("K"), c.value) << c.line;
    EXPECT_STREQ(IniSect_fileName(), c.file) << c.line;
    EXPECT_STREQ(IniSect_sectionName(), c.section) << c.line;
  }
  IniSect_resetForTesting();
  IniSect_setCommandLine(("x -inisect " + std::string(100, 's')).c_str());
  EXPECT_EQ(std::string(IniSect_sectionName()), std::string(79, 's'));
}

TEST_F(SettingsTest, NamesAreFixedAtTheFirstRead) {
  IniSect_read("K");
  IniSect_setCommandLine("prog -inisect Late");
  EXPECT_STREQ(IniSect_sectionName(), "Main");
}

TEST_F(SettingsTest, MissingKeysAreEmptyAndEachReadReusesTheBuffer) {
  Settings()["A"] = "first";
  const char* a = IniSect_read("A");
  EXPECT_STREQ(a, "first");
  const char* b = IniSect_read("Missing");
  // Both reads return the same buffer, so the second one empties the text that a points to; a
  // caller must copy a value it wants to keep.
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "");
  Settings()["Long"] = std::string(300, 'x');
  EXPECT_EQ(std::string(IniSect_read("Long")), std::string(255, 'x'));
}

TEST_F(SettingsTest, SwitchesAndShortKeys) {
  for (const char* v : {"Yes", "YES", "yes", "yEs"}) EXPECT_TRUE(IniSect_isYes(v)) << v;
  for (const char* v : {"", "Y", "1", "true", "Yes please"}) EXPECT_FALSE(IniSect_isYes(v)) << v;
  Settings()["WaitI"] = "50";
  // The second key is only a fallback: it answers while the first is missing and loses once both
  // are set.
  EXPECT_STREQ(IniSect_readEither("WaitInterval", "WaitI"), "50");
  EXPECT_STREQ(IniSect_readEither("WaitInterval", nullptr), "");
  Settings()["WaitInterval"] = "70";
  EXPECT_STREQ(IniSect_readEither("WaitInterval", "WaitI"), "70");
}

TEST_F(SettingsTest, SectionRecordsReadAndWriteTheirSection) {
  temp_->WriteFile("WINDOWS/QX.INI", "; kept\n[Main]\nA=1\n[SOUND]\nVol=7\n");
  MemPool::collect();
  IniSection* main = new IniSection("Main", nullptr);
  RefPtr<IniSection> hold(main);
  EXPECT_EQ(main->id(), -1);
  EXPECT_STREQ(main->read("A").c_str(), "1");
  EXPECT_STREQ(main->read("Unknown").c_str(), "");
  main->setSection("sound");
  EXPECT_STREQ(main->section().c_str(), "SOUND");
  // Choosing another section gives the record a new id; ids count down from -1, so the next record
  // gets -3.
  EXPECT_EQ(main->id(), -2);
  EXPECT_STREQ(main->readShared("vol"), "7");
  EXPECT_TRUE(main->write("Vol", "9"));
  EXPECT_STREQ(IniSect_read("A"), "1");
  // Comparing the whole file shows that the write replaced one value and kept the comment line and
  // the other section.
  EXPECT_EQ(enginetest::ReadFile(enginetest::SettingsFile()), "; kept\n[Main]\nA=1\n[SOUND]\nVol=9\n");

  std::filesystem::create_directories(DriveC() / "GAME");
  IniSection other("Data", "c:\\game\\book.ini");
  EXPECT_EQ(other.id(), -3);
  EXPECT_TRUE(other.write("Title", "Hello"));
  EXPECT_STREQ(other.read("title").c_str(), "Hello");
  EXPECT_TRUE(std::filesystem::exists(DriveC() / "GAME" / "book.ini"));
  other.setFile("c:\\game\\second.ini");
  EXPECT_STREQ(other.file().c_str(), "C:\\GAME\\SECOND.INI");
  EXPECT_STREQ(other.read("Title").c_str(), "");
}

TEST_F(SettingsTest, EngineSectionSurvivesCollections) {
  Settings()["A"] = "x";
  IniSection* s = IniSect_engineSection();
  MemPool::collect();
  MemPool::collect();
  EXPECT_EQ(IniSect_engineSection(), s);
  EXPECT_STREQ(s->read("A").c_str(), "x");
  EXPECT_STREQ(s->section().c_str(), "Main");
}

TEST_F(SettingsTest, PathTokensTakeTheirKeysValue) {
  Settings()["LOGS"] = "C:\\Log Dir\\";
  Settings()["DATA"] = "$LOGS\\data";
  Settings()["LOOP"] = "$LOOP";
  Settings()["WIDE"] = "$WIDE\\$WIDE\\$WIDE";  // would grow threefold each pass
  Settings()["ROOT"] = "\\";
  // Values may hold tokens themselves: $DATA\f.txt becomes $LOGS\data\f.txt, then C:\Log
  // Dir\data\f.txt. The backslash that ends the value of LOGS is dropped, or the result would have
  // two in a row.
  struct Case {
    const char* path;
    const char* expanded;  // null: no expansion
  } cases[] = {
      {"$LOGS\\zul.log", "C:\\Log Dir\\zul.log"},
      {"$logs/x", "C:\\Log Dir/x"},
      {"$DATA\\f.txt", "C:\\Log Dir\\data\\f.txt"},
      {"plain\\$", nullptr},
      {"a\\b.txt", "a\\b.txt"},
      {"$NONE\\x", nullptr},
      {"$LOOP", nullptr},
      {"$WIDE", nullptr},
      // the root alone is a value like any other
      {"$ROOT\\x", "\\x"},
      {"$ROOT", "\\"},
  };
  for (const Case& c : cases) {
    Engine_clearCurrentMessage();
    // A marker text, to show that a failed expansion leaves the output as it was.
    std::string out = "unchanged";
    const bool ok = IniSect_expandTokens(c.path, &out);
    EXPECT_EQ(ok, c.expanded != nullptr) << c.path;
    if (ok) {
      EXPECT_EQ(out, c.expanded);
    } else {
      EXPECT_EQ(out, "unchanged");
      ASSERT_NE(Engine_currentMessage, nullptr);
      EXPECT_EQ(std::string(Engine_currentMessage).rfind("No expansion found for token: $", 0), 0u);
    }
  }
  Engine_clearCurrentMessage();
  std::string out;
  EXPECT_FALSE(IniSect_expandTokens("$none\\x", &out));
  EXPECT_STREQ(Engine_currentMessage, "No expansion found for token: $NONE");
  EXPECT_EQ(IniSect_tokenValue("$logs"), "C:\\Log Dir");
  // A lone backslash becomes empty once its trailing backslash is dropped; that is still a value,
  // while a missing key gives nullopt.
  EXPECT_EQ(IniSect_tokenValue("$root"), "");
  EXPECT_EQ(IniSect_tokenValue("$none"), std::nullopt);
}

}  // namespace
