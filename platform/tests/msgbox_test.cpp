#include "platform/msgbox.h"

#include <gtest/gtest.h>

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
