#include "platform/file_chooser.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/fake_portal.h"
#include "testkit/tempdir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Answer = testkit::FakePortal::Answer;
using namespace std::chrono_literals;

plat::FileChooserRequest OpenRequest() {
  plat::FileChooserRequest r;
  r.title = "Pick";
  r.filter_name = "Programs";
  r.extension = "ZUL";
  r.current_folder = "/srv/games";
  return r;
}

// Starts from OpenRequest, so the two differ only in the fields for saving.
plat::FileChooserRequest SaveRequest() {
  plat::FileChooserRequest r = OpenRequest();
  r.save = true;
  r.current_name = "A.ZUL";
  r.confirm_overwrite = true;
  return r;
}

// A PATH of its own (empty unless a test puts fake choosers into it).
class ChooserPathTest : public ::testing::Test {
 protected:
  // Declared before path_, whose initializer reads this folder's path.
  testkit::TempDir bin_;
  testkit::ScopedEnv path_{"PATH", bin_.Path().c_str()};
  plat::FileChooserOptions options_;
  ChooserPathTest() {
    // Limits that let a chooser that hangs fail a test instead of stalling the run.
    options_.call_timeout = 2s;
    options_.answer_timeout = 5s;
  }
};

// A private session bus with a fake portal on it.
class PortalTest : public ChooserPathTest {
 protected:
  void SetUp() override {
    if (!testkit::PrivateSessionBus::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_ = std::make_unique<testkit::PrivateSessionBus>();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use portal_
    // unchecked.
    ASSERT_TRUE(bus_->Running());
    portal_ = std::make_unique<testkit::FakePortal>(bus_->Address());
    ASSERT_TRUE(portal_->Ready());
  }
  void TearDown() override {
    // The portal is connected to the bus, so it goes first.
    portal_.reset();
    bus_.reset();
  }
  std::unique_ptr<testkit::PrivateSessionBus> bus_;
  std::unique_ptr<testkit::FakePortal> portal_;
};

TEST_F(PortalTest, TheAnswerIsTheChosenLocalFileOrCancelled) {
  const struct {
    const char* what;
    Answer answer;
    const char* uri;
    // The address another connection sends as if it were the portal's response; "" for none. It
    // must be ignored: in the last case the user's cancel counts, not /etc/passwd.
    const char* imposter;
    const char* path;  // chosen; null: cancelled
    const char* note;  // part of the note; "": none
  } cases[] = {
      {"a file", Answer::kChoose, "file:///srv/games/My%20Fish.zul", "", "/srv/games/My Fish.zul", ""},
      {"cancelled by the user", Answer::kCancel, "", "", nullptr, ""},
      {"ended otherwise", Answer::kEnd, "", "", nullptr, "response 2"},
      {"success without a file", Answer::kNoFile, "", "", nullptr, "without a file"},
      {"a response of the wrong type", Answer::kMalformedResponse, "", "", nullptr, "malformed"},
      {"an address that is no file", Answer::kChoose, "https://example.com/a.zul", "", nullptr,
       "no local file"},
      {"another connection answers first", Answer::kCancel, "", "file:///etc/passwd", nullptr, ""},
  };
  // a chooser program that must not be asked while the portal answers
  testkit::WriteFakeChooser(bin_.Path(), "zenity", "/wrong", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One portal serves all the cases, so both settings are written each time, and nothing is left
    // over from the case before.
    portal_->SetAnswer(c.answer, c.uri);
    portal_->SetImposter(c.imposter);
    const auto r = plat::ChooseFile(OpenRequest(), options_);
    // Even a cancelled or malformed response is the portal's answer: it ends the request, and no
    // chooser program is asked after it.
    EXPECT_EQ(r.via, "portal");
    EXPECT_EQ(r.chosen, c.path != nullptr);
    EXPECT_EQ(r.path, c.path ? std::filesystem::path(c.path) : std::filesystem::path());
    if (*c.note)
      EXPECT_THAT(r.note, HasSubstr(c.note));
    else
      EXPECT_THAT(r.note, IsEmpty());
  }
  // The fake writes down its arguments when run; none means it never was.
  EXPECT_THAT(testkit::FakeChooserArgs(bin_.Path(), "zenity"), IsEmpty());
}

TEST_F(PortalTest, TheCallCarriesTitleFilterFolderAndName) {
  // What comes back does not matter here, only the calls the portal recorded.
  portal_->SetAnswer(Answer::kCancel);
  plat::ChooseFile(OpenRequest(), options_);
  plat::ChooseFile(SaveRequest(), options_);
  const auto calls = portal_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "OpenFile");
  EXPECT_EQ(calls[1].method, "SaveFile");
  for (const auto& call : calls) {
    EXPECT_EQ(call.title, "Pick");
    EXPECT_THAT(call.options, HasSubstr("'filters': <[('Programs', [(uint32 0, '*.[zZ][uU][lL]')])]>"));
    EXPECT_THAT(call.options, HasSubstr("'current_filter': <('Programs', [(uint32 0, '*.[zZ][uU][lL]')])>"));
    // The folder travels as a byte string (b'...'), unlike the name below, because a path need not
    // be valid UTF-8.
    EXPECT_THAT(call.options, HasSubstr("'current_folder': <b'/srv/games'>"));
    EXPECT_THAT(call.options, HasSubstr("'modal': <true>"));
    EXPECT_THAT(call.options, HasSubstr("'multiple': <false>"));
  }
  EXPECT_THAT(calls[0].options, Not(HasSubstr("current_name")));
  EXPECT_THAT(calls[1].options, HasSubstr("'current_name': <'A.ZUL'>"));
}

// Here the call itself fails, so no dialog was shown and the next chooser may be asked, unlike a
// bad response after a call that worked.
TEST_F(PortalTest, APortalThatFailsTheCallGivesWayToTheChooserPrograms) {
  for (const Answer broken : {Answer::kError, Answer::kMalformedReply}) {
    portal_->SetAnswer(broken);
    // The line break a chooser prints after the path must not end up in the result.
    testkit::WriteFakeChooser(bin_.Path(), "zenity", "/srv/games/B.ZUL\n", 0);
    const auto r = plat::ChooseFile(OpenRequest(), options_);
    EXPECT_EQ(r.via, "zenity");
    EXPECT_TRUE(r.chosen);
    EXPECT_EQ(r.path, "/srv/games/B.ZUL");
  }
}

TEST_F(PortalTest, AChooserThatNeverAnswersIsClosedAtTheTimeOut) {
  portal_->SetAnswer(Answer::kSilent);
  options_.answer_timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto r = plat::ChooseFile(OpenRequest(), options_);
  // Well above the 300 ms limit to allow for a slow machine, but below the 5 s the fixture sets.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(r.chosen);
  EXPECT_EQ(r.via, "portal");
  EXPECT_THAT(r.note, HasSubstr("in time"));
  // The portal may count the close only after ChooseFile has returned, so this waits for it, up to
  // 200 * 10 ms = 2 s.
  for (int i = 0; i < 200 && portal_->Closed() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(portal_->Closed(), 1);
}

// Without any session bus the chooser programs are asked in their order.
class ChooserProgramTest : public ChooserPathTest {
 protected:
  // Both ways to a bus are blocked: the address leads nowhere, and without a runtime folder the
  // usual socket in it is not found either.
  testkit::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kf-bus"};
  testkit::ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
};

// Exit status 0 is a choice and 1 a cancel, and both end the search; another status means the
// program failed and the next is asked. So 5 then 0 gives kdialog's file, while 5 then 255 gives
// none and a note on the last failure.
TEST_F(ChooserProgramTest, ZenityFirstThenKdialogThenCancelled) {
  const struct {
    const char* what;
    int zenity;   // exit status; -1: not installed
    int kdialog;  // the same
    const char* via;
    bool chosen;
    const char* note;
  } cases[] = {
      {"both: zenity", 0, 0, "zenity", true, ""},
      {"kdialog alone", -1, 0, "kdialog", true, ""},
      {"zenity cancelled: kdialog is not asked", 1, 0, "zenity", false, ""},
      {"zenity cannot show its dialog: kdialog", 5, 0, "kdialog", true, ""},
      {"neither", -1, -1, "", false, "neither zenity nor kdialog"},
      {"both fail", 5, 255, "", false, "kdialog failed (exit status 255)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, or a program from the case before would still count as installed.
    std::filesystem::remove_all(bin_.Path());
    std::filesystem::create_directories(bin_.Path());
    if (c.zenity >= 0) testkit::WriteFakeChooser(bin_.Path(), "zenity", "/srv/games/Z.ZUL\n", c.zenity);
    if (c.kdialog >= 0) testkit::WriteFakeChooser(bin_.Path(), "kdialog", "/srv/games/K.ZUL\n", c.kdialog);
    const auto r = plat::ChooseFile(OpenRequest(), options_);
    EXPECT_EQ(r.via, c.via);
    EXPECT_EQ(r.chosen, c.chosen);
    if (c.chosen) {
      // Each fake prints a file of its own, so the path shows whose output was taken.
      EXPECT_EQ(r.path, std::string("/srv/games/") + (r.via == "zenity" ? "Z" : "K") + ".ZUL");
    }
    if (*c.note)
      EXPECT_THAT(r.note, HasSubstr(c.note));
    else
      EXPECT_THAT(r.note, IsEmpty());
  }
}

TEST_F(ChooserProgramTest, TheProgramsAreGivenTitleFilterFolderAndName) {
  // Status 1 reads as a cancel: the call ends there, and only the recorded arguments matter.
  testkit::WriteFakeChooser(bin_.Path(), "zenity", "", 1);
  plat::ChooseFile(OpenRequest(), options_);
  // The slash at the end makes the start point a folder; without it, "games" would be taken for a
  // file name.
  EXPECT_THAT(testkit::FakeChooserArgs(bin_.Path(), "zenity"),
              ElementsAre("--file-selection", "--title=Pick", "--filename=/srv/games/",
                          "--file-filter=Programs | *.[zZ][uU][lL]"));
  plat::ChooseFile(SaveRequest(), options_);
  EXPECT_THAT(testkit::FakeChooserArgs(bin_.Path(), "zenity"),
              ElementsAre("--file-selection", "--title=Pick", "--save", "--confirm-overwrite",
                          "--filename=/srv/games/A.ZUL", "--file-filter=Programs | *.[zZ][uU][lL]"));

  // With zenity gone the same requests reach kdialog.
  std::filesystem::remove(bin_.Path() / "zenity");
  testkit::WriteFakeChooser(bin_.Path(), "kdialog", "", 1);
  plat::ChooseFile(OpenRequest(), options_);
  // kdialog wants the pattern before the label, zenity the label before the pattern.
  EXPECT_THAT(testkit::FakeChooserArgs(bin_.Path(), "kdialog"),
              ElementsAre("--title", "Pick", "--getopenfilename", "/srv/games/", "*.[zZ][uU][lL]|Programs"));
  plat::ChooseFile(SaveRequest(), options_);
  EXPECT_THAT(
      testkit::FakeChooserArgs(bin_.Path(), "kdialog"),
      ElementsAre("--title", "Pick", "--getsavefilename", "/srv/games/A.ZUL", "*.[zZ][uU][lL]|Programs"));
}

TEST_F(ChooserProgramTest, ABadOrLateAnswerChoosesNothing) {
  testkit::WriteFakeChooser(bin_.Path(), "zenity", "relative/B.ZUL\n", 0);
  auto r = plat::ChooseFile(OpenRequest(), options_);
  EXPECT_FALSE(r.chosen);
  EXPECT_THAT(r.note, HasSubstr("absolute"));

  // sleep is named by its full path because PATH holds only the test's folder. It would run for 30
  // s, so returning within 5 s shows that the time limit cut it off.
  testkit::WriteFakeChooser(bin_.Path(), "zenity", "/srv/games/B.ZUL\n", 0, "exec /bin/sleep 30");
  options_.answer_timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  r = plat::ChooseFile(OpenRequest(), options_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(r.chosen);
  EXPECT_THAT(r.note, HasSubstr("in time"));
}

// Each letter becomes a bracket pair of both cases, while digits, "_" and "*" stay as they are. A
// "[" is wrapped as "[[]" so that it matches itself: "x[y" gives [xX], [[] and [yY]. An empty
// extension matches every name, with or without a dot.
TEST(FileChooserGlob, ExtensionsMatchWithoutRegardToCase) {
  EXPECT_EQ(plat::CaseFreeGlob("ZUL"), "*.[zZ][uU][lL]");
  EXPECT_EQ(plat::CaseFreeGlob("a1_"), "*.[aA]1_");
  EXPECT_EQ(plat::CaseFreeGlob("*"), "*.*");
  EXPECT_EQ(plat::CaseFreeGlob("x[y"), "*.[xX][[][yY]");
  EXPECT_EQ(plat::CaseFreeGlob(""), "*");
}

}  // namespace
