#include "platform/msgbox.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/terminal_text.h"

namespace plat {
namespace {

TEST(MessageBoxes, ScriptedAnswersAndRecordedTexts) {
  HeadlessMessageBoxes boxes;
  SetMessageBoxes(&boxes);
  struct Case {
    unsigned style;
    std::optional<int> scripted;
    int want;
  } cases[] = {
      {MB_OK, std::nullopt, IDOK},
      {MB_YESNO, IDNO, IDNO},
      {MB_YESNO, std::nullopt, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, std::nullopt, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, std::nullopt, IDCANCEL},
      {MB_OK | MB_DEFBUTTON3, std::nullopt, IDOK},  // no third button: the first
      {MB_RETRYCANCEL, IDOK, IDRETRY},              // not a button of the box
      {MB_ABORTRETRYIGNORE | MB_ICONERROR, IDIGNORE, IDIGNORE},
      {MB_OKCANCEL, IDCANCEL, IDCANCEL},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.scripted) boxes.PushAnswer(*c.scripted);
    EXPECT_EQ(ShowMessageBox("text " + std::to_string(n), "caption", c.style), c.want) << n;
    ++n;
  }
  ASSERT_EQ(boxes.Boxes().size(), std::size(cases));
  EXPECT_EQ(boxes.Boxes()[1].text, "text 1");
  EXPECT_EQ(boxes.Boxes()[1].caption, "caption");
  EXPECT_EQ(boxes.Boxes()[1].answer, IDNO);
  SetMessageBoxes(nullptr);
  EXPECT_NE(&CurrentMessageBoxes(), static_cast<MessageBoxService*>(&boxes));
}

}  // namespace
}  // namespace plat

namespace {

// Text from a damaged file reaches the terminal as one line: well-formed
// UTF-8 stays, control bytes and stray bytes are shown escaped.
TEST(TerminalLine, EscapesWhatATerminalWouldNotShow) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Can't open file: P:\\BACK.BMP", "Can't open file: P:\\BACK.BMP"},
      {std::string("P:\\BACK.\x01MP"), "P:\\BACK.\\x01MP"},
      {"Regenerate it!\nC:\\A.DAT\n", "Regenerate it! C:\\A.DAT"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 kept
      {"caf\xE9.DAT", "caf\\xE9.DAT"},                           // a Latin-1 byte
      {"\xC3", "\\xC3"},                                         // cut short
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                       // a surrogate
      {"\xC0\xAF", "\\xC0\\xAF"},                                // overlong
      {std::string("a\x1b[2Jb\x7f", 7), "a\\x1B[2Jb\\x7F"},      // escape sequences
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::TerminalLine(c.in), c.out) << c.in;
    char buffer[64];
    EXPECT_EQ(std::string(buffer, plat::TerminalLineInto(c.in, buffer, sizeof buffer)), c.out) << c.in;
  }
  // a buffer too small ends the line before the first character that does
  // not fit, never inside one
  char small[6];
  EXPECT_EQ(plat::TerminalLineInto("ab\x01"
                                   "cd",
                                   small, sizeof small),
            2u);
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(plat::TerminalLineInto("abc\xE2\x82\xAC", small, sizeof small), 3u);
  EXPECT_STREQ(small, "abc");
}

}  // namespace
