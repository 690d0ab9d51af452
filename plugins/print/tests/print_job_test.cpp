// The print job through its messages: the page loop and its answers, the
// page size while a job runs, images locked and given back, and one error
// for each step of the printer that fails.
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "plugins/print/print_subscriber.h"
#include "plugins/print/tests/stand_in_printer.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"
#include "testkit/tempdir.h"

namespace {

using print_test::CStandInPrinter;
using print_test::Step;

// 2 x 1.5 inches with margins of 0.1 inch left, 0.2 inch top and 0.1 inch
// bottom: 570 x 360 device pixels at 300 dpi.
print::PrintMedia SmallMedia() {
  // Lengths are in hundredths of a millimetre, 2540 to the inch. The printable width is 5080 - 254
  // = 4826, or 4826 * 300 / 2540 = 570 pixels; the height is 3810 - 508 - 254 = 3048, or 360
  // pixels.
  print::PrintMedia m;
  m.sheet_width = 5080;
  m.sheet_height = 3810;
  m.left = 254;
  m.top = 508;
  m.bottom = 254;
  return m;
}

class PrintJob : public ::testing::Test {
 protected:
  void SetUp() override {
    sub_.Init(&bus_);
    // The answer goes through on_page_ at the time of each call, so a test can swap the scripts'
    // behaviour between jobs without registering again. The page is noted before on_page_ runs, so
    // it counts even when the answer is 0.
    bus_.SetAnswer(MSG_PRINT_PAGE, [this](MessageRecord* m, MsgWord* result) {
      pages_.push_back(m->IntArg(0));
      *result = on_page_(m->IntArg(0));
    });
  }
  // Some tests have already called DeInit by the time this runs, so a second call must do no harm.
  void TearDown() override { sub_.DeInit(); }

  MsgWord Send(MessageRecord* m) { return bus_.Send(m); }
  MsgWord Print(std::int32_t n) {
    MessageBuf<1> m(MSG_PRINT, IntWord(n));
    return bus_.Send(&m);
  }
  MsgWord PageSize(std::int32_t mode, std::int32_t* w, std::int32_t* h) {
    MessageBuf<3> m(MSG_PRINT_GET_PAGE_SIZE, IntWord(mode), PtrWord(w), PtrWord(h));
    return bus_.Send(&m);
  }
  MsgWord PrintImage(std::int32_t id, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
    MessageBuf<5> m(MSG_PRINT_IMAGE, IntWord(id), IntWord(l), IntWord(t), IntWord(r), IntWord(b));
    return bus_.Send(&m);
  }
  // The error codes sent since the log was last cleared, in order. An error message without an
  // argument makes at(0) throw and fails the test.
  std::vector<MsgWord> Errors() const {
    std::vector<MsgWord> codes;
    for (const auto& s : bus_.LogOf(MSG_PRINT_ERROR)) codes.push_back(s.args.at(0));
    return codes;
  }

  testkit::FakeBus bus_;
  testkit::FakeImageOwner owner_{bus_};
  std::vector<std::string> journal_;
  Step fail_at_ = Step::kNone;
  int nth_ = 1;
  std::filesystem::path inner_file_;  // a real file printer behind the stand-in
  std::vector<std::int32_t> pages_;
  std::function<MsgWord(std::int32_t)> on_page_ = [](std::int32_t) { return MsgWord{1}; };
  CPrintSubscriber sub_{[this](CDispatcher*) {
    return std::make_unique<CStandInPrinter>(
        &journal_, fail_at_, nth_,
        inner_file_.empty() ? nullptr : print::MakeFilePrinter(inner_file_, SmallMedia()), SmallMedia());
  }};
};

TEST_F(PrintJob, NamesItselfAndSubscribesItsThreeIds) {
  EXPECT_STREQ(sub_.GetName(), "Printing extension failed to load");
  for (std::uint32_t id : {MSG_PRINT, MSG_PRINT_GET_PAGE_SIZE, MSG_PRINT_IMAGE})
    EXPECT_TRUE(bus_.IsSubscribed(&sub_, id)) << id;
  sub_.DeInit();
  for (std::uint32_t id : {MSG_PRINT, MSG_PRINT_GET_PAGE_SIZE, MSG_PRINT_IMAGE})
    EXPECT_FALSE(bus_.IsSubscribed(&sub_, id)) << id;
}

// A positive count goes up from page 1 to n. Zero or a negative count also starts at page 1 and
// goes down to n, so -2 announces 1, 0, -1, -2.
TEST_F(PrintJob, PagesFollowTheCountUntilTheScriptsAnswerZero) {
  struct Case {
    std::int32_t n;
    std::int32_t stop_at;  // the page answered 0 (none: every page answered 1)
    std::vector<std::int32_t> pages;
  };
  // Lies outside the pages of every case, the lowest being -2, so it never matches a page and
  // every answer stays 1.
  constexpr std::int32_t kNone = -1000;
  const Case cases[] = {
      {1, kNone, {1}},
      {3, kNone, {1, 2, 3}},
      {3, 1, {1}},
      {3, 2, {1, 2}},
      {0, kNone, {1, 0}},
      {0, 1, {1}},
      {-2, kNone, {1, 0, -1, -2}},
      {65535, 5, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    pages_.clear();
    journal_.clear();
    on_page_ = [&c](std::int32_t p) { return MsgWord{p == c.stop_at ? 0 : 1}; };
    // Being stopped by the scripts is a normal end, not a failure: the job still answers 1, and
    // the page that was answered 0 is ended like the others.
    EXPECT_EQ(Print(c.n), 1) << c.n;
    EXPECT_EQ(pages_, c.pages) << "n = " << c.n << ", stopped at " << c.stop_at;
    // Each announced page was started and ended; the document ended once.
    std::vector<std::string> expected = {"open", "start-document"};
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      expected.push_back("start-page");
      expected.push_back("end-page");
    }
    expected.push_back("end-document");
    EXPECT_EQ(journal_, expected) << c.n;
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PrintJob, EveryJobEndsWhateverTheScriptsAnswer) {
  // 65535 prints until the scripts stop it, and ends before page 65535;
  // a larger count is held to 65535 pages.
  EXPECT_EQ(Print(65535), 1);
  ASSERT_EQ(pages_.size(), 65534u);
  EXPECT_EQ(pages_.back(), 65534);
  pages_.clear();
  EXPECT_EQ(Print(0x7FFFFFFF), 1);
  ASSERT_EQ(pages_.size(), static_cast<std::size_t>(kMaxPrintPages));
  EXPECT_EQ(pages_.back(), kMaxPrintPages);
  pages_.clear();
  // The lowest 32-bit value, written as a subtraction because the literal 0x80000000 would be
  // unsigned.
  EXPECT_EQ(Print(-0x7FFFFFFF - 1), 1);
  ASSERT_EQ(pages_.size(), static_cast<std::size_t>(kMaxPrintPages));
  // Counting down from page 1, the k-th page announced is 2 - k, so the last of 65535 pages is
  // -65533.
  EXPECT_EQ(pages_.back(), 2 - kMaxPrintPages);
}

TEST_F(PrintJob, PageSizeOnlyWhileAJobRuns) {
  // Neither value is a possible size, so finding them unchanged shows that a refused question
  // writes nothing.
  std::int32_t w = -7, h = -7;
  EXPECT_EQ(PageSize(2, &w, &h), 0);
  EXPECT_EQ(w, -7);
  EXPECT_EQ(h, -7);

  struct Asked {
    std::int32_t mode;
    MsgWord answer;
    std::int32_t w, h;
  };
  std::vector<Asked> asked;
  on_page_ = [&](std::int32_t) {
    // -1 and 99 stand for the modes without a meaning of their own, which are answered in device
    // pixels like 2.
    for (std::int32_t mode : {0, 1, 2, -1, 99}) {
      Asked a{mode, 0, 0, 0};
      a.answer = PageSize(mode, &a.w, &a.h);
      asked.push_back(a);
    }
    // Null out-pointers are skipped.
    std::int32_t only = 0;
    EXPECT_EQ(PageSize(2, nullptr, &only), 1);
    EXPECT_EQ(only, 360);
    EXPECT_EQ(PageSize(0, nullptr, nullptr), 1);
    return MsgWord{0};
  };
  EXPECT_EQ(Print(1), 1);
  ASSERT_EQ(asked.size(), 5u);
  // Mode 0: the printable area in hundredths of a millimetre; 1: the page's
  // drawing rectangle; anything else: device pixels.
  const std::int32_t expect[][2] = {{4826, 3048}, {570, 360}, {570, 360}, {570, 360}, {570, 360}};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].answer, 1) << asked[i].mode;
    EXPECT_EQ(asked[i].w, expect[i][0]) << asked[i].mode;
    EXPECT_EQ(asked[i].h, expect[i][1]) << asked[i].mode;
  }
  // The job has ended, so the question is refused again just as it was before the job.
  EXPECT_EQ(PageSize(1, &w, &h), 0);
}

TEST_F(PrintJob, PageSizeRefusesAWordThatIsNoPlaceToWrite) {
  on_page_ = [&](std::int32_t) {
    // The height is null, which by itself would be skipped, so the refusal has to come from the
    // width's word, 0x1000.
    MessageBuf<3> m(MSG_PRINT_GET_PAGE_SIZE, IntWord(2), IntWord(0x1000), IntWord(0));
    EXPECT_EQ(Send(&m), 0);
    return MsgWord{0};
  };
  EXPECT_EQ(Print(1), 1);
}

TEST_F(PrintJob, NothingIsPrintedOrLockedWhileNoJobRuns) {
  // The image exists, so the answer 0 below comes from there being no job and not from a missing
  // image.
  owner_.AddFilledImage(7, 4, 4, 0xFFFF0000u);
  EXPECT_EQ(PrintImage(7, 0, 0, 10, 10), 0);
  EXPECT_TRUE(bus_.LogOf(MSG_LOCK_IMAGE).empty());
  EXPECT_TRUE(journal_.empty());
}

TEST_F(PrintJob, ImagesAreLockedForThePageAndAlwaysGivenBack) {
  owner_.AddFilledImage(7, 4, 4, 0xFFFF0000u, 12);
  owner_.AddResourceImage(8, 2, 2, std::vector<std::uint32_t>(4, 0xFF00FF00u), 0);
  struct Case {
    std::int32_t id;
    std::int32_t l, t, r, b;
    MsgWord answer;
    bool locks;
  };
  // An empty rectangle and an unknown id are turned down only after a lock was asked for, while id
  // 0 is turned down before that. The locks column keeps the two apart.
  const Case cases[] = {
      {7, 10, 10, 110, 60, 1, true},   // a sprite
      {8, 0, 0, 50, 50, 1, true},      // a resource's temporary copy
      {7, 90, 10, 10, 60, 1, true},    // mirrored
      {7, 10, 10, 10, 60, 0, true},    // nothing to fill
      {0, 10, 10, 110, 60, 0, false},  // image 0 is never printed
      {99, 10, 10, 110, 60, 0, true},  // no such image
  };
  std::vector<MsgWord> answers;
  on_page_ = [&](std::int32_t) {
    for (const Case& c : cases) {
      // Cleared for each image, so the lock looked for below can only belong to this one.
      bus_.ClearLog();
      answers.push_back(PrintImage(c.id, c.l, c.t, c.r, c.b));
      EXPECT_EQ(!bus_.LogOf(MSG_LOCK_IMAGE).empty(), c.locks) << c.id;
      // Checked after each image and not at the end of the page, so a lock kept until the page
      // ends would show, also for images that were refused.
      EXPECT_EQ(owner_.OpenLocks(), 0) << c.id;
      EXPECT_EQ(owner_.OpenCopies(), 0) << c.id;
    }
    return MsgWord{0};
  };
  EXPECT_EQ(Print(1), 1);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], cases[i].answer) << i;
}

TEST_F(PrintJob, AJobAskedForDuringAJobFindsThePrinterTaken) {
  // Starts at -1 so that the 0 expected below can only have come from the nested job.
  MsgWord inner = -1;
  on_page_ = [&](std::int32_t) {
    inner = Print(1);
    return MsgWord{0};
  };
  EXPECT_EQ(Print(1), 1);
  EXPECT_EQ(inner, 0);
  // Code 5 means the printer is taken. Only the nested job fails with it: it announces no page,
  // and the outer job goes on to answer 1.
  EXPECT_EQ(Errors(), std::vector<MsgWord>{5});
  EXPECT_EQ(pages_, std::vector<std::int32_t>{1});
}

TEST_F(PrintJob, EachFailingStepSendsItsErrorAndLeavesNoFile) {
  testkit::TempDir dir;
  inner_file_ = dir.Path() / "job.pdf";
  struct Case {
    Step step;
    int nth;
    MsgWord code;
    std::vector<std::int32_t> pages;
    bool aborted;
  };
  // A page is started before it is announced, so a failure at the second start leaves only page 1
  // in the list, while a failure at the third end leaves all three. Abort is expected only once a
  // document is under way; when ending the document fails, the job sends none and the printer
  // cleans up by itself.
  const Case cases[] = {
      {Step::kOpen, 1, 1, {}, false},
      {Step::kStartDocument, 1, 2, {}, false},
      {Step::kStartPage, 1, 3, {}, true},
      {Step::kStartPage, 2, 3, {1}, true},
      {Step::kEndPage, 1, 4, {1}, true},
      {Step::kEndPage, 3, 4, {1, 2, 3}, true},
      {Step::kEndDocument, 1, 4, {1, 2, 3}, false},
  };
  owner_.AddFilledImage(7, 4, 4, 0xFFFF0000u);
  for (const Case& c : cases) {
    // Written afresh for each case, so the check below shows that this very job left the file
    // alone.
    std::ofstream(inner_file_) << "the last good job";
    fail_at_ = c.step;
    nth_ = c.nth;
    pages_.clear();
    journal_.clear();
    bus_.ClearLog();
    on_page_ = [&](std::int32_t) {
      // Puts something on each page, so that a job failing later has real output to throw away and
      // a lock it could have left open.
      PrintImage(7, 0, 0, 100, 100);
      return MsgWord{1};
    };
    EXPECT_EQ(Print(3), 0);
    EXPECT_EQ(Errors(), std::vector<MsgWord>{c.code}) << c.code << " " << c.nth;
    EXPECT_EQ(pages_, c.pages) << c.code << " " << c.nth;
    EXPECT_EQ(std::find(journal_.begin(), journal_.end(), "abort") != journal_.end(), c.aborted);
    EXPECT_FALSE(sub_.Printing());
    EXPECT_EQ(owner_.OpenLocks(), 0);
    // The file of the last good job is kept, and no working file is left.
    std::stringstream kept;
    kept << std::ifstream(inner_file_).rdbuf();
    EXPECT_EQ(kept.str(), "the last good job");
    // The target is the one entry allowed in the folder; a leftover working file would make it
    // two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  }
  // The next job prints again.
  fail_at_ = Step::kNone;
  bus_.ClearLog();
  // Runs on the same subscriber after all the failures, so none of them may leave it believing
  // that a job is still running.
  EXPECT_EQ(Print(1), 1);
  EXPECT_TRUE(Errors().empty());
  std::string head(4, '\0');
  std::ifstream(inner_file_).read(head.data(), 4);
  EXPECT_EQ(head, "%PDF");
}

// A printout to a file replaces it as every saved file is replaced: never
// through a link, never over a folder or a file marked read-only, the
// file's permissions kept, missing folders made, and nothing left beside.
TEST_F(PrintJob, APrintoutReplacesOnlyAFileThatMayBeReplaced) {
  namespace fs = std::filesystem;
  testkit::TempDir dir;
  const fs::path other = dir.Path() / "other.pdf";
  struct Case {
    const char* what;
    // Called inside the loop, so each target comes into being just before its own job.
    std::function<fs::path()> make;  // the target
    const char* why;                 // said on failure, or null when it prints
  };
  const Case cases[] = {
      {"a link",
       [&] {
         std::ofstream(other) << "not to be touched";
         fs::create_symlink(other, dir.Path() / "link.pdf");
         return dir.Path() / "link.pdf";
       },
       "something other than a regular file is in its place"},
      {"a folder",
       [&] {
         fs::create_directories(dir.Path() / "folder.pdf");
         return dir.Path() / "folder.pdf";
       },
       "something other than a regular file is in its place"},
      {"read-only",
       [&] {
         std::ofstream(dir.Path() / "kept.pdf") << "not to be touched";
         fs::permissions(dir.Path() / "kept.pdf", fs::perms::owner_read | fs::perms::group_read);
         return dir.Path() / "kept.pdf";
       },
       "it is read-only"},
      {"a file of its own mode",
       [&] {
         std::ofstream(dir.Path() / "mine.pdf") << "the last job";
         fs::permissions(dir.Path() / "mine.pdf",
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         return dir.Path() / "mine.pdf";
       },
       nullptr},
      {"in a missing folder", [&] { return dir.Path() / "new" / "job.pdf"; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = c.make();
    // symlink_status looks at the link itself and not at what it points to. perms::none marks a
    // target that does not exist yet.
    const auto before =
        fs::exists(fs::symlink_status(target)) ? fs::symlink_status(target).permissions() : fs::perms::none;
    inner_file_ = target;
    bus_.ClearLog();
    testing::internal::CaptureStderr();
    const MsgWord printed = Print(1);
    const std::string said = testing::internal::GetCapturedStderr();
    if (c.why) {
      EXPECT_EQ(printed, 0);
      // Code 2 is the error of starting the document: the target is refused there, before any
      // page, and the reason goes to stderr.
      EXPECT_EQ(Errors(), std::vector<MsgWord>{2});
      EXPECT_NE(said.find(c.why), std::string::npos) << said;
      EXPECT_EQ(fs::symlink_status(target).permissions(), before);
    } else {
      EXPECT_EQ(printed, 1);
      EXPECT_TRUE(Errors().empty());
      std::string head(4, '\0');
      std::ifstream(target).read(head.data(), 4);
      EXPECT_EQ(head, "%PDF");
      // A target that was missing has no earlier permissions to compare with.
      if (before != fs::perms::none) {
        EXPECT_EQ(fs::status(target).permissions(), before);
      }
    }
    // The first case writes this file and every case reads it again, so no later job may touch it
    // either.
    std::stringstream kept;
    kept << std::ifstream(other).rdbuf();
    EXPECT_EQ(kept.str(), "not to be touched");
  }
  // Nothing was left beside the targets.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) names.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.pdf", "job.pdf", "kept.pdf", "link.pdf", "mine.pdf",
                                             "new", "other.pdf"}));
}

TEST_F(PrintJob, NoPrinterIsErrorOne) {
  CPrintSubscriber none([](CDispatcher*) { return std::unique_ptr<print::CPrinter>(); });
  // Both subscribers would otherwise be on the bus for MSG_PRINT, and the one with a working
  // printer could answer.
  sub_.DeInit();
  none.Init(&bus_);
  EXPECT_EQ(Print(1), 0);
  // Having no printer at all gives the same code as a printer that fails to open.
  EXPECT_EQ(Errors(), std::vector<MsgWord>{1});
  EXPECT_TRUE(pages_.empty());
  none.DeInit();
}

}  // namespace
