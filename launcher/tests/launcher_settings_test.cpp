#include "launcher/launcher_settings.h"

#include <gtest/gtest.h>

#include "platform/msgbox.h"
#include "platform/winpath.h"
#include "testkit/tempdir.h"

namespace {

TEST(LauncherSettings, EscapesAndExpansion) {
  LauncherSettings table;
  table.Add("HDRoot", "C:\\Games\\Art");
  table.Add("Empty", "");
  table.Add("hdroot", "shadowed");  // the first entry of a name wins
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      // escapes; an unknown one stands as it is, so paths survive
      {"Tab\\there", "Tab\there"},
      {"a\\\\b\\nc", "a\\b\nc"},
      {"C:\\Games\\Art", "C:\\Games\\Art"},
      {"ends\\", "ends\\"},
      // references
      {"%HDRoot%\\Art.exe", "C:\\Games\\Art\\Art.exe"},
      {"%hdroot%\\Art.exe", "C:\\Games\\Art\\Art.exe"},
      {"50%", "50"},
      {"a%b", "a%b"},
      {"%Launch%", "%Launch"},  // not a name (yet): the closing sign is lost
      {"%%HDRoot%%", "C:\\Games\\Art"},
      {"x%Empty%y", "xy"},
      {"%a%b%c%", "%a%b%c"},
      {"%", ""},
      {"no refs", "no refs"},
  };
  for (const auto& c : cases) {
    std::string out;
    const std::string decoded = DecodeEscapes(c.text);
    ASSERT_TRUE(ExpandNames(decoded, table, kReadBufferSize, &out)) << c.text;
    EXPECT_EQ(out, c.want) << c.text;
  }
  // An expansion that does not fit fails and leaves nothing.
  std::string out = "old";
  EXPECT_FALSE(ExpandNames("%HDRoot%", table, 12, &out));
  EXPECT_TRUE(out.empty());
  LauncherSettings big;
  big.Add("X", std::string(600, 'x'));
  EXPECT_FALSE(ExpandNames("%X%%X%", big, 5000, &out));  // more than the read buffer
}

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.Map('P', dir_.Path());
    plat::SetCurrentDriveMap(&drives_);
  }
  void TearDown() override { plat::SetCurrentDriveMap(nullptr); }
  testkit::TempDir dir_;
  plat::DriveMap drives_;
};

TEST_F(SettingsFile, ReadResultCodes) {
  dir_.WriteFile("vantrel.ini",
                 "[Product]\r\nVersion = 1.5\r\nTitle=%Launch%\r\nEmpty=\r\n"
                 "Long=" +
                     std::string(1100, 'l') +
                     "\r\nSent=%EXTRNSTR_DEFAULT_STR%\r\n"
                     "Ref=%Root%\\%Root%\r\n[Paths]\r\nLaunch=%Root%\\Art.exe\r\n");
  LauncherSettings s;
  s.Open("P:\\VANTREL.INI", "Product");
  std::string v;
  EXPECT_EQ(s.Read("Version", &v), 3);
  EXPECT_EQ(v, "1.5");
  EXPECT_EQ(s.Read("Missing", &v), kReadMissing);
  EXPECT_EQ(v, "");
  EXPECT_EQ(s.Read("Sent", &v), kReadMissing);
  EXPECT_EQ(s.Read("Empty", &v), 0);
  EXPECT_EQ(s.Read("Long", &v), kReadTooLong);
  EXPECT_EQ(s.Read("Version", &v, 3), kReadResultTooLong);  // "1.5" needs 4 with its end
  // Without a table nothing is expanded.
  EXPECT_EQ(s.Read("Title", &v), 8);
  EXPECT_EQ(v, "%Launch%");
  s.Add("Root", std::string(600, 'r'));
  EXPECT_EQ(s.Read("Title", &v), 7);
  EXPECT_EQ(v, "%Launch");
  EXPECT_EQ(s.Read("Ref", &v), kReadExpandFailed);
  EXPECT_EQ(s.Read("Ref", &v, 100), kReadExpandFailed);
  // A section given to a read stays the current one.
  EXPECT_EQ(s.Read("Launch", &v, kReadBufferSize, "Paths"), 608);
  EXPECT_EQ(s.Section(), "Paths");
  EXPECT_EQ(s.Read("Version", &v), kReadMissing);
  // No file, or a file on no drive: missing.
  EXPECT_EQ(s.Read("Version", &v, kReadBufferSize, "Product", "Q:\\vantrel.ini"), kReadMissing);
  s.Open("", "");
  EXPECT_EQ(s.ReadRaw("Version", &v, kReadBufferSize), kReadMissing);

  std::string found;
  EXPECT_EQ(s.Lookup("root", &found), kReadMissing);  // Open cleared the table
  s.Add("Root", "abc");
  EXPECT_EQ(s.Lookup("ROOT", &found), 0);
  EXPECT_EQ(found, "abc");
  EXPECT_EQ(s.Lookup("Root", &found, 3), kReadTooLong);
  EXPECT_EQ(found, "");
}

// Values are read as written, so that paths keep their backslashes; texts
// shown to the user decode their escapes, before the expansion either way.
TEST_F(SettingsFile, PathsAreReadAsWrittenAndTextsDecoded) {
  dir_.WriteFile("vantrel.ini",
                 "[Paths]\r\nHD=C:\\Games\\new\r\nTools=C:\\tools\\Art\r\nAt=%Root%\\nine\r\n"
                 "[Strings]\r\nAsk=Install\\nnow?\\t%Root%\r\n");
  LauncherSettings s;
  s.Open("P:\\VANTREL.INI", "Paths");
  s.Add("Root", "C:\\tmp");
  struct Case {
    const char* key;
    const char* section;
    bool text;
    const char* want;
  } cases[] = {
      {"HD", "Paths", false, "C:\\Games\\new"}, {"Tools", "Paths", false, "C:\\tools\\Art"},
      {"At", "Paths", false, "C:\\tmp\\nine"},  {"Ask", "Strings", true, "Install\nnow?\tC:\\tmp"},
      {"HD", "Paths", true, "C:\\Games\new"},
  };
  for (const Case& c : cases) {
    std::string v;
    const std::uint16_t n = c.text ? s.ReadText(c.key, &v, kReadBufferSize, c.section)
                                   : s.Read(c.key, &v, kReadBufferSize, c.section);
    EXPECT_EQ(v, c.want) << c.key;
    EXPECT_EQ(n, v.size()) << c.key;
  }
}

TEST(DebugMessages, ShownOnlyWhenOnAndCancelEnds) {
  plat::HeadlessMessageBoxes boxes;
  plat::SetMessageBoxes(&boxes);
  SetDebugMessages(false);
  DebugMessage("hidden");
  EXPECT_TRUE(boxes.Boxes().empty());
  SetDebugMessages(true);
  DebugMessage("shown");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, "Debug Message");
  EXPECT_EQ(boxes.Boxes()[0].style, plat::MB_OKCANCEL | plat::MB_ICONINFORMATION);
  boxes.PushAnswer(plat::IDCANCEL);
  try {
    DebugMessage("cancel me", "Caption");
    ADD_FAILURE() << "Cancel must end the launcher";
  } catch (const LauncherExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  SetDebugMessages(false);
  plat::SetMessageBoxes(nullptr);
}

}  // namespace
