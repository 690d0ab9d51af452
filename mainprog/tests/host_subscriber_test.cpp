// The host subscriber on a fake bus: settings, paths and directories from the
// two settings files in temporary drives, script strings, message boxes, and
// the window and display requests over a headless window.
#include "mainprog/host_subscriber.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "mainprog/main_frame.h"
#include "platform/lowmem.h"
#include "platform/msgbox.h"
#include "platform/sdl_msgbox.h"
#include "testkit/fake_bus.h"
#include "testkit/tempdir.h"

namespace {

// Fixture that connects a host subscriber to a fake bus and maps the drives C, D and E to folders
// in a temporary directory. Tests name files by Windows paths, write settings through WriteIni or
// UseBook, and then send messages as another subscriber would. host_ is the last member, so it is
// destroyed before the bus, drives and boxes it was given.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMessageBoxes(&boxes_);
    for (char d : {'C', 'D', 'E'}) {
      std::filesystem::create_directories(tmp_.Path() / std::string(1, d));
      drives_.Map(d, tmp_.Path() / std::string(1, d));
    }
    std::filesystem::create_directories(tmp_.Path() / "C" / "WINDOWS");
    // The environment and the product settings path are in place before Init, so the subscriber
    // has them from its first message on.
    host_.SetEnvironment(&drives_, "C:\\GAME\\dabblix.exe", "");
    host_.SetProductIniPath("C:\\WINDOWS\\qx.ini");
    ASSERT_TRUE(host_.Init(&bus_));
  }
  void TearDown() override {
    // Done while bus_ still exists. A test may have called DeInit already, so a second call has to
    // be harmless.
    host_.DeInit();
    plat::SetMessageBoxes(nullptr);
  }
  // Writes a settings file given as a Windows path on the temporary drives.
  void WriteIni(const std::string& windows_path, const std::string& text) {
    // Resolve turns the Windows path into a host path, which works for the mapped drives C, D and
    // E. WriteFile wants a path relative to the temporary directory, so the result is converted
    // back below.
    auto host_path = drives_.Resolve(windows_path);
    ASSERT_TRUE(host_path);
    std::filesystem::create_directories(host_path->parent_path());
    tmp_.WriteFile(std::filesystem::relative(*host_path, tmp_.Path()).string(), text);
  }
  // Sets the root on every call, even to the empty default, so that the root of an earlier case in
  // a loop does not carry over.
  void UseBook(const std::string& path, const std::string& text, const std::string& root = "") {
    WriteIni(path, text);
    host_.SetDataIniPath(path);
    host_.SetDataRoot(root);
  }
  MsgWord Send(MessageRecord* m) { return bus_.Send(m); }
  // MSG_INI_GET_PATH into a buffer of `size`; "<untouched>" when the buffer kept its content.
  std::pair<MsgWord, std::string> GetPath(const char* key, std::int32_t size = 260) {
    // The buffer is filled with '#' so that an untouched one can be told from an empty answer. One
    // byte beyond the announced size holds a zero, so reading the result as a string ends even
    // when the handler writes no terminator. The minimum of one byte keeps buf[0] apart from that
    // zero when the size is 0.
    std::vector<char> buf(static_cast<std::size_t>(std::max(size, 1)) + 1, '#');
    buf.back() = '\0';
    MessageBuf<5> m(MSG_INI_GET_PATH, PtrWord("Common"), PtrWord(key), PtrWord(""), PtrWord(buf.data()),
                    size);
    const MsgWord r = Send(&m);
    return {r, buf[0] == '#' ? std::string("<untouched>") : std::string(buf.data())};
  }
  // The directory requests take just a buffer and its size. The '#' filling works as in GetPath,
  // and the spare zero byte is again not part of the size that is sent.
  std::pair<MsgWord, std::string> Dir(std::int32_t id, std::int32_t size = 260) {
    std::vector<char> buf(static_cast<std::size_t>(size) + 1, '#');
    buf.back() = '\0';
    MessageBuf<2> m(id, PtrWord(buf.data()), size);
    const MsgWord r = Send(&m);
    return {r, buf[0] == '#' ? std::string("<untouched>") : std::string(buf.data())};
  }

  testkit::TempDir tmp_;
  plat::DriveMap drives_;
  plat::HeadlessMessageBoxes boxes_;
  testkit::FakeBus bus_;
  CHostSubscriber host_;
};

TEST_F(HostTest, InitSubscribesItsIdsAndDeInitTakesThemOff) {
  for (std::int32_t id :
       {MSG_GET_MAIN_WINDOW, MSG_GET_SCREEN_FORMAT, MSG_HIDE_SYSTEM_CURSOR, MSG_GET_APP_WINDOW,
        MSG_INI_GET_INT, MSG_INI_GET_PATH, MSG_INI_GET_STRING_TEXT, MSG_SET_SAVE_DIR, MSG_CLEAR_SAVE_DIR,
        MSG_GET_REPORT_DIR, MSG_MESSAGE_BOX, MSG_GET_SHOW_PRINT_DIALOG})
    EXPECT_TRUE(bus_.IsSubscribed(&host_, static_cast<std::uint32_t>(id))) << id;
  // Neighbours of the subscribed ids, and an id of another family.
  const std::int32_t others[] = {MSG_HIDE_SYSTEM_CURSOR + 1, MSG_GET_REPORT_DIR + 1, MSG_GET_APP_WINDOW - 1,
                                 MSG_MESSAGE_BOX + 1, MSG_START};
  for (std::int32_t id : others)
    EXPECT_FALSE(bus_.IsSubscribed(&host_, static_cast<std::uint32_t>(id))) << id;
  host_.DeInit();
  EXPECT_FALSE(bus_.IsSubscribed(&host_, MSG_GET_MAIN_WINDOW));
  EXPECT_FALSE(bus_.IsSubscribed(&host_, MSG_MESSAGE_BOX));
  // A separate object, because host_ has already been through Init. A null bus has to be reported
  // as a failure and not used.
  CHostSubscriber other;
  EXPECT_FALSE(other.Init(nullptr));
  EXPECT_STREQ(host_.GetName(), "DataTable");
}

// The data root, the settings file, the value of P in it, and the path that should come back. An
// empty root makes the settings file's own place the base.
struct PathCase {
  const char* root;
  const char* book;
  const char* value;
  const char* expected;
};

TEST_F(HostTest, PathSettingsResolveByTheirFirstCharacters) {
  // A plain value is joined to the root, or to the settings file's folder when there is no root:
  // "Art" beside E:\Book\book.ini gives E:\Book\Art. A leading "~" or "~:" stands for the drive of
  // that base, and "$" or "$:" gives C: here. A value with a drive, or with a leading backslash,
  // passes unchanged. A value of a single character is not taken as a path, so the buffer stays as
  // it was and the answer is 0.
  const PathCase cases[] = {
      {"D:\\", "D:\\BOOK\\book.ini", "Art\\Pics", "D:\\Art\\Pics"},
      {"D:\\", "D:\\BOOK\\book.ini", "~\\Art", "D:\\Art"},
      {"D:\\", "D:\\BOOK\\book.ini", "~:\\Art", "D:\\Art"},
      {"D:\\", "D:\\BOOK\\book.ini", "$\\Art", "C:\\Art"},
      {"D:\\", "D:\\BOOK\\book.ini", "$:\\Art", "C:\\Art"},
      {"D:\\", "D:\\BOOK\\book.ini", "E:\\Art", "E:\\Art"},
      {"D:\\", "D:\\BOOK\\book.ini", "\\Art", "\\Art"},
      {"", "E:\\Book\\book.ini", "Art", "E:\\Book\\Art"},
      {"", "E:\\Book\\book.ini", "~\\Art", "E:\\Art"},
      {"", "E:\\Book\\book.ini", "A", "<untouched>"},
  };
  for (const PathCase& c : cases) {
    UseBook(c.book, std::string("[Common]\nP=") + c.value + "\n", c.root);
    const auto [n, text] = GetPath("P");
    // The text is compared before the count, since the expected count is derived from it: the
    // length without the terminating zero, or 0 when nothing was written.
    EXPECT_EQ(text, c.expected) << c.value;
    EXPECT_EQ(n, text == "<untouched>" ? 0 : static_cast<MsgWord>(text.size())) << c.value;
  }
}

TEST_F(HostTest, PathsAreCutToTheCallersBufferAndNeedADataSettingsFile) {
  EXPECT_EQ(GetPath("P").first, 0);  // no data settings file yet
  UseBook("D:\\book.ini", "[Common]\nP=E:\\Very\\Long\n");
  // A size of 5 leaves room for four characters and the terminating zero, and the answer counts
  // the four that were copied, not the full length.
  EXPECT_EQ(GetPath("P", 5), (std::pair<MsgWord, std::string>{4, "E:\\V"}));
  EXPECT_EQ(GetPath("P", 0).first, 0);
  // A value longer than the longest path keeps its first 259 characters.
  UseBook("D:\\book.ini", "[Common]\nP=E:\\" + std::string(400, 'x') + "\n");
  // The buffer of 1000 is larger than the value, so the cut to 259 characters comes from the path
  // limit and not from the caller's size.
  const auto [n, text] = GetPath("P", 1000);
  EXPECT_EQ(n, 259);
  EXPECT_EQ(text.size(), 259u);
}

TEST_F(HostTest, IntegersAndStringsComeFromTheDataSettingsFile) {
  // The section and key differ in case from the requests below, and there are blanks around the
  // equals sign and the title. Lookups must ignore case and the blanks must be trimmed: "My book"
  // is then cut to five characters for the buffer of six.
  UseBook("D:\\book.ini", "[common]\nwidth = 800\nTitle=  My book  \n");
  MessageBuf<3> w(MSG_INI_GET_INT, PtrWord("Common"), PtrWord("Width"), 640);
  EXPECT_EQ(Send(&w), 800);
  // The key is absent, so the default from the message comes back.
  MessageBuf<3> h(MSG_INI_GET_INT, PtrWord("Common"), PtrWord("Height"), 480);
  EXPECT_EQ(Send(&h), 480);
  char buf[6];
  MessageBuf<5> s(MSG_INI_GET_STRING, PtrWord("Common"), PtrWord("Title"), PtrWord("x"), PtrWord(buf), 6);
  EXPECT_EQ(Send(&s), 5);
  EXPECT_STREQ(buf, "My bo");
  MessageBuf<5> d(MSG_INI_GET_STRING, PtrWord("Common"), PtrWord("None"), PtrWord("dflt"), PtrWord(buf), 6);
  EXPECT_EQ(Send(&d), 4);
  EXPECT_STREQ(buf, "dflt");
}

// Words that fit in 32 bits may come from a script: such texts and buffers
// must lie in the low-address arena, within one block.
TEST_F(HostTest, ScriptWordsMustNameTheirBlock) {
  UseBook("D:\\book.ini", "[Common]\nTitle=A long title\nWidth=800\n");
  // The block has 8 bytes but the first request announces 100. It is refused outright instead of
  // being cut to the block, because the handler must not trust a size that leads outside it.
  // Announcing 8 gives seven characters and the zero.
  plat::LowBlock small(8);
  MessageBuf<5> over(MSG_INI_GET_STRING, PtrWord("Common"), PtrWord("Title"), PtrWord(""),
                     PtrWord(small.get()), 100);
  EXPECT_EQ(Send(&over), 0);
  MessageBuf<5> fits(MSG_INI_GET_STRING, PtrWord("Common"), PtrWord("Title"), PtrWord(""),
                     PtrWord(small.get()), 8);
  EXPECT_EQ(Send(&fits), 7);
  EXPECT_STREQ(small.As<char>(), "A long ");

  // The letters fill the block completely, so looking for the end of the text would run past it.
  // Such a key counts as unreadable and the default 7 is returned, although the setting exists.
  plat::LowBlock key(5);
  std::memcpy(key.get(), "Width", 5);  // no terminating zero inside the block
  MessageBuf<3> bad(MSG_INI_GET_INT, PtrWord("Common"), PtrWord(key.get()), 7);
  EXPECT_EQ(Send(&bad), 7);
  MessageBuf<3> junk(MSG_INI_GET_INT, PtrWord("Common"), 0x1234, 9);
  EXPECT_EQ(Send(&junk), 9);
  // The same key with room for its zero: copying six bytes takes the literal's terminator along,
  // and the setting is found.
  plat::LowBlock good(6);
  std::memcpy(good.get(), "Width", 6);
  MessageBuf<3> ok(MSG_INI_GET_INT, PtrWord("Common"), PtrWord(good.get()), 7);
  EXPECT_EQ(Send(&ok), 800);
}

TEST_F(HostTest, ReportAndSaveDirectories) {
  // The settings are added in order of rising priority. SaveDir from the data settings file is
  // used first, relative to that file's folder; ProductHDRoot in the product settings file
  // overrides it, and ProgressReportPath overrides both. A trailing backslash is added in each
  // case.
  UseBook("D:\\BOOK\\book.ini", "[Common]\nSaveDir=Saves\n");
  EXPECT_EQ(Dir(MSG_GET_REPORT_DIR), (std::pair<MsgWord, std::string>{1, "D:\\BOOK\\Saves\\"}));
  WriteIni("C:\\WINDOWS\\qx.ini", "[CRAYVONNE]\nProductHDRoot=C:\\HD\n");
  EXPECT_EQ(Dir(MSG_GET_REPORT_DIR).second, "C:\\HD\\");
  WriteIni("C:\\WINDOWS\\qx.ini", "[CRAYVONNE]\nProductHDRoot=C:\\HD\nProgressReportPath=C:\\Rep\n");
  EXPECT_EQ(Dir(MSG_GET_REPORT_DIR).second, "C:\\Rep\\");
  EXPECT_EQ(Dir(MSG_GET_SAVE_DIR).second, "C:\\Rep\\");
  // These requests answer 1 for success and not a length, even when the path was cut to three
  // characters and a zero.
  EXPECT_EQ(Dir(MSG_GET_SAVE_DIR, 4), (std::pair<MsgWord, std::string>{1, "C:\\"}));

  // The override changes the save directory alone. The report directory keeps coming from the
  // settings files, and clearing the override brings the save directory back to the same source.
  MessageBuf<1> set(MSG_SET_SAVE_DIR, PtrWord("C:\\Save"));
  EXPECT_EQ(Send(&set), 1);
  EXPECT_EQ(Dir(MSG_GET_SAVE_DIR).second, "C:\\Save\\");
  EXPECT_EQ(Dir(MSG_GET_REPORT_DIR).second, "C:\\Rep\\");
  MessageBuf<0> clear(MSG_CLEAR_SAVE_DIR);
  EXPECT_EQ(Send(&clear), 1);
  EXPECT_EQ(Dir(MSG_GET_SAVE_DIR).second, "C:\\Rep\\");

  // 303 characters, more than the longest path. The cut to 259 happens before the backslash is
  // added, so the stored text can reach 260.
  const std::string long_path = "C:\\" + std::string(300, 's');
  MessageBuf<1> set_long(MSG_SET_SAVE_DIR, PtrWord(long_path.c_str()));
  Send(&set_long);
  EXPECT_EQ(host_.SaveDirOverride().size(), 260u);  // 259 characters and the added "\"

  // With no setting left in either file the answer is 0 and the buffer is not written. The long
  // override is still in force here, which shows again that the report directory does not use it.
  WriteIni("C:\\WINDOWS\\qx.ini", "");
  UseBook("D:\\BOOK\\book.ini", "[Common]\n");
  EXPECT_EQ(Dir(MSG_GET_REPORT_DIR), (std::pair<MsgWord, std::string>{0, "<untouched>"}));
}

TEST_F(HostTest, PrintDialogSwitch) {
  struct Case {
    const char* qx;    // value in "qx.ini", or null for none
    const char* book;  // value in the data settings file, or null
    MsgWord expected;
  };
  // The product settings file decides when it has a non-empty value, and the data settings file is
  // asked otherwise. Just 1 means on: "2" in the first file gives 0 and does not pass the question
  // on to the "1" in the second. With no value anywhere the dialog is off.
  const Case cases[] = {{nullptr, nullptr, 0}, {"1", "0", 1},     {"2", "1", 0}, {"", "1", 1},
                        {nullptr, "2", 0},     {nullptr, "1", 1}, {"0", "1", 0}};
  for (const Case& c : cases) {
    WriteIni("C:\\WINDOWS\\qx.ini",
             c.qx ? std::string("[CRAYVONNE]\nShowSystemPrintDlg=") + c.qx + "\n" : "");
    UseBook("D:\\book.ini", c.book ? std::string("[Common]\nShowSystemPrintDlg=") + c.book + "\n" : "");
    MessageBuf<0> m(MSG_GET_SHOW_PRINT_DIALOG);
    EXPECT_EQ(Send(&m), c.expected) << (c.qx ? c.qx : "-") << " " << (c.book ? c.book : "-");
  }
}

TEST_F(HostTest, MessageBoxesMapButtonSetsAndAnswers) {
  struct Case {
    std::int32_t set;
    unsigned style;
    int answer;
    MsgWord bit;
  };
  // The set is a sum of button bits: 1 OK, 2 Yes, 4 No, 8 Abort, 16 Retry, 32 Ignore, 64 Cancel.
  // So 70 = 64 + 4 + 2 asks for Yes, No and Cancel, and the answer is the bit of the pressed
  // button. A sum that matches no standard box, such as 3 = 1 + 2, is shown with OK alone.
  const Case cases[] = {
      {65, plat::MB_OKCANCEL, plat::IDCANCEL, 64},
      {70, plat::MB_YESNOCANCEL, plat::IDYES, 2},
      {6, plat::MB_YESNO, plat::IDNO, 4},
      {80, plat::MB_RETRYCANCEL, plat::IDRETRY, 16},
      {56, plat::MB_ABORTRETRYIGNORE, plat::IDABORT, 8},
      {56, plat::MB_ABORTRETRYIGNORE, plat::IDIGNORE, 32},
      {3, plat::MB_OK, plat::IDOK, 1},
      {1, plat::MB_OK, plat::IDOK, 1},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    // The answer is queued before the message goes out, because the box is shown and answered
    // while Send is still running.
    boxes_.PushAnswer(c.answer);
    MessageBuf<3> m(MSG_MESSAGE_BOX, PtrWord("Text"), PtrWord("Caption"), c.set);
    EXPECT_EQ(Send(&m), c.bit) << c.set;
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].style, c.style) << c.set;
    EXPECT_EQ(boxes_.Boxes()[0].text, "Text");
    EXPECT_EQ(boxes_.Boxes()[0].caption, "Caption");
  }
}

// A box that cannot be shown, or is closed, answers Cancel where it offers
// one, so that no question (the product disc's) can hold the program forever.
TEST(SdlMessageBoxes, ABoxThatCannotBeShownIsCancelled) {
  EXPECT_EQ(plat::ClosedAnswer(plat::MB_RETRYCANCEL), plat::IDCANCEL);
  EXPECT_EQ(plat::ClosedAnswer(plat::MB_YESNOCANCEL), plat::IDCANCEL);
  EXPECT_EQ(plat::ClosedAnswer(plat::MB_OK), plat::IDOK);
  // A box with Yes and No has no Cancel to fall back on, so its first button is the answer. Code
  // that asks such a question has to expect Yes when nobody could see it.
  EXPECT_EQ(plat::ClosedAnswer(plat::MB_YESNO), plat::IDYES);
  // With both display variables empty and the dummy driver chosen, no box can appear, so Show has
  // to return the closed answer instead of waiting for one.
  testkit::ScopedEnv display("DISPLAY", "");
  testkit::ScopedEnv wayland("WAYLAND_DISPLAY", "");
  testkit::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
  plat::SdlMessageBoxes sdl;
  EXPECT_EQ(sdl.Show("Please insert the disc", "dabblix", plat::MB_RETRYCANCEL), plat::IDCANCEL);
}

TEST(CommandLine, NamesTheDataSettingsFileByTheProgramsPlace) {
  struct Case {
    const char* command_line;
    const char* program;
    const char* path;
  };
  // For a program on a drive, "~" gives the bare letter and the colon comes from the command line,
  // which is why "~" alone yields "D". For a program on a network share, "~:" as a whole becomes
  // the server part, \\srv. A plain name is looked for beside the program, and a path with a drive
  // or a leading backslash stays as it is.
  const Case cases[] = {
      {"~:\\Data\\book.ini", "D:\\PROG\\dabblix.exe", "D:\\Data\\book.ini"},
      {"book.ini", "D:\\PROG\\dabblix.exe", "D:\\PROG\\book.ini"},
      {"E:\\book.ini", "D:\\PROG\\dabblix.exe", "E:\\book.ini"},
      {"\\book.ini", "D:\\PROG\\dabblix.exe", "\\book.ini"},
      {"~:\\Data\\book.ini", "\\\\srv\\share\\dabblix.exe", "\\\\srv\\Data\\book.ini"},
      {"book.ini", "\\\\srv\\share\\dabblix.exe", "\\\\srv\\share\\book.ini"},
      {"~", "D:\\dabblix.exe", "D"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DataIniPathFromCommandLine(c.command_line, c.program), c.path) << c.command_line;
}

// The script string store, as far as the settings-text request uses it.
class FakeStrings {
 public:
  // Answers the three string messages on the given bus. The answers capture this object's address,
  // so it must not move or be destroyed while requests are still being sent.
  explicit FakeStrings(testkit::FakeBus& bus) {
    bus.SetAnswer(MSG_STRING_LENGTH, [this](MessageRecord* m, MsgWord* r) {
      auto it = strings.find(m->IntArg(0));
      *r = it == strings.end() ? 0 : static_cast<MsgWord>(it->second.size());
    });
    bus.SetAnswer(MSG_STRING_CHARS, [this](MessageRecord* m, MsgWord* r) {
      auto it = strings.find(m->IntArg(0));
      *r = it == strings.end() ? 0 : PtrWord(it->second.data());
    });
    bus.SetAnswer(MSG_STRING_SET_TEXT, [this](MessageRecord* m, MsgWord* r) {
      // The text is copied by the length in the message, because the sender's buffer need not
      // outlast the call. It is recorded in order together with the target word, so a test can
      // check both.
      set.emplace_back(m->Arg(0), std::string(m->PtrArg<const char>(1), static_cast<std::size_t>(m->Arg(2))));
      *r = m->Arg(2);
    });
  }
  void Put(std::int32_t index, const std::string& text) {
    // Widens character by character, which is right for plain ASCII texts like those used here.
    strings[index] = std::u16string(text.begin(), text.end());
  }
  // Pointers into these strings are handed out as answers. Adding entries to a map does not move
  // the existing ones, so such a pointer holds until its own string is replaced.
  std::map<std::int32_t, std::u16string> strings;
  std::vector<std::pair<MsgWord, std::string>> set;
};

TEST_F(HostTest, SettingsTextForScriptsLooksInBothFilesAndCutsLongNames) {
  FakeStrings strings(bus_);
  const std::string long_section(200, 's');
  // The third section's name has 127 characters, while the request below uses one of 200. The two
  // can match just when the subscriber cuts the requested name to 127.
  WriteIni("C:\\WINDOWS\\qx.ini", "[Both]\nKey=from qx\n[" + long_section.substr(0, 127) + "]\nKey=cut\n");
  UseBook("D:\\book.ini", "[Both]\nKey=from book\nOnly=book only\n");
  strings.Put(1, "Both");
  strings.Put(2, "Key");
  strings.Put(3, "Only");
  strings.Put(4, "Missing");
  strings.Put(5, long_section);
  // Its address serves as the identity of the script variable to be set; the value 9 plays no
  // part.
  int target = 9;
  auto ask = [&](std::int32_t section, std::int32_t key) {
    MessageBuf<3> m(MSG_INI_GET_STRING_TEXT, section, key, PtrWord(&target));
    return Send(&m);
  };
  // The key is in both files and the product settings file wins. The next request finds its key in
  // the data settings file alone, and the one after that in neither.
  EXPECT_EQ(ask(1, 2), 1);
  EXPECT_EQ(ask(1, 3), 1);
  EXPECT_EQ(ask(1, 4), 0);
  EXPECT_EQ(ask(5, 2), 1);
  using Set = std::pair<MsgWord, std::string>;
  // Three entries for four requests: the missing key answered 0 and sent no text, so the script's
  // variable would keep its old content.
  EXPECT_EQ(strings.set,
            (std::vector<Set>{
                {PtrWord(&target), "from qx"}, {PtrWord(&target), "book only"}, {PtrWord(&target), "cut"}}));
}

// Adds a main frame over a headless window of 64 x 48 for the requests that need a display. The
// host holds a plain pointer to the frame, so TearDown takes it away before the frame is destroyed
// and ends the host last.
class HostDisplayTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    win_.SetModes({{64, 48, 32}, {64, 48, 16}});
    frame_ = std::make_unique<CMainFrame>(&win_, &bus_);
    ASSERT_TRUE(frame_->Create(64, 48, 32));
    host_.SetFrame(frame_.get());
    host_.SetScreenSize(64, 48);
    // Creating the frame may lock the surface, and the tests count the locks that their own
    // messages cause.
    win_.ClearLocks();
  }
  void TearDown() override {
    host_.SetFrame(nullptr);
    frame_.reset();
    HostTest::TearDown();
  }
  plat::HeadlessWindow win_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(HostDisplayTest, ScreenRequests) {
  MessageBuf<0> lock(MSG_LOCK_SCREEN), w(MSG_GET_SCREEN_WIDTH), h(MSG_GET_SCREEN_HEIGHT),
      pitch(MSG_GET_SCREEN_PITCH), format(MSG_GET_SCREEN_FORMAT), window(MSG_GET_MAIN_WINDOW),
      app(MSG_GET_APP_WINDOW);
  EXPECT_EQ(Send(&lock), PtrWord(frame_->Display().LockWorkBuffer()));
  // The work buffer's address must fit into a 32-bit cell, or a script could not keep the answer
  // to its lock request.
  std::int32_t cell = 0;
  EXPECT_TRUE(plat::PtrToCell(reinterpret_cast<void*>(Send(&lock)), &cell));  // scripts can hold it
  EXPECT_EQ(Send(&w), 64);
  EXPECT_EQ(Send(&h), 48);
  // The pitch is in bytes: 64 pixels of 4 bytes each.
  EXPECT_EQ(Send(&pitch), 256);
  EXPECT_EQ(Send(&format), 0);
  // The cast to the base class matters because the word carries a bare address. The receiver reads
  // it as a plat::Window pointer, which need not equal the address of the derived object.
  EXPECT_EQ(Send(&window), PtrWord(static_cast<plat::Window*>(&win_)));
  EXPECT_EQ(Send(&app), PtrWord(static_cast<plat::Window*>(&win_)));

  // In this message four zeros mean the whole screen, unlike an all-zero rectangle given to
  // Present directly, which draws nothing.
  MessageBuf<4> whole(MSG_PRESENT_RECT, 0, 0, 0, 0), part(MSG_PRESENT_RECT, 10, 20, 30, 40);
  Send(&whole);
  Send(&part);
  EXPECT_EQ(win_.Locks(), (std::vector<plat::ScreenRect>{{0, 0, 64, 48}, {10, 20, 30, 40}}));

  // Quitting posts a close message to the window and ends nothing at once, so the program can
  // still go through its normal closing steps.
  MessageBuf<0> quit(MSG_QUIT);
  Send(&quit);
  plat::WinMessage m;
  ASSERT_TRUE(win_.PeekMessage(&m));
  EXPECT_EQ(m.message, plat::WM_CLOSE);

  MessageBuf<0> hide(MSG_HIDE_SYSTEM_CURSOR), show(MSG_SHOW_SYSTEM_CURSOR);
  Send(&hide);
  Send(&hide);
  Send(&show);
  EXPECT_EQ(win_.ShowCursor(true), 0);  // -1 -2 -1, then this call

  // Without a frame the requests answer 0 instead of using the old pointer. The host is in this
  // state before SetFrame and during TearDown.
  host_.SetFrame(nullptr);
  EXPECT_EQ(Send(&window), 0);
  EXPECT_EQ(Send(&lock), 0);
  Send(&whole);  // nothing to present to, and no harm
}

TEST_F(HostDisplayTest, PaletteRequestsAreClippedTo256Entries) {
  // Six entries at the end of the palette from a script's block of exactly that size.
  plat::LowBlock entries(6 * 4);
  // The bytes count up from 10, so entry i of the block has red 10 + 4 * i. The sixth one, i = 5,
  // has red 30 and blue 32, and lands at index 255.
  for (int i = 0; i < 6 * 4; ++i) entries.As<std::uint8_t>()[i] = static_cast<std::uint8_t>(10 + i);
  std::int32_t cell = 0;
  ASSERT_TRUE(plat::PtrToCell(entries.get(), &cell));
  // One hundred entries from 250 on would leave the palette, so the count becomes 256 - 250 = 6,
  // which is 24 bytes and exactly the block. The count has to be cut before the block is checked,
  // since 400 bytes would be refused.
  MessageBuf<4> set(MSG_HOST_SET_PALETTE, cell, 1, 250, 100);
  Send(&set);
  const plat::PaletteEntry* p = frame_->Display().PaletteEntries();
  EXPECT_EQ(p[250].red, 10);
  EXPECT_EQ(p[255].red, 30);
  EXPECT_EQ(p[255].blue, 32);

  // A script word outside any block is refused; a native pointer is taken.
  const std::uint8_t native[8] = {1, 2, 3, 0, 4, 5, 6, 0};
  MessageBuf<4> bad(MSG_HOST_SET_PALETTE, 0x1000, 1, 0, 2);
  Send(&bad);
  EXPECT_NE(p[0].red, 1);
  MessageBuf<4> good(MSG_HOST_SET_PALETTE, PtrWord(native), 1, 0, 2);
  Send(&good);
  EXPECT_EQ(p[0].red, 1);
  EXPECT_EQ(p[1].blue, 6);
  // A negative start, a start just past the end and an empty range. If -1 were accepted, the
  // second native entry, with red 4, would land at index 0, so the unchanged 1 there shows that it
  // was refused.
  for (auto [first, count] : {std::pair{-1, 2}, std::pair{256, 1}, std::pair{0, 0}}) {
    MessageBuf<4> odd(MSG_HOST_SET_PALETTE, PtrWord(native), 1, first, count);
    Send(&odd);
  }
  EXPECT_EQ(p[0].red, 1);
}

TEST_F(HostDisplayTest, BrightnessAndDisplayMode) {
  MessageBuf<2> dim(MSG_HOST_SET_BRIGHTNESS, 200, 1);
  Send(&dim);
  EXPECT_EQ(win_.Locks().size(), 1u);  // the whole screen presented again
  // The level is already 200, so sending it again causes no second presentation even though one is
  // asked for.
  Send(&dim);
  EXPECT_EQ(win_.Locks().size(), 1u);
  // The level is global and this fixture does not reset it, so the test puts full brightness back
  // for those that follow. The 0 leaves the screen alone.
  MessageBuf<2> back(MSG_HOST_SET_BRIGHTNESS, 255, 0);
  Send(&back);

  // The starting mode is read and not assumed, since the message switches to the other mode
  // whichever one is current. Two switches must lead back, with the frame and its display agreeing
  // after the first.
  const bool first = frame_->Windowed();
  MessageBuf<1> toggle(MSG_SET_DISPLAY_MODE, 0);
  Send(&toggle);
  EXPECT_NE(frame_->Windowed(), first);
  EXPECT_EQ(frame_->Display().Windowed(), frame_->Windowed());
  Send(&toggle);
  EXPECT_EQ(frame_->Windowed(), first);
}

}  // namespace
