// Library requests of scripts: the checks and errors, the queue that waits
// for the end of the running script, and the order it is carried out in.
#include "player/datalib/library_requests.h"

#include <gtest/gtest.h>

#include "datalib_fixture.h"

namespace datalib_test {
namespace {

using datalib::CLibraryRequests;

// Sends library requests as scripts do and checks the answers, the errors on the bus and the state
// of the libraries. Each test starts with three libraries on disk, none of them open. Requests
// that must wait are queued and carried out when ScriptFinished sends the end-of-script message,
// so a test looks at the state both before and after that call.
class RequestsTest : public DataLibFixture {
 protected:
  RequestsTest() {
    for (int n = 1; n <= 3; ++n) {
      testkit::DataLibSection s;
      // Each library has a bitmap of its own number holding its name, so the bytes tell which
      // library answered. Animations 40 and 41 are in all three, so stop messages need the library
      // number to tell them apart.
      s.Add(kBmap, static_cast<std::uint16_t>(n), "lib" + std::to_string(n));
      s.Add(kAnim, 40, "a").Add(kAnim, 41, "b");
      PutLibrary(n, s);
    }
  }
  // Takes at most two arguments, the size of the message buffer. The result starts at -99, so a
  // handler that sets no answer is noticed.
  MsgWord Request(std::int32_t id, std::vector<MsgWord> args) {
    MessageBuf<2> m(id);
    m.count = static_cast<std::int32_t>(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) m.args[i] = args[i];
    MsgWord result = -99;
    EXPECT_TRUE(requests_.HandleMessage(&m, &result));
    return result;
  }
  MsgWord ScriptFinished() { return Request(MSG_SCRIPT_FINISHED, {}); }

  // Destroyed before the fixture base closes the libraries, so that closing happens with no
  // request handler left.
  CLibraryRequests requests_{doc_};
};

TEST_F(RequestsTest, OpenAtOnceOrQueued) {
  EXPECT_EQ(Request(MSG_LIBRARY_OPEN, {2, 3}), 1);  // mode below 5: now
  EXPECT_TRUE(doc_.IsOpen(2));
  EXPECT_EQ(Request(MSG_LIBRARY_OPEN, {3, 5}), 3);  // queued
  EXPECT_FALSE(doc_.IsOpen(3));
  EXPECT_EQ(requests_.Pending(), 1u);
  ScriptFinished();
  EXPECT_TRUE(doc_.IsOpen(3));
  EXPECT_EQ(requests_.Pending(), 0u);
  EXPECT_TRUE(Sent(MSG_LIBRARY_ERROR).empty());
}

TEST_F(RequestsTest, ErrorsNameTheCauseAndTheDisc) {
  settings_.Set("Libs", "7", "C:\\LIBS\\MISSING.DAT");
  settings_.Set("Disks", "7", "2");
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  EXPECT_EQ(Request(MSG_LIBRARY_OPEN, {1, 5}), 0);  // already open
  EXPECT_EQ(Request(MSG_LIBRARY_OPEN, {9, 2}), 0);  // no path
  EXPECT_EQ(Request(MSG_LIBRARY_OPEN, {7, 2}), 0);  // no file: disc from Disks
  settings_.Remove("Disks", "7");
  EXPECT_EQ(Request(MSG_LIBRARY_SWITCH, {1, 7}), 0);  // disc 1 by default
  // The first word is the cause: 1 already open, 2 no path, 3 file missing. The second is the disc
  // to ask for, 0 where no disc would help.
  EXPECT_EQ(Sent(MSG_LIBRARY_ERROR), (std::vector<std::vector<MsgWord>>{{1, 0}, {2, 0}, {3, 2}, {3, 1}}));
  EXPECT_EQ(requests_.Pending(), 0u);
}

TEST_F(RequestsTest, QueuedRequestsRunInOrderAtTheEndOfTheScript) {
  int after_close = 0;
  requests_.SetAfterClose([&] { ++after_close; });
  ASSERT_EQ(doc_.OpenLibrary(2, 5), 2);
  EXPECT_EQ(Request(MSG_LIBRARY_OPEN, {1, 5}), 1);
  EXPECT_EQ(Request(MSG_LIBRARY_CLOSE, {1}), 0);
  EXPECT_EQ(Request(MSG_LIBRARY_OPEN, {1, 5}), 1);  // not open yet when asked
  EXPECT_EQ(Request(MSG_LIBRARY_SWITCH, {2, 3}), 3);
  EXPECT_EQ(Request(MSG_LIBRARY_CLOSE, {9}), 0);  // never open: nothing happens
  // The switch counts twice, as a close and an open: 1 + 1 + 1 + 2 + 1 = 6.
  EXPECT_EQ(requests_.Pending(), 6u);
  // Drops the messages from opening library 2 above, so that the lists below hold only what the
  // queue caused.
  bus_.ClearLog();
  ScriptFinished();
  EXPECT_TRUE(doc_.IsOpen(1));
  EXPECT_FALSE(doc_.IsOpen(2));
  EXPECT_TRUE(doc_.IsOpen(3));
  EXPECT_EQ(Sent(MSG_LIBRARY_CLOSED), (std::vector<std::vector<MsgWord>>{{1}, {2}}));
  // Called for the closes of 1 and 2 but not for 9, which was never open.
  EXPECT_EQ(after_close, 2);
  EXPECT_EQ(Sent(MSG_LIBRARY_DATA_READY), (std::vector<std::vector<MsgWord>>{{1}, {1}, {3}}));
  // The animations of a closing library are stopped first; scripts start
  // them with the library number in the high half.
  EXPECT_EQ(Sent(MSG_ANIM_STOP),
            (std::vector<std::vector<MsgWord>>{
                {(1 << 16) | 40}, {(1 << 16) | 41}, {(2 << 16) | 40}, {(2 << 16) | 41}}));
}

TEST_F(RequestsTest, AFullQueueRefusesInsteadOfOverwriting) {
  for (std::size_t i = 0; i < CLibraryRequests::kCapacity; ++i)
    EXPECT_EQ(Request(MSG_LIBRARY_CLOSE, {50}), 0);
  // An accepted close answers 0 just as a refused one does, so the pending count and the error
  // messages are what tell them apart.
  EXPECT_EQ(requests_.Pending(), CLibraryRequests::kCapacity);
  EXPECT_TRUE(Sent(MSG_LIBRARY_ERROR).empty());
  EXPECT_EQ(Request(MSG_LIBRARY_OPEN, {2, 5}), 0);
  EXPECT_EQ(Request(MSG_LIBRARY_CLOSE, {51}), 0);
  EXPECT_EQ(requests_.Pending(), CLibraryRequests::kCapacity);
  EXPECT_EQ(Sent(MSG_LIBRARY_ERROR),
            (std::vector<std::vector<MsgWord>>{{CLibraryRequests::kErrorQueueFull, 0},
                                               {CLibraryRequests::kErrorQueueFull, 0}}));
  ScriptFinished();
  EXPECT_EQ(requests_.Pending(), 0u);
  // The refused open was dropped, not kept for later.
  EXPECT_FALSE(doc_.IsOpen(2));
  // A switch needs two places.
  for (std::size_t i = 0; i + 1 < CLibraryRequests::kCapacity; ++i) Request(MSG_LIBRARY_CLOSE, {50});
  // One place is free. The switch is refused whole, since queuing its close alone would lose
  // library 1 without opening 2.
  EXPECT_EQ(Request(MSG_LIBRARY_SWITCH, {1, 2}), 0);
  EXPECT_EQ(requests_.Pending(), CLibraryRequests::kCapacity - 1);
}

TEST_F(RequestsTest, FilesCloseAndReopen) {
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  ASSERT_EQ(doc_.OpenLibrary(2, 5), 2);
  // The first argument is the library, 0 standing for all open ones; the second is 0 to close the
  // files and 1 to open them. The libraries themselves stay open throughout.
  Request(MSG_LIBRARY_FILES_OPEN, {0, 0});
  EXPECT_FALSE(doc_.Library(1)->FilesOpen());
  EXPECT_FALSE(doc_.Library(2)->FilesOpen());
  Request(MSG_LIBRARY_FILES_OPEN, {2, 1});
  EXPECT_FALSE(doc_.Library(1)->FilesOpen());
  EXPECT_TRUE(doc_.Library(2)->FilesOpen());
  EXPECT_EQ(Bytes(doc_.GetResource(2, kBmap), 4), "lib2");
  doc_.ReleaseResource(2, kBmap);
}

TEST_F(RequestsTest, OtherMessagesAreNotLibraryRequests) {
  MessageBuf<0> m(MSG_RESOURCE_FIND);
  MsgWord r = 5;
  EXPECT_FALSE(requests_.HandleMessage(&m, &r));
  // The result must stay untouched when the message is not handled, so an answer already there is
  // not lost.
  EXPECT_EQ(r, 5);
}

}  // namespace
}  // namespace datalib_test
