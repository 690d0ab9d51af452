// The animation engine on a fake bus with scores made by the writer, the stub
// sprite engine and the stub sound plug-in; the sound stocks are served by
// the real resource service from a written library.
#include "player/animation_engine.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/library_section_interface.h"
#include "common/msgids.h"
#include "platform/winpath.h"
#include "player/datalib/play_doc.h"
#include "testkit/doc_bus.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_settings.h"
#include "testkit/player_resources.h"
#include "testkit/player_stubs.h"
#include "testkit/tempdir.h"
#include "testkit/trace_capture.h"

namespace {

using testkit::AnimStream;
using testkit::AnimTrack;
constexpr std::uint32_t kAnim = FourCC("ANIM");
constexpr std::int32_t kCue = 1, kSound = 2, kNested = 3, kSprite = 4;

// Counts the releases, which the fake bus alone does not show past zero.
class CountingBus : public testkit::FakeBus {
 public:
  void ReleaseResource(std::uint32_t id, std::uint32_t type) override {
    ++releases[{id, type}];
    FakeBus::ReleaseResource(id, type);
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> releases;
};

class AnimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sprites_.Init(&bus_);
    sound_.Init(&bus_);
    bus_.SetAnswer(MSG_SYSTEM_INFO, [](MessageRecord* m, MsgWord* r) {
      if (m->IntArg(0) == 8) *m->PtrArg<std::int32_t>(1) = 10, *r = 1;
    });
    ASSERT_TRUE(engine_.Init(&bus_));
  }
  void TearDown() override {
    engine_.DeInit();
    sound_.DeInit();
    sprites_.DeInit();
  }
  template <class... W>
  MsgWord Send(std::int32_t id, W... words) {
    MessageBuf<sizeof...(W)> m(id, static_cast<MsgWord>(words)...);
    return bus_.Send(&m);
  }
  void Put(std::uint32_t id, const std::vector<AnimTrack>& tracks, std::uint32_t steps, const AnimStream& s) {
    bus_.AddResource(id, kAnim, testkit::WriteAnim(tracks, steps, s.Words()));
  }
  MsgWord Start(std::uint32_t id, std::int32_t x = 0, std::int32_t y = 0, std::int32_t z = 0) {
    return Send(MSG_ANIM_START, static_cast<std::int32_t>(id), x, y, z);
  }
  void Advance() { Send(MSG_ANIM_ADVANCE); }
  int Releases(std::uint32_t id) { return bus_.releases[{id, kAnim}]; }
  // The words of the last message of that id, or none.
  std::vector<MsgWord> Last(std::int32_t id) const {
    const auto all = Args(id);
    return all.empty() ? std::vector<MsgWord>{} : all.back();
  }
  std::vector<std::vector<MsgWord>> Args(std::int32_t id) const {
    std::vector<std::vector<MsgWord>> out;
    for (const auto& s : bus_.LogOf(id)) out.push_back(s.args);
    return out;
  }
  std::vector<MsgWord> Removed() const {
    std::vector<MsgWord> out;
    for (const auto& c : sprites_.CallsOf(MSG_SPRITE_REMOVE)) out.push_back(c.args[0]);
    return out;
  }

  CountingBus bus_;
  testkit::StubSprites sprites_;
  testkit::StubSound sound_;
  CAnimationEngine engine_;
};

TEST_F(AnimTest, ThreeStepsShowThreeFramesAndEndAtTheFourth) {
  Put(5, {{kCue, 0, 0}, {kSprite, 2, 0}}, 3,
      AnimStream().Item(100).Sprite(20, -5, 3).Hold(2).Sprite(21).Hold(1));
  ASSERT_EQ(Start(0x00020005, 100, 200, 10), 1);
  // The flag says whether a start value was given: here the high half.
  EXPECT_EQ(Args(MSG_ANIM_STARTED), (std::vector<std::vector<MsgWord>>{{0x00020005, 1}}));
  Advance();
  EXPECT_EQ(Args(100), (std::vector<std::vector<MsgWord>>{{0x00020005, 1}}));
  const auto placed = sprites_.CallsOf(MSG_SPRITE_FROM_BMAP_SCALED);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].args[0], 20);
  EXPECT_EQ(placed[0].args[1], 0x00020005);
  EXPECT_EQ(placed[0].args[2], 12);   // z + level offset
  EXPECT_EQ(placed[0].args[3], 5);    // pivot - dx
  EXPECT_EQ(placed[0].args[4], -3);   // pivot - dy
  EXPECT_EQ(placed[0].args[5], 95);   // x + dx
  EXPECT_EQ(placed[0].args[6], 203);  // y + dy
  EXPECT_EQ(WordToFloat(placed[0].args[7]), 100.0f);
  Advance();  // sprite 21 replaces 20, which goes after the placement
  EXPECT_EQ(Removed(), (std::vector<MsgWord>{20}));
  EXPECT_TRUE(sprites_.Has(21));
  Advance();
  EXPECT_TRUE(Args(MSG_ANIM_ENDED).empty());
  EXPECT_EQ(Args(MSG_ANIM_TICK).size(), 3u);
  Advance();
  EXPECT_EQ(Args(MSG_ANIM_ENDED), (std::vector<std::vector<MsgWord>>{{0x00020005, 1}}));
  EXPECT_TRUE(sprites_.Has(21));  // the last picture stays
  EXPECT_EQ(Removed().size(), 1u);
  EXPECT_EQ(Releases(5), 1);
  EXPECT_TRUE(engine_.Instances().empty());
  EXPECT_EQ(Args(100).size(), 1u);
}

TEST_F(AnimTest, HeldSpriteStaysFiveStepsAndSwappedSpritesStay) {
  Put(5, {{kSprite, 0, 0}}, 8, AnimStream().Sprite(30).Hold(5).Sprite(0));
  ASSERT_EQ(Start(5), 1);
  for (int step = 1; step <= 6; ++step) Advance();
  EXPECT_TRUE(sprites_.Has(30));
  EXPECT_TRUE(Removed().empty());
  Advance();
  EXPECT_EQ(Removed(), (std::vector<MsgWord>{30}));
  Send(MSG_ANIM_STOP, 0);
  Advance();  // a track without sprite removes nothing
  EXPECT_EQ(Removed(), (std::vector<MsgWord>{30}));

  // Reading "no sprite" again never removes sprite 0, which would name every
  // sprite of the animation.
  Put(7, {{kSprite, 0, 0}}, 3, AnimStream().Sprite(0).Sprite(0).Sprite(0));
  ASSERT_EQ(Start(7), 1);
  Advance();
  Advance();
  EXPECT_EQ(Removed(), (std::vector<MsgWord>{30}));

  sprites_.ClearCalls();
  Put(6, {{kSprite, 0, 0}, {kSprite, 0, 0}}, 4, AnimStream().Sprite(20).Sprite(21).Sprite(21).Sprite(20));
  ASSERT_EQ(Start(6), 1);
  Advance();
  Advance();
  for (MsgWord id : Removed()) {
    EXPECT_NE(id, 20);  // swapped sprites stay
    EXPECT_NE(id, 21);
  }
  EXPECT_TRUE(sprites_.Has(20));
  EXPECT_TRUE(sprites_.Has(21));
}

// Stopping releases the score once: a second stop, or starts that replace
// an instance more than once in a frame, release nothing more.
TEST_F(AnimTest, StopsReleaseEachScoreOnce) {
  Put(5, {{kSprite, 0, 0}}, 10, AnimStream().Sprite(30));
  ASSERT_EQ(Start(5), 1);
  EXPECT_EQ(Send(MSG_ANIM_STOP, 5), 1);
  EXPECT_EQ(Send(MSG_ANIM_STOP, 5), 0);
  EXPECT_EQ(Releases(5), 1);
  EXPECT_EQ(Start(5), 1);
  EXPECT_EQ(Start(5), 1);
  EXPECT_EQ(Start(5), 1);
  EXPECT_EQ(Releases(5), 3);
  EXPECT_EQ(bus_.References(5, kAnim), 1);
  Advance();
  EXPECT_EQ(engine_.Instances().size(), 1u);
  engine_.DeInit();
  EXPECT_EQ(Releases(5), 4);
  EXPECT_EQ(bus_.References(5, kAnim), 0);
  ASSERT_TRUE(engine_.Init(&bus_));
}

TEST_F(AnimTest, MatchingOfStopsListsAndQueries) {
  Put(5, {}, 10, AnimStream());
  Put(6, {}, 10, AnimStream());
  ASSERT_EQ(Start(0x00030005), 1);
  ASSERT_EQ(Start(0x00030006), 1);
  ASSERT_EQ(Start(0x00040005), 1);
  EXPECT_EQ(Start(7), 0);           // missing
  EXPECT_EQ(Start(0x00090000), 1);  // resource 0: nothing to do

  std::int32_t buffer[3] = {-1, -1, -1};
  EXPECT_EQ(Send(MSG_ANIM_LIST, PtrWord(buffer), 2, 1), 3);
  EXPECT_EQ(buffer[0], 0x00030006);
  EXPECT_EQ(buffer[1], 0x00040005);
  EXPECT_EQ(buffer[2], -1);

  std::int32_t v[8];
  std::fill(std::begin(v), std::end(v), -1);
  Send(MSG_ANIM_MOVE_BY, 0x00030005, 4, 5, 6);
  EXPECT_EQ(Send(MSG_ANIM_QUERY, 0x00030005, PtrWord(&v[0]), PtrWord(&v[1]), PtrWord(&v[2]), PtrWord(&v[3]),
                 PtrWord(&v[4]), PtrWord(&v[5]), PtrWord(&v[6]), PtrWord(&v[7])),
            1);
  EXPECT_EQ(std::vector<std::int32_t>(v, v + 8), (std::vector<std::int32_t>{4, 5, 6, 100, 0, 0, 11, 0}));
  EXPECT_EQ(Send(MSG_ANIM_QUERY, 0x00050005, 0, 0, 0, 0, 0, 0, 0, 0), 0);

  EXPECT_EQ(Send(MSG_ANIM_STOP, 0x00030000), 1);  // both of group 3
  EXPECT_EQ(Send(MSG_ANIM_LIST, 0, 0, 0), 1);
  EXPECT_EQ(Send(MSG_ANIM_STOP, 0), 1);
  EXPECT_EQ(Send(MSG_ANIM_LIST, 0, 0, 0), 0);
}

// Scores whose counts do not fit their bytes or the engine are refused and
// given back; a frame stream that runs out ends its animation at the next
// step as if it had shown all its frames (its last picture stays), and is
// said once.
TEST_F(AnimTest, BadScoresAreRefusedOrStopped) {
  const std::vector<AnimTrack> many(33, AnimTrack{kSprite, 0, 0});
  const std::string ok = testkit::WriteAnim({{kSprite, 0, 0}, {kSprite, 0, 0}}, 2, {});
  const std::vector<std::string> bad = {std::string("\1\0\0"), testkit::WriteAnim(many, 1, {}),
                                        ok.substr(0, ok.size() - 1), testkit::WriteAnim({}, 0xFFFFFFFFu, {})};
  std::uint32_t id = 10;
  for (const std::string& bytes : bad) {
    bus_.AddResource(id, kAnim, bytes);
    EXPECT_EQ(Start(id), 0) << id;
    EXPECT_EQ(bus_.References(id, kAnim), 0) << id;
    ++id;
  }
  EXPECT_TRUE(engine_.Instances().empty());

  // Frame one is complete; frame two has one word of the sprite's offsets.
  Put(5, {{kSprite, 0, 0}}, 5, AnimStream().Sprite(30, 1, 1).Word(31).Word(0));
  testkit::TraceCapture trace(0);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Start(5), 1);
    Advance();
    EXPECT_TRUE(sprites_.Has(30));
    Advance();
    EXPECT_EQ(Releases(5), run);
    EXPECT_EQ(Send(MSG_ANIM_LIST, 0, 0, 0), 1);
    Advance();
    EXPECT_EQ(Releases(5), run + 1);
    EXPECT_TRUE(sprites_.Has(30));
    EXPECT_EQ(Args(MSG_ANIM_ENDED).size(), static_cast<std::size_t>(run + 1));
    EXPECT_EQ(Args(MSG_ANIM_ENDED).back(), (std::vector<MsgWord>{5, 0}));
    EXPECT_TRUE(engine_.Instances().empty());
  }
  EXPECT_EQ(
      trace.Of(0),
      (std::vector<std::string>{"orvax: its frame stream ends before its 5 steps (in ANIM resource 5)"}));
}

TEST_F(AnimTest, ScaleKeepsSignedOffsetsAndMovesReachNestedAnimations) {
  Put(8, {{kSprite, 0, 0}}, 10, AnimStream().Sprite(40, -5, -5).Hold(9));
  Put(5, {{kNested, 0, 0}, {kNested, 0, 0}, {kSprite, 1, 0}}, 10,
      AnimStream().Item(8).Item(0).Sprite(30, -5, 7).Hold(9).Hold(9).Hold(9));
  // Another animation of the same library, started on its own: the track
  // that read 0 names it neither for moves nor for scaling.
  Put(12, {{kSprite, 0, 0}}, 10, AnimStream().Sprite(120).Hold(9));
  ASSERT_EQ(Start(0x0001000C), 1);
  ASSERT_EQ(Start(0x00010005, 10, 20, 30), 1);
  Advance();  // starts 0x00010008 nested
  EXPECT_EQ(Args(MSG_ANIM_STARTED).back(), (std::vector<MsgWord>{0x00010008, 1}));
  Advance();
  ASSERT_TRUE(sprites_.Has(40));

  sprites_.ClearCalls();
  Send(MSG_ANIM_MOVE_BY, 0x00010005, 1, 2, 3);  // the track that read 0 moves nothing
  const auto moves = sprites_.CallsOf(MSG_SPRITE_MOVE);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].args, (std::vector<MsgWord>{40, 0x00010008, 1, 2, 3, 0}));
  EXPECT_EQ(moves[1].args, (std::vector<MsgWord>{30, 0x00010005, 1, 2, 3, 0}));

  sprites_.ClearCalls();
  Send(MSG_ANIM_SET_SCALE, 0x00010005, 50, 100, 100);
  const auto placed = sprites_.CallsOf(MSG_SPRITE_FROM_BMAP_SCALED);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1].args[0], 30);
  EXPECT_EQ(placed[1].args[3], 105);  // pivot - (-5)
  EXPECT_EQ(placed[1].args[5], 11 - 5);
  EXPECT_EQ(placed[1].args[6], 22 + 7);
  EXPECT_EQ(WordToFloat(placed[1].args[7]), 50.0f);
  sprites_.ClearCalls();
  Send(MSG_ANIM_SET_SCALE, 0x00010005, 50, 0, 0);  // unchanged: untouched
  EXPECT_TRUE(sprites_.Calls().empty());
  std::int32_t scale = 0;
  ASSERT_EQ(Send(MSG_ANIM_QUERY, 0x0001000C, 0, 0, 0, PtrWord(&scale), 0, 0, 0, 0), 1);
  EXPECT_EQ(scale, 100);

  // Stopping the parent by its full id stops the nested one too.
  EXPECT_EQ(Send(MSG_ANIM_STOP, 0x00010005), 1);
  EXPECT_EQ(Send(MSG_ANIM_LIST, 0, 0, 0), 1);  // the one started on its own
}

// An animation started inside a frame step reads its frame stream in turn:
// its frame-1 cue reaches scripts with frame 1, its sprites are the sprite
// words, and no sprite word is sent as a message. Started by a handler in
// the first pass (its own cue, another animation's cue, the end of an
// animation), it is stepped in that same step, wherever its starter lies in
// the list; started by a nested track, in the next step.
struct StartedInAStep {
  enum Starter { kNestedTrack, kOwnCue, kItsEnd, kAnotherCue };
  const char* what;
  Starter starter;
  bool not_last;   // its starter has animation 7 behind it in the list
  bool same_step;  // its first frame comes in the step that starts it
  MsgWord flag;    // the nested flag of its events
};

void PrintTo(const StartedInAStep& c, std::ostream* os) { *os << c.what; }

class AnimStartedInAStep : public AnimTest, public ::testing::WithParamInterface<StartedInAStep> {};

TEST_P(AnimStartedInAStep, ReadsItsFramesInTurn) {
  const StartedInAStep& c = GetParam();
  // 11: a cue track and a sprite track; cues 301, 302 and sprites 110, 111.
  Put(11, {{kCue, 0, 0}, {kSprite, 0, 0}}, 2, AnimStream().Item(301).Sprite(110).Item(302).Sprite(111));
  // 7 runs on; 4 sends cue 400 at its first frame; 9 starts 11 nested.
  Put(7, {{kSprite, 0, 0}}, 10, AnimStream().Sprite(70).Hold(9));
  Put(4, {{kCue, 0, 0}}, 10, AnimStream().Item(400).Hold(9));
  Put(9, {{kNested, 0, 0}}, 10, AnimStream().Item(11).Hold(9));
  int steps_before = 0;  // steps before the one that starts it
  switch (c.starter) {
    case StartedInAStep::kNestedTrack:
      ASSERT_EQ(Start(9), 1);
      break;
    case StartedInAStep::kOwnCue:  // restarted from its second cue
      bus_.SetAnswer(302, [this](MessageRecord*, MsgWord*) {
        if (Args(302).size() == 1) Start(11);
      });
      ASSERT_EQ(Start(11), 1);
      steps_before = 1;
      break;
    case StartedInAStep::kItsEnd:  // looped from its end
      bus_.SetAnswer(MSG_ANIM_ENDED, [this](MessageRecord* m, MsgWord*) {
        if (m->IntArg(0) == 11 && Args(MSG_ANIM_ENDED).size() == 1) Start(11);
      });
      ASSERT_EQ(Start(11), 1);
      steps_before = 2;
      break;
    case StartedInAStep::kAnotherCue:
      bus_.SetAnswer(400, [this](MessageRecord*, MsgWord*) { Start(11); });
      ASSERT_EQ(Start(4), 1);
      break;
  }
  if (c.not_last) {
    ASSERT_EQ(Start(7), 1);
  }
  for (int i = 0; i < steps_before; ++i) Advance();
  const std::size_t cues_before = Args(301).size();
  sprites_.ClearCalls();
  Advance();  // the step that starts it
  EXPECT_EQ(Last(MSG_ANIM_STARTED), (std::vector<MsgWord>{11, c.flag}));
  if (!c.same_step) {
    EXPECT_EQ(Args(301).size(), cues_before);
    for (const auto& call : sprites_.CallsOf(MSG_SPRITE_FROM_BMAP_SCALED)) EXPECT_NE(call.args[0], 110);
    Advance();
  }
  EXPECT_EQ(Args(301).size(), cues_before + 1);
  EXPECT_EQ(Last(301), (std::vector<MsgWord>{11, 1}));
  EXPECT_TRUE(sprites_.Has(110));
  Advance();
  EXPECT_EQ(Last(302), (std::vector<MsgWord>{11, 2}));
  EXPECT_TRUE(sprites_.Has(111));
  EXPECT_FALSE(sprites_.Has(110));
  Advance();
  EXPECT_EQ(Last(MSG_ANIM_ENDED), (std::vector<MsgWord>{11, c.flag}));
  for (const auto& call : sprites_.CallsOf(MSG_SPRITE_FROM_BMAP_SCALED))
    EXPECT_TRUE(call.args[0] == 110 || call.args[0] == 111 || call.args[0] == 70) << call.args[0];
  EXPECT_TRUE(Args(110).empty());
  EXPECT_TRUE(Args(111).empty());
  EXPECT_TRUE(Args(70).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AnimStartedInAStep,
    ::testing::Values(
        StartedInAStep{"nested, its parent not last", StartedInAStep::kNestedTrack, true, false, 1},
        StartedInAStep{"nested, its parent last", StartedInAStep::kNestedTrack, false, false, 1},
        StartedInAStep{"restarted from its own cue, alone", StartedInAStep::kOwnCue, false, true, 0},
        StartedInAStep{"restarted from its own cue, not last", StartedInAStep::kOwnCue, true, true, 0},
        StartedInAStep{"looped from its end, alone", StartedInAStep::kItsEnd, false, true, 0},
        StartedInAStep{"looped from its end, not last", StartedInAStep::kItsEnd, true, true, 0},
        StartedInAStep{"from another's cue, last", StartedInAStep::kAnotherCue, false, true, 0},
        StartedInAStep{"from another's cue, not last", StartedInAStep::kAnotherCue, true, true, 0}));

// Animations that start each other from their first cues would keep one
// step's first pass going: past the bound of starts in one step the rest
// wait for the next, and every step ends.
TEST_F(AnimTest, AnimationsThatStartEachOtherFromTheirCuesEndEachStep) {
  Put(5, {{kCue, 0, 0}}, 10, AnimStream().Item(500).Hold(9));
  Put(6, {{kCue, 0, 0}}, 10, AnimStream().Item(600).Hold(9));
  bus_.SetAnswer(500, [this](MessageRecord*, MsgWord*) { Start(6); });
  bus_.SetAnswer(600, [this](MessageRecord*, MsgWord*) { Start(5); });
  ASSERT_EQ(Start(5), 1);
  for (int step = 0; step < 4; ++step) {
    const std::size_t before = Args(MSG_ANIM_STARTED).size();
    Advance();
    const std::size_t started = Args(MSG_ANIM_STARTED).size() - before;
    EXPECT_GT(started, std::size_t{CAnimationEngine::kMaxStartsPerStep});
    EXPECT_LE(started, std::size_t{CAnimationEngine::kMaxStartsPerStep} + 2);
    EXPECT_LE(engine_.Instances().size(), 2u * CAnimationEngine::kMaxStartsPerStep + 8);
  }
  EXPECT_EQ(Send(MSG_ANIM_STOP, 0), 1);
  Advance();
  EXPECT_TRUE(engine_.Instances().empty());
  for (std::uint32_t id : {5u, 6u}) EXPECT_EQ(bus_.References(id, kAnim), 0) << id;
}

// Two chains of animations that start each other: each start waits for the
// next step, so every step ends, with two starts each.
TEST_F(AnimTest, AnimationsThatStartEachOtherEndEachStep) {
  Put(5, {{kNested, 0, 0}}, 10, AnimStream().Item(6).Hold(9));
  Put(6, {{kNested, 0, 0}}, 10, AnimStream().Item(5).Hold(9));
  Put(7, {{kNested, 0, 0}}, 10, AnimStream().Item(8).Hold(9));
  Put(8, {{kNested, 0, 0}}, 10, AnimStream().Item(7).Hold(9));
  ASSERT_EQ(Start(5), 1);
  ASSERT_EQ(Start(7), 1);
  for (int step = 0; step < 6; ++step) {
    const std::size_t before = Args(MSG_ANIM_STARTED).size();
    Advance();
    EXPECT_EQ(Args(MSG_ANIM_STARTED).size() - before, 2u);
    EXPECT_LE(engine_.Instances().size(), 6u);
  }
  EXPECT_EQ(Send(MSG_ANIM_STOP, 0), 1);
  Advance();
  EXPECT_TRUE(engine_.Instances().empty());
  for (std::uint32_t id : {5u, 6u, 7u, 8u}) EXPECT_EQ(bus_.References(id, kAnim), 0) << id;
}

TEST_F(AnimTest, SoundTracksPlayPauseAndKeepInStep) {
  Put(5, {{kSound, 3, 0}}, 20, AnimStream().Item(9).Hold(19));
  ASSERT_EQ(Start(5), 1);
  Advance();
  ASSERT_EQ(sound_.CallsOf(MSG_SOUND_PLAY).size(), 1u);
  EXPECT_EQ(sound_.CallsOf(MSG_SOUND_PLAY)[0].args, (std::vector<MsgWord>{9, 3}));
  // At 10 frames per second: one frame since the sound began, the sound
  // 44100 bytes (2 s = 20 frames) in: far ahead, so it is held (twice while
  // playing).
  sound_.SetStatus(3, 1, 65536 + 44100);
  Advance();
  EXPECT_EQ(sound_.CallsOf(MSG_SOUND_PAUSE).size(), 2u);
  sound_.ClearCalls();
  sound_.SetStatus(3, 2, 0);  // halted and behind the pictures
  Advance();
  Advance();
  ASSERT_GE(sound_.CallsOf(MSG_SOUND_PAUSE).size(), 1u);
  EXPECT_EQ(sound_.CallsOf(MSG_SOUND_PAUSE)[0].args, (std::vector<MsgWord>{3, 0}));

  sound_.ClearCalls();
  EXPECT_EQ(Send(MSG_ANIM_PAUSE, 5, 1), 0);
  EXPECT_EQ(sound_.CallsOf(MSG_SOUND_PAUSE)[0].args, (std::vector<MsgWord>{3, 1}));
  const std::size_t ticks = sound_.Calls().size();
  Advance();  // paused: nothing is asked
  EXPECT_EQ(sound_.Calls().size(), ticks);
  Send(MSG_ANIM_STOP, 5);
  EXPECT_EQ(sound_.CallsOf(MSG_SOUND_STOP)[0].args, (std::vector<MsgWord>{9, 0}));
}

// ---- sound stocks through the resource service ----

using testkit::DocBus;

TEST(AnimStock, StocksAreNumberedAndServeTheirSounds) {
  testkit::TempDir dir;
  plat::DriveMap drives;
  drives.Map('C', dir.Path());
  datalib::CPlayDoc doc;
  doc.SetPathResolver(datalib::CPlayDoc::DriveMapResolver(drives));
  DocBus bus(doc);
  testkit::FakeSettings settings;
  settings.Install(bus);
  doc.Init(&bus);

  testkit::DataLibSection lib;
  for (std::uint16_t id : {5, 6, 7}) {
    const std::string score =
        testkit::WriteAnim({{kSound, 1, 0}}, 2, AnimStream().Item(id * 10).Hold(1).Words());
    lib.AddNested(kAnim, id,
                  testkit::WriteSoundStock(
                      id, score, {{static_cast<std::uint16_t>(id * 10), "wave of " + std::to_string(id)}}));
  }
  lib.Add(kAnim, 8, testkit::WriteAnim({{kSound, 1, 0}}, 2, AnimStream().Item(3).Hold(1).Words()));
  dir.WriteFile("libs/one.dat", testkit::WriteDataLibrary(lib));
  settings.Set("Libs", "1", "C:\\LIBS\\ONE.DAT");
  ASSERT_EQ(doc.OpenLibrary(1, 5), 1);

  testkit::StubSound sound;
  sound.Init(&bus);
  CAnimationEngine engine;
  engine.Init(&bus);
  for (std::int32_t id : {5, 6, 7, 8}) {
    MessageBuf<4> start(MSG_ANIM_START, id, 0, 0, 0);
    ASSERT_EQ(bus.Send(&start), 1) << id;
  }
  MessageBuf<0> advance(MSG_ANIM_ADVANCE);
  bus.Send(&advance);

  std::vector<MsgWord> played;
  for (const auto& c : sound.CallsOf(MSG_SOUND_PLAY)) played.push_back(c.args[0]);
  EXPECT_EQ(played, (std::vector<MsgWord>{0x10032, 0x2003C, 0x30046, 3}));
  EXPECT_EQ(sound.StockSounds(),
            (std::vector<std::pair<std::int32_t, std::string>>{
                {0x10032, "wave of 5"}, {0x2003C, "wave of 6"}, {0x30046, "wave of 7"}}));

  // A stopped animation's stock is closed: it is not handed out any more.
  MessageBuf<1> stop(MSG_ANIM_STOP, 6);
  bus.Send(&stop);
  MessageBuf<1> ask(MSG_ANIM_SOUND_STOCK, 2);
  EXPECT_EQ(bus.Send(&ask), 0);
  MessageBuf<1> ask3(MSG_ANIM_SOUND_STOCK, 3);
  EXPECT_NE(bus.Send(&ask3), 0);

  // The library closes under the others: their scores and stocks go with it,
  // they stop, and the next step reads nothing of them.
  doc.CloseLibrary(1);
  EXPECT_EQ(bus.Send(&ask3), 0);
  bus.Send(&advance);
  MessageBuf<3> list(MSG_ANIM_LIST, 0, 0, 0);
  EXPECT_EQ(bus.Send(&list), 0);
  EXPECT_TRUE(engine.Instances().empty());

  engine.DeInit();
  sound.DeInit();
  EXPECT_EQ(doc.OutstandingHandouts(), 0u);
  doc.DeInit();
}

}  // namespace
