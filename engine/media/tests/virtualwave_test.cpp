// The virtual wave driver's client: buffers a client writes to the device
// "QX Virtual Wave Out" reach the display window, wait in the queue, are read
// by the nameless sound and go back to the client at the pace at which they
// play; pauses, positions, failures and bad buffers; a compiled program's
// virtual sound heard on the speakers.
#include "engine/media/virtualwave.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/vgawin.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/system.h"
#include "engine/foundation/tests/support.h"
#include "engine/media/sound.h"
#include "engine/media/soundplayer.h"
#include "engine/media/wavemix.h"
#include "engine/media/waveout.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/sysobject.h"
#include "engine/runtime/tests/test_values.h"
#include "engine/runtime/tests/values_support.h"
#include "platform/le_bytes.h"
#include "platform/virtual_wave.h"
#include "platform/wave_out.h"
#include "platform/window.h"
#include "testkit/fake_wave_out.h"

namespace enginetest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The display window would keep the main loop going.
std::uint8_t Quit(ExecutionContext*) {
  System_RequestQuit();
  return 0;
}

constexpr RegRow kTestRows[] = {{RegKind::kNative, "Test_Keep", 1}, {RegKind::kNative, "Test_Quit", 1}};
const RegGroup kGroups[] = {{"sound", Registration_Sound()}, {"virtual test", kTestRows}};
const std::map<std::string, std::string> kParents = {
    {"Sound", "ThingValue"},  {"SoundSegment", "ThingValue"}, {"SoundPlayer", "Player"},
    {"SoundMixer", "Player"}, {"Tune", "ThingValue"},         {"TunePlayer", "Player"},
};

// 16-bit samples of a pattern as bytes.
std::vector<std::uint8_t> Tone(std::uint32_t bytes, int base) {
  // Steps of 37 that repeat every 50 samples, from base to base + 1813, so buffers with different
  // bases can be told apart. The loop condition leaves a last odd byte 0 instead of writing past
  // the end.
  std::vector<std::uint8_t> out(bytes);
  for (std::uint32_t i = 0; i + 1 < bytes; i += 2)
    le::Put16(&out[i], std::uint16_t(base + int(i / 2 % 50) * 37));
  return out;
}

// A client of the virtual device: buffers it wrote and whether each came
// back.
class Client {
 public:
  // 22050 Hz, one channel and 16 bits make 44100 bytes a second; the tests count on 4410 bytes
  // lasting 100 ms.
  explicit Client(int device) { result_ = plat::WaveOutOpen(&h_, device, {22050, 1, 16}); }
  ~Client() {
    if (!h_) return;
    // The order is the wave API's: the reset hands every buffer back, only then can the headers be
    // unprepared, and the device closes only with no buffer outstanding.
    plat::WaveOutReset(h_);
    for (auto& hdr : headers_) plat::WaveOutUnprepareHeader(h_, &hdr);
    plat::WaveOutClose(h_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int openResult() const { return result_; }
  plat::WaveOut* handle() { return h_; }
  int write(std::vector<std::uint8_t> bytes) {
    data_.push_back(std::move(bytes));
    headers_.push_back({data_.back().data(), std::uint32_t(data_.back().size()), 0});
    plat::WaveOutPrepareHeader(h_, &headers_.back());
    return plat::WaveOutWrite(h_, &headers_.back());
  }
  bool done(std::size_t k) const { return (headers_[k].flags & plat::WHDR_DONE) != 0; }
  std::size_t count() const { return headers_.size(); }

 private:
  plat::WaveOut* h_ = nullptr;
  int result_ = -1;
  // Deques, not vectors: the driver holds on to the addresses of headers and samples until it
  // hands them back, and push_back on a deque does not move the elements already there.
  std::deque<std::vector<std::uint8_t>> data_;
  std::deque<plat::WaveHdr> headers_;
};

// Runs the virtual driver, the display window and the reader in one process on a fake clock. A
// client's write turns into a window message, pump puts the buffer in the queue, and a read takes
// its samples and hands back the buffers whose time is up. Tests therefore read again after moving
// the clock.
class VirtualWaveTest : public ValuesRunTest {
 protected:
  VirtualWaveTest() : ValuesRunTest(kGroups, kParents) {}
  void SetUp() override {
    ValuesRunTest::SetUp();
    VgaWin_resetForTesting();
    VirtualWave_resetForTesting();
    plat::ResetVirtualDriver();
    // Some tests call TearDown and SetUp themselves between cases, so members must be reset here;
    // their initializers run only once per fixture.
    virtual_ = -1;
    fake_ = std::make_unique<testkit::FakeWaveOut>();
    speakers_ = fake_->AddDevice("Speakers");
    System_setUsableMemory(std::int64_t{64} << 20);
    WaveOut_resetForTesting();
    window_.SetDesktop(640, 480);
    VgaWin_SetInstance(&window_);
    VgaWin_CurrentModeQuery();
    Media_registerNatives();
    Natives_add("Test_Keep", &KeepTop);
    Natives_add("Test_Quit", &Quit);
  }
  void TearDown() override {
    // The held reader goes first, while the virtual driver that knows its window still has its
    // state; the fake devices go last, after the engine's resets.
    held_.reset();
    ResetTestValues();
    WaveOut_resetForTesting();
    SoundScheduler_resetForTesting();
    VirtualWave_resetForTesting();
    VgaWin_resetForTesting();
    plat::ResetVirtualDriver();
    ValuesRunTest::TearDown();
    fake_.reset();
  }

 public:
  // Public, with the members around it, because the lambdas of the opening test reach them through
  // a VirtualWaveTest&, and a derived test class may not use protected members that way.
  int addVirtualDevice() { return virtual_ = fake_->AddVirtualDevice(); }
  // Hands every waiting window message to the window procedure.
  void pump() {
    plat::WinMessage m;
    while (window_.PeekMessage(&m)) VgaWin_WindowProc(m.message, m.w_param, m.l_param);
  }
  plat::FakeClock& clock() { return fake_->Clock(); }
  // A reader opened with the virtual device present and virtual sound wanted.
  std::unique_ptr<SndFileReadVirtual> openReader() {
    if (virtual_ < 0) addVirtualDevice();
    VirtualWave_setWanted(true);
    auto r = std::make_unique<SndFileReadVirtual>();
    EXPECT_EQ(r->open(nullptr), 0);
    return r;
  }
  std::unique_ptr<SndFileReadVirtual> held_;

 protected:
  std::uint32_t read(SndFileReadVirtual& r, std::vector<std::uint8_t>& out, std::uint32_t bytes) {
    // Filled with 0xEE so that bytes the reader leaves untouched are not taken for silence, which
    // is 0. n goes in as the room and comes out as the bytes read.
    out.assign(bytes, 0xEE);
    std::uint32_t n = bytes;
    EXPECT_EQ(r.read(out.data(), n), kSndOk);
    out.resize(n);
    return n;
  }

  plat::HeadlessWindow window_;
  std::unique_ptr<testkit::FakeWaveOut> fake_;
  int speakers_ = -1;
  int virtual_ = -1;
};

TEST_F(VirtualWaveTest, BuffersGoBackAtThePaceTheyPlayOnceRead) {
  // At 44.1 bytes a millisecond, 4410 bytes last 100 ms. Times add up from buffer to buffer: 2206
  // bytes more last 50 ms and come back at 150. The fraction is dropped for each buffer, so two of
  // 1000 bytes (22.67 ms) return at 22 and 44, not 45.
  struct Case {
    const char* name;
    std::vector<std::uint32_t> lengths;
    // The delay lengthens each buffer: 100 + 50 = 150 for the first, and 150 more for the second
    // makes 300.
    const char* delay;  // BufferDelay, "" for none
    // Slow reading holds a buffer back: 4410 bytes in chunks of 441 take ten reads, at 0, 20 and
    // so on to 180 ms, and it returns with the last one although 100 ms are long over.
    std::uint32_t chunk;
    int period;                // ms between reads
    std::vector<int> returns;  // ms after the first buffer arrived
  } const cases[] = {
      {"read at once", {4410}, "", 65536, 1, {100}},
      {"read slowly", {4410}, "", 441, 20, {180}},
      {"one after the other", {4410, 2206}, "", 65536, 1, {100, 150}},
      {"each later by the delay", {4410, 4410}, "50", 65536, 1, {150, 300}},
      {"whole milliseconds", {1000, 1000}, "", 65536, 1, {22, 44}},
      {"an empty buffer", {0, 4410}, "", 65536, 1, {0, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest has already set up the first case. Later ones rebuild the fixture so that clock, queue
    // and settings start fresh; the reader and client of the case before are gone by then, being
    // local to the loop body.
    if (&c != cases) {
      TearDown();
      SetUp();
    }
    if (*c.delay) Settings()["BufferDelay"] = c.delay;
    auto reader = openReader();
    Client client(virtual_);
    ASSERT_EQ(client.openResult(), plat::MMSYSERR_NOERROR);
    std::vector<std::uint8_t> expected;
    for (std::size_t k = 0; k < c.lengths.size(); ++k) {
      const auto tone = Tone(c.lengths[k], int(k) * 1000);
      expected.insert(expected.end(), tone.begin(), tone.end());
      ASSERT_EQ(client.write(tone), plat::MMSYSERR_NOERROR);
    }
    // The writes only leave messages for the window; the buffers enter the sound queue here, at
    // time 0, as the clock has not moved.
    pump();
    std::vector<int> returned(c.lengths.size(), -1);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> chunk;
    for (int t = 0; t <= 400; ++t) {
      if (t % c.period == 0) {
        read(*reader, chunk, c.chunk);
        got.insert(got.end(), chunk.begin(), chunk.end());
      }
      for (std::size_t k = 0; k < returned.size(); ++k)
        if (returned[k] < 0 && client.done(k)) returned[k] = t;
      clock().Advance(1);
    }
    EXPECT_EQ(returned, c.returns);
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(VirtualWave_position(), expected.size());
  }
}

TEST_F(VirtualWaveTest, PausedReadsGiveSilenceForTheTimePausedOnly) {
  struct Read {
    int at;  // ms after the pause
    // Silence is 44.1 bytes for each millisecond paused, cut to whole samples, less what was
    // already given, and at most the request. After 1 ms that is 44; again at 1 ms, 0; at 2 ms, 88
    // - 44 = 44. For 100000 ms the product 100000 * 44100 no longer fits in 32 bits.
    std::uint32_t request, silence;
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
  } const cases[] = {
      {"half a second", {{500, 65536, 22050}}},
      {"past 32 bits", {{100000, 1000000, 1000000}}},
      {"whole samples", {{1, 100, 44}, {1, 100, 0}, {2, 100, 44}}},
      {"nothing yet", {{0, 100, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) {
      TearDown();
      SetUp();
    }
    auto reader = openReader();
    Client client(virtual_);
    ASSERT_EQ(client.write(Tone(4410, 7)), plat::MMSYSERR_NOERROR);
    ASSERT_EQ(plat::WaveOutPause(client.handle()), plat::MMSYSERR_NOERROR);
    pump();
    EXPECT_TRUE(VirtualWave_paused());
    const std::uint32_t start = clock().Millis();
    std::vector<std::uint8_t> got;
    for (const Read& r : c.reads) {
      clock().Set(start + std::uint32_t(r.at));
      EXPECT_EQ(read(*reader, got, r.request), r.silence);
      EXPECT_EQ(std::count(got.begin(), got.end(), 0), std::ptrdiff_t(r.silence));
    }
    // the queued buffer waits for the end of the pause
    EXPECT_FALSE(client.done(0));
    ASSERT_EQ(plat::WaveOutRestart(client.handle()), plat::MMSYSERR_NOERROR);
    pump();
    EXPECT_EQ(read(*reader, got, 65536), 4410u);
    EXPECT_TRUE(got == Tone(4410, 7));
  }
}

TEST_F(VirtualWaveTest, TheTwentyFirstBufferComesBackAtOnceAndTheRestPlayInOrder) {
  auto reader = openReader();
  Client client(virtual_);
  std::vector<std::uint8_t> expected;
  for (int k = 0; k < 21; ++k) {
    const auto tone = Tone(100, k * 500);
    // The queue holds 20 buffers, so the one with index 20 gets no place and its samples are not
    // heard.
    if (k < 20) expected.insert(expected.end(), tone.begin(), tone.end());
    ASSERT_EQ(client.write(tone), plat::MMSYSERR_NOERROR);
  }
  pump();
  for (int k = 0; k < 21; ++k) EXPECT_EQ(client.done(std::size_t(k)), k == 20) << k;
  std::vector<std::uint8_t> got;
  EXPECT_EQ(read(*reader, got, 65536), 2000u);
  EXPECT_TRUE(got == expected);
  // handed back one by one as they play: 100 bytes are 2 ms each
  clock().Advance(40);
  // The length of 2.27 ms is cut to 2, so 20 buffers take 40 ms. This read finds no samples left
  // but still hands back what is due.
  read(*reader, got, 65536);
  for (int k = 0; k < 20; ++k) EXPECT_TRUE(client.done(std::size_t(k))) << k;
  EXPECT_EQ(plat::WowOutstandingFixes(), 0);
}

TEST_F(VirtualWaveTest, ForgettingHandsBackEveryQueuedBufferAtOnce) {
  auto reader = openReader();
  Client client(virtual_);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(client.write(Tone(4410, k)), plat::MMSYSERR_NOERROR);
  pump();
  std::vector<std::uint8_t> got;
  // 6000 = 4410 + 1590: the first buffer is read to its end but not yet played, the second is
  // partly read and the other three are untouched.
  EXPECT_EQ(read(*reader, got, 6000), 6000u);  // one and a bit read
  // the driver's forget message, as a reset of the client posts it
  EXPECT_EQ(VgaWin_WindowProc(plat::kZulOutQueueBuf, 0, 0), 1);
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(client.done(std::size_t(k))) << k;
  EXPECT_EQ(ZulOut_queue().playIndex(), 0);
  EXPECT_EQ(ZulOut_queue().queueIndex(), 0);
  EXPECT_EQ(ZulOut_queue().releaseIndex(), 0);
  EXPECT_EQ(read(*reader, got, 6000), 0u);
  EXPECT_EQ(plat::WowOutstandingFixes(), 0);
  // the next buffer starts the timing afresh
  clock().Advance(1000);
  ASSERT_EQ(client.write(Tone(4410, 9)), plat::MMSYSERR_NOERROR);
  pump();
  EXPECT_EQ(read(*reader, got, 65536), 4410u);
  // The idle second does not count: the 100 ms run from the arrival of this buffer, so after 99 ms
  // it is still out and after one more it is back. Its index is 5, after the five forgotten ones.
  clock().Advance(99);
  read(*reader, got, 65536);
  EXPECT_FALSE(client.done(5));
  clock().Advance(1);
  read(*reader, got, 65536);
  EXPECT_TRUE(client.done(5));
}

TEST_F(VirtualWaveTest, MessagesRoundTripThroughTheDriverAndTheWindow) {
  Settings()["VirtualSoundLog"] = "yes";
  auto reader = openReader();
  // 2149 registered the display window
  EXPECT_NE(plat::VirtualDriverWindow(), 0);
  EXPECT_EQ(plat::VirtualDriverWindow(), Wow_handle16(&window_, plat::kWowTypeWindow));
  EXPECT_EQ(plat::OpenDriverCount(), 0);
  Client client(virtual_);
  ASSERT_EQ(client.write(Tone(4410, 3)), plat::MMSYSERR_NOERROR);
  pump();
  std::uint64_t position = 99;
  // 1227, sent: what was delivered so far
  ASSERT_EQ(plat::WaveOutGetPosition(client.handle(), &position), plat::MMSYSERR_NOERROR);
  // The position counts bytes read by the sound, not bytes written by the client: 4410 are
  // waiting, and it is still 0.
  EXPECT_EQ(position, 0u);
  std::vector<std::uint8_t> got;
  read(*reader, got, 1000);
  ASSERT_EQ(plat::WaveOutGetPosition(client.handle(), &position), plat::MMSYSERR_NOERROR);
  EXPECT_EQ(position, 1000u);
  // 2150: the hand-back marks the client's buffer done
  read(*reader, got, 65536);
  clock().Advance(100);
  read(*reader, got, 65536);
  EXPECT_TRUE(client.done(0));
  // closing the reader unregisters the window
  reader.reset();
  EXPECT_EQ(plat::VirtualDriverWindow(), 0);
  EXPECT_FALSE(VirtualWave_enabled());
  EXPECT_EQ(plat::OpenDriverCount(), 0);
  // Taken only after the reader is gone, so that the destructor's line is in it. The lines are
  // searched one by one; their order is not checked.
  const std::string log = Log();
  for (const char* line : {
           "ZUL: SndFileReadVirtual constructor\n",
           "ZUL: SndFileReadVirtual::open()\n",
           "ZUL: Entering ZulOut_Enable...\n",
           "ZUL: ZulOut_QueueBuf -- BufSize: 4410\n",
           "ZUL: ZulOutGetPos -- returns: 1000\n",
           "ZUL: SndFileReadVirtual::read() -- size requested: 1000\n",
           "ZUL: SndFileReadVirtual::read() -- size read     : 1000\n",
           "ZUL: ZulOut_Callback -- msg: 957, param: ",
           "ZUL:  -- Total Output bytes: 4410 (0 paused)\n",
           "ZUL: SndFileReadVirtual destructor\n",
       })
    EXPECT_THAT(log, HasSubstr(line));
}

TEST_F(VirtualWaveTest, OpeningFailsWithoutDriverDeviceLibraryOrWish) {
  // Each arrange leaves one condition unmet and provides those checked before it, so the code and
  // the trace can be put down to that one.
  struct Case {
    const char* name;
    std::function<void(VirtualWaveTest&)> arrange;
    int result;
    const char* trace;  // "" for none
  } const cases[] = {
      {"not wanted", [](VirtualWaveTest& t) { t.addVirtualDevice(); }, kWaveOpenFailed, ""},
      {"no device", [](VirtualWaveTest&) { VirtualWave_setWanted(true); }, kWaveOpenFailed,
       "ZUL: Virtual driver is not installed! : QX Virtual Wave Out\n"},
      {"driver does not open",
       [](VirtualWaveTest& t) {
         t.addVirtualDevice();
         VirtualWave_setWanted(true);
         plat::SetVirtualDriverOpenable(false);
       },
       kWaveOpenFailed, "ZUL: Failed to open virtual driver: qxvsnd.drv\n"},
      {"no 16-bit support",
       [](VirtualWaveTest& t) {
         t.addVirtualDevice();
         VirtualWave_setWanted(true);
         plat::SetWowLibraryAvailable(false);
       },
       kWaveOpenFailed, "ZUL: No 16-bit window handle: wow32.dll\n"},
      {"no window handle entry point",
       [](VirtualWaveTest& t) {
         t.addVirtualDevice();
         VirtualWave_setWanted(true);
         plat::SetWowMissingEntryPoint("WOWHandle16");
       },
       kWaveOpenFailed, "ZUL: No 16-bit window handle: wow32.dll\n"},
      {"another reader open", [](VirtualWaveTest& t) { t.held_ = t.openReader(); }, kWaveBusy, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) {
      TearDown();
      SetUp();
    }
    Settings()["VirtualSoundLog"] = "Yes";
    c.arrange(*this);
    {
      // The inner block destroys the reader before the checks below. In the busy case this also
      // shows that a reader that failed to open leaves the window of the one in held_ registered.
      SndFileReadVirtual reader;
      EXPECT_EQ(reader.open(nullptr), c.result);
    }
    if (*c.trace) {
      EXPECT_THAT(Log(), HasSubstr(c.trace));
    }
    EXPECT_EQ(plat::VirtualDriverWindow() != 0, c.result == kWaveBusy);
  }
}

TEST_F(VirtualWaveTest, BadBuffersAreNeverReadAndShortOnesGoBackAtOnce) {
  auto reader = openReader();
  const auto queued = [] { return ZulOut_queue().queueIndex(); };
  // no block at the address, a header block too small, no samples there
  EXPECT_EQ(VgaWin_WindowProc(plat::kZulOutQueueBuf, 0, 0x7FFF0000), 1);
  EXPECT_EQ(VgaWin_WindowProc(plat::kZulOutQueueBuf, 0, -1), 1);
  const std::uint32_t small = plat::WowGlobalAllocLock16(0, 16, nullptr);
  EXPECT_EQ(VgaWin_WindowProc(plat::kZulOutQueueBuf, 0, small), 1);
  EXPECT_EQ(queued(), 0);

  // a header claiming more samples than its data block holds
  const std::uint32_t header = plat::WowGlobalAllocLock16(0, plat::kWaveHdr16Bytes, nullptr);
  const std::uint32_t data = plat::WowGlobalAllocLock16(0, 100, nullptr);
  auto* h = static_cast<std::uint8_t*>(plat::WowGetVdmPointerFix(header, plat::kWaveHdr16Bytes, 1));
  le::Put32(h + plat::kWaveHdr16Data, data);
  le::Put32(h + plat::kWaveHdr16Length, 5000);
  plat::WowGetVdmPointerUnfix(header);
  EXPECT_EQ(VgaWin_WindowProc(plat::kZulOutQueueBuf, 0, header), 1);
  EXPECT_EQ(queued(), 0);
  // Here the header itself is valid, so it is marked done and its owner gets it back; in the three
  // calls above there was no usable header to mark.
  EXPECT_EQ(le::U32(h + plat::kWaveHdr16Flags) & plat::WHDR_DONE, plat::WHDR_DONE);
  // and one whose data address is in the middle of its block, past its end
  le::Put32(h + plat::kWaveHdr16Data, data + 90);
  // 90 + 20 = 110 bytes in a block of 100: the length alone would fit, so the check must count
  // from the offset inside the block.
  le::Put32(h + plat::kWaveHdr16Length, 20);
  EXPECT_EQ(VgaWin_WindowProc(plat::kZulOutQueueBuf, 0, header), 1);
  EXPECT_EQ(queued(), 0);

  // a client that takes its buffers back before they were read
  Client client(virtual_);
  ASSERT_EQ(client.write(Tone(4410, 1)), plat::MMSYSERR_NOERROR);
  ASSERT_EQ(client.write(Tone(4410, 2)), plat::MMSYSERR_NOERROR);
  pump();
  EXPECT_EQ(queued(), 2);
  plat::WaveOutReset(client.handle());
  EXPECT_TRUE(client.done(0) && client.done(1));
  std::vector<std::uint8_t> got;
  // The queue still has two entries, but the reset took their samples away, so the reader must
  // find that out when it reads and give nothing.
  EXPECT_EQ(read(*reader, got, 65536), 0u);  // the samples are gone
  pump();                                    // the forget message
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(plat::WowOutstandingFixes(), 0);
  // blocks left: the test's three
  EXPECT_EQ(plat::WowBlockCount(), 3);
}

// A script's virtual sound plays what a client writes to the device.
TEST_F(VirtualWaveTest, AProgramsVirtualSoundIsHeardOnTheSpeakers) {
  addVirtualDevice();
  testkit::Script s(program_);
  // Test_Keep leaves the value on the stack, so the next command can still use it, and Kept()
  // holds four in this order: installed, not installed, the sound, its player.
  s.Cmd("Sound_virtualInstalled").Cmd("Test_Keep");
  s.Cmd("Sound_virtualNotInstalled").Cmd("Test_Keep");
  s.Cmd("Sound_enableVirtual")
      .Cmd("Sound_newVirtual")
      .Cmd("Test_Keep")
      .Cmd("SoundPlayer_new")
      .Cmd("Test_Keep");
  s.Cmd("Players_Start").Cmd("Test_Quit");
  ASSERT_EQ(runToError(s), "");
  ASSERT_EQ(Kept().size(), 4u);
  EXPECT_TRUE(dynamic_cast<ConditionValue*>(Kept()[0])->truth());
  EXPECT_FALSE(dynamic_cast<ConditionValue*>(Kept()[1])->truth());
  auto* sound = dynamic_cast<Sound*>(Kept()[2]);
  ASSERT_NE(sound, nullptr);
  EXPECT_TRUE(sound->isVirtual());
  EXPECT_EQ(sound->stateValueMode(3, SoundIds_virtual()), 1);
  ActiveSound* active = sound->existingActiveSound();
  ASSERT_NE(active, nullptr);
  // The program has quit, but its sound plays on; from here the test feeds it and drives it with
  // WaveOut_Poll.
  EXPECT_EQ(active->status(), 1);
  EXPECT_TRUE(VirtualWave_enabled());

  Client client(virtual_);
  std::vector<std::int16_t> samples;
  for (int k = 0; k < 4; ++k) {
    const auto tone = Tone(4410, 2000 * k - 3000);
    for (std::size_t i = 0; i < tone.size(); i += 2) samples.push_back(le::S16(&tone[i]));
    ASSERT_EQ(client.write(tone), plat::MMSYSERR_NOERROR);
  }
  pump();
  std::vector<int> returned(4, -1);
  for (int t = 0; t < 1000; t += 10) {
    fake_->Clock().Advance(10);
    WaveOut_Poll();
    for (std::size_t k = 0; k < 4; ++k)
      if (returned[k] < 0 && client.done(k)) returned[k] = t + 10;
  }
  // the client's samples, as the engine mixes one sound at full volume
  std::vector<std::int16_t> expected(samples.size(), 0);
  WaveMix_add16(expected.data(), samples.data(), int(samples.size()), false, 100, 0);
  const auto played = testkit::Samples16(fake_->Played(speakers_));
  // There may be other output before and after the expected samples, but they must appear in one
  // run, which also proves that there is no gap between the buffers.
  EXPECT_NE(std::search(played.begin(), played.end(), expected.begin(), expected.end()), played.end());
  // back in order, a tenth of a second apart
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_GE(returned[k], 100 * int(k + 1)) << k;
    // The 30 ms of slack are three polls of 10 ms; a return before the buffer's own time is not
    // accepted.
    EXPECT_LE(returned[k], 100 * int(k + 1) + 30) << k;
  }

  // a script that no longer wants virtual sound cannot start one
  sound->existingActiveSound()->stop(false);
  VirtualWave_setWanted(false);
  RefPtr<Sound> again(new Sound(""));
  EXPECT_EQ(again->activeSound()->play(false), kWaveOpenFailed);
}

TEST_F(VirtualWaveTest, DisablingThenPlayingAVirtualSoundIsAScriptError) {
  addVirtualDevice();
  testkit::Script s(program_);
  // Disabling does not hinder Sound_newVirtual, so Kept() gets its one sound; the failure comes
  // only when the player starts.
  s.Cmd("Sound_enableVirtual").Cmd("Sound_disableVirtual").Cmd("Sound_newVirtual").Cmd("Test_Keep");
  s.Cmd("SoundPlayer_new").Cmd("Players_Start").Cmd("Test_Quit");
  const std::string error = runToError(s);
  // the failed run leaves its player behind: let go of what it played
  ASSERT_EQ(Kept().size(), 1u);
  static_cast<Sound*>(Kept()[0])->dropActiveSound();
  EXPECT_THAT(error, HasSubstr("Sound driver error (see zul.log) playing"));
  EXPECT_THAT(Log(), HasSubstr("Internal Sound Driver error #"));
}

}  // namespace
}  // namespace enginetest
