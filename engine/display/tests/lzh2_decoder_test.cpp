/*
 * Exercises the LzH2 picture and movie decoder by decoding small files and comparing pixels,
 * statuses and side values with expectations worked out by hand or by a model. Files come from
 * LzH2Writer, whose bands hold five byte planes, from hex dumps read through Golden, or from the
 * picture encoders in testkit. The fixture puts the bytes on drive C: and opens a decoder over
 * them; a test then attaches a target or lets the decoder make one, decodes, and reads pixels back
 * through Rows. Errors are reported as status codes, some of which the decoder keeps. Movie frames
 * must be decoded in order, because a frame builds on the target's pixels and the colour state row
 * left by earlier frames.
 */
#include "engine/display/lzh2_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/palette.h"
#include "engine/display/rectlist.h"
#include "engine/foundation/tests/support.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/startup.h"
#include "platform/le_bytes.h"
#include "testkit/lzh2_writer.h"
#include "testkit/program_writer.h"

namespace {

using enginetest::DriveC;
using enginetest::EngineTest;
using testkit::LzH2Writer;
using Bytes = std::vector<std::uint8_t>;

// The golden files are hex text, read whole through stream buffer iterators, which do not skip
// white space, and turned into bytes by FromHex.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KF_SOURCE_DIR) + "/testkit/golden/" + name);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return testkit::FromHex(text);
}

// The decoded picture's rows, top row first, `width` pixels each.
Bytes Rows(Pict& p, int width, int height) {
  // Going through row() makes the result the same for top-down and bottom-up pictures and leaves
  // out the padding between rows, so one expected array serves every layout.
  Bytes out;
  for (int y = 0; y < height; ++y) out.insert(out.end(), p.row(y), p.row(y) + width);
  return out;
}

class LzH2DecoderTest : public EngineTest {
 protected:
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // decoder opens it. Binary mode keeps bytes that look like line ends as they are.
  static void put(const std::string& name, const std::string& bytes) {
    std::ofstream(DriveC() / name, std::ios::binary) << bytes;
  }
  // A decoder over a file on drive C:.
  static RefPtr<LzH2Decoder> open(const std::string& bytes, int mode = kLzH2ModePicture, int base = 0,
                                  bool makeTarget = false) {
    // Each call overwrites the same F.CMP, so a test must be done with one decoder's file before
    // it opens another over different bytes.
    put("F.CMP", bytes);
    return new LzH2Decoder("C:\\F.CMP", mode, base, makeTarget);
  }
};

// Every block kind: new colours with pattern 0x0F, raw, halves from above
// and from the left, state choices 1-4 and copies, in two bands.
LzH2Writer TwoBandStill() {
  // The planes are, in order: block codes, copy entries, two-colour patterns, colour choices, and
  // literal colours and pixels. Codes take two bits each, the first block in the top bits: 0xFB is
  // 3, 3, 2, 3. Code 1 copies a whole block, 2 copies two halves, and 3 looks at the choice plane.
  // Blocks are 4 pixels wide and 2 rows high.
  LzH2Writer f;
  // Choice 0 reads new colours 1 and 2, and pattern 0x0F gives the set bits, the upper row, the
  // second colour. Choice 36 takes 10 to 17 raw. Entries 32 and 34 copy the halves from two rows
  // up, the right one also from two columns further right. Choice 33 is 1 + 8 * 4: the first
  // colour is the left column's first state entry, 1, the second the column's own second entry,
  // 17.
  f.bands.push_back(
      {2, {{0x55, 0xFB}, {32, 34}, {0x0F, 0x5A}, {0, 36, 33}, {1, 2, 10, 11, 12, 13, 14, 15, 16, 17}}});
  // 0x75 is codes 1, 3, 1, 1. Entry 33 copies from two rows up and one column right. Choice 26 is
  // 2 + 8 * 3, which gives 17 from the left column and 1 from the column itself; pattern 0xF0 puts
  // the second colour in the lower row. Entry 5 copies from two columns to the left, so the last
  // block's right half reads the block itself.
  f.bands.push_back({2, {{0x55, 0x75}, {33, 33, 5}, {0xF0}, {26}, {}}});
  return f;
}

// The four zeros stand for the pixels the last block reads before they are written. No block draws
// colour 0, so a zero here can only mean that the target's earlier content shows.
const Bytes kTwoBandPixels = {
    2,  2,  2,  2,  10, 11, 12, 13,  //
    1,  1,  1,  1,  14, 15, 16, 17,  //
    2,  2,  10, 11, 1,  17, 1,  17,  //
    1,  1,  14, 15, 17, 1,  17, 1,   //
    2,  10, 11, 1,  17, 17, 17, 17,  //
    1,  14, 15, 17, 1,  1,  1,  1,   //
    10, 11, 1,  17, 1,  17, 0,  0,   //
    14, 15, 17, 1,  17, 1,  0,  0,   //
};

TEST_F(LzH2DecoderTest, StillPictureIntoABottomUpTargetAtAnOffset) {
  RefPtr<LzH2Decoder> d = open(TwoBandStill().Write());
  ASSERT_EQ(d->status(), kLzH2Ok);
  RefPtr<Pict> target = new Pict(20, 12);
  // A fill that no block draws makes both stray writes and kept pixels visible in the comparison
  // below.
  for (int y = 0; y < 12; ++y) std::memset(target->row(y), 0xEE, 20);
  ASSERT_EQ(d->attachTarget(target.get(), {5, 3}, 0), kLzH2Ok);
  ASSERT_EQ(d->decodePicture(), kLzH2Ok);
  const Bytes all = Rows(*target, 20, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      // The 8 by 8 picture at (5, 3) covers columns 5 to 12 and rows 3 to 10. Pixels outside are
      // also given 0, so the next steps expect the fill for them too.
      const bool inside = x >= 5 && x < 13 && y >= 3 && y < 11;
      // The last block copies from pixels not yet written: they keep 0xEE.
      const std::uint8_t decoded = inside ? kTwoBandPixels[static_cast<std::size_t>((y - 3) * 8 + x - 5)] : 0;
      const std::uint8_t want = decoded == 0 ? 0xEE : decoded;
      ASSERT_EQ(all[static_cast<std::size_t>(y * 20 + x)], want) << x << "," << y;
    }
  // With no hotspot in the file, the centre of the picture is used, 8 / 2 = 4, counted from the
  // picture and not from the target's corner.
  EXPECT_EQ(target->hotspotX, 4);
  EXPECT_EQ(target->hotspotY, 4);
}

TEST_F(LzH2DecoderTest, TargetsTooSmallOrAtBadOffsetsAreRefused) {
  // The picture decodes to 8 rows of 8 bytes. Sideways the limit is the row bytes, not the width:
  // x = 8 ends at 16 and fits, x = 9 ends at 17 and does not. Downwards, height 7 has 8 rows with
  // its spare one, height 6 falls short, and y = 1 would need 9 rows.
  struct Case {
    const char* what;
    int width, height, x, y;
    std::int16_t status;
  };
  // Row bytes of a picture of width 8 are 16.
  const Case cases[] = {
      {"fits exactly", 8, 8, 0, 0, kLzH2Ok},
      {"odd height: its spare row holds the last pair", 8, 7, 0, 0, kLzH2Ok},
      {"too few rows", 8, 6, 0, 0, kLzH2TargetTooSmall},
      {"offset down past the rows", 8, 8, 0, 1, kLzH2TargetTooSmall},
      {"offset right within the row bytes", 8, 8, 8, 0, kLzH2Ok},
      {"offset right past the row bytes", 8, 8, 9, 0, kLzH2TargetTooSmall},
      {"negative offset", 20, 20, -1, 0, kLzH2TargetTooSmall},
      {"empty picture", 0, 0, 0, 0, kLzH2TargetTooSmall},
  };
  const std::string file = TwoBandStill().Write();
  for (const Case& c : cases) {
    RefPtr<LzH2Decoder> d = open(file);
    RefPtr<Pict> target = new Pict(c.width, c.height);
    EXPECT_EQ(d->attachTarget(target.get(), {c.x, c.y}, 0), c.status) << c.what;
    // A refused target is only returned, not kept, so the caller can attach a better one to the
    // same decoder.
    EXPECT_EQ(d->status(), kLzH2Ok) << c.what;
  }
}

TEST_F(LzH2DecoderTest, OpeningChecksStreamHeaderAndModes) {
  const std::string good = TwoBandStill().Write();
  // Clearing the low byte is enough to make the little-endian word at 32 zero. The same file is
  // opened in two modes to show that only the deeper one reads this word.
  std::string zero32 = good;
  zero32[32] = 0;
  struct Case {
    const char* what;
    std::string file;
    int mode;
    std::int16_t status;
  };
  // The mode sets how far opening reads. Twenty bytes are too few even for the header alone, while
  // a file cut at 40 has its full header and fails later, in the data, with a different status.
  const Case cases[] = {
      {"good", good, kLzH2ModePicture, kLzH2Ok},
      {"short header", good.substr(0, 20), kLzH2ModeHeader, kLzH2BadFile},
      {"header only does not look at word 32", zero32, kLzH2ModeHeader, kLzH2Ok},
      {"zero word at 32", zero32, kLzH2ModePalette, kLzH2BadFile},
      {"data block cut", good.substr(0, 40), kLzH2ModePalette, kLzH2ReadError},
      {"flags without bit 15", Golden("lzh2_flags_without_bit15.hex"), kLzH2ModePicture, kLzH2Unsupported},
      {"flags with bit 14", Golden("lzh2_flags_with_bit14.hex"), kLzH2ModePicture, kLzH2BadFile},
  };
  for (const Case& c : cases) {
    RefPtr<LzH2Decoder> d = open(c.file, c.mode);
    EXPECT_EQ(d->status(), c.status) << c.what;
  }
  RefPtr<LzH2Decoder> missing = new LzH2Decoder("C:\\NONE.CMP", kLzH2ModePicture, 0, false);
  EXPECT_EQ(missing->status(), kLzH2NoStream);
  // The cast picks the constructor that takes a stream; a null one is reported with the same
  // status as a file that cannot be opened.
  RefPtr<LzH2Decoder> none = new LzH2Decoder(static_cast<std::istream*>(nullptr), kLzH2ModePicture, 0, false);
  EXPECT_EQ(none->status(), kLzH2NoStream);
  // Whole pictures need mode 3.
  RefPtr<LzH2Decoder> tables = open(good, kLzH2ModeTables, 0, true);
  ASSERT_EQ(tables->status(), kLzH2Ok);
  // Opening in this mode succeeds and a target was asked for, so the refusal comes from the mode
  // alone.
  EXPECT_EQ(tables->decodePicture(), kLzH2NotAllowed);
  EXPECT_EQ(tables->decodeFirst(), kLzH2NotAllowed);
}

TEST_F(LzH2DecoderTest, DamagedStillsFailCleanlyAtEveryCut) {
  const std::string good = TwoBandStill().Write();
  // The loop stops one byte short of the full file, the one length that must decode. Every byte
  // therefore has to matter: a last byte that was never read would make the longest cut succeed
  // and fail this test.
  for (std::size_t n = 0; n < good.size(); ++n) {
    RefPtr<LzH2Decoder> d = open(good.substr(0, n), kLzH2ModePicture, 0, true);
    // Short cuts are already refused on opening; the longer ones must be caught while the bands
    // are read.
    if (d->status() != kLzH2Ok) continue;
    EXPECT_NE(d->decodePicture(), kLzH2Ok) << n;
  }
}

TEST_F(LzH2DecoderTest, TransparentStillAtBaseTenAndRebasing) {
  const std::string file = Golden("lzh2_transparent_base10.hex");
  RefPtr<LzH2Decoder> d = open(file, kLzH2ModePicture, 10, true);
  ASSERT_EQ(d->status(), kLzH2Ok);
  ASSERT_EQ(d->decodePicture(), kLzH2Ok);
  // The base is added modulo 256, except to the transparent 255: 250 in the file becomes 260 - 256
  // = 4, while 255 stays.
  EXPECT_EQ(Rows(*d->target(), 4, 2), (Bytes{255, 255, 255, 255, 4, 4, 4, 4}));
  EXPECT_EQ(d->target()->transparent, 1);

  // Opened at base 0 and moved to 10 on attaching: the same picture.
  RefPtr<LzH2Decoder> moved = open(file, kLzH2ModePicture, 0, false);
  RefPtr<Pict> target = new Pict(4, 2);
  ASSERT_EQ(moved->attachTarget(target.get(), {0, 0}, 10), kLzH2Ok);
  ASSERT_EQ(moved->decodePicture(), kLzH2Ok);
  EXPECT_EQ(Rows(*target, 4, 2), (Bytes{255, 255, 255, 255, 4, 4, 4, 4}));
  // The colour state row moved with the base, keeping 255.
  ASSERT_EQ(moved->colourStateSize(), 2u);
  EXPECT_EQ(moved->colourState()[0], 4);
  EXPECT_EQ(moved->colourState()[1], 255);
  // Attaching with another base shifts the stored colours by the difference, here 0 - 10, so 4
  // becomes 250. Without the shift, later blocks that take colours from the state row would mix
  // the two bases.
  ASSERT_EQ(moved->attachTarget(target.get(), {0, 0}, 0), kLzH2Ok);
  EXPECT_EQ(moved->colourState()[0], 250);
  EXPECT_EQ(moved->colourState()[1], 255);
}

// The frame count goes only into the timing data. The three bands below are fixed, so callers pass
// 3 to make the two agree.
LzH2Writer LinearMovie(int frames) {
  LzH2Writer f;
  f.width = 4;
  f.height = 2;
  f.flags |= kLzH2Linear;
  f.extra = testkit::LzH2MovieTiming(frames, 10);
  // The picture is a single block, so one row pair completes a frame. Besides its pixels, a raw
  // block leaves the last pixel of each of its rows, 4 and 8, in the colour state row for the next
  // frame.
  f.bands.push_back({1, {{0x55, 0xFF}, {}, {}, {36}, {1, 2, 3, 4, 5, 6, 7, 8}}});
  // Choice 35 is 3 + 8 * 4, the column's own two entries. Pattern 0x0F gives the upper row the
  // second colour, 8, and the lower row 4.
  f.bands.push_back({1, {{0x55, 0xFF}, {}, {0x0F}, {35}, {}}});  // own state (4, 8)
  // Entry 0 keeps the block as it is, so the frame shows the same pixels as the one before.
  f.bands.push_back({1, {{0x55, 0x55}, {0}, {}, {}, {}}});       // skip
  return f;
}

TEST_F(LzH2DecoderTest, LinearMovieFramesRectanglesEndAndRewind) {
  RefPtr<LzH2Decoder> d = open(LinearMovie(3).Write(), kLzH2ModePicture, 0, true);
  ASSERT_EQ(d->status(), kLzH2Ok);
  EXPECT_EQ(d->frameCount(), 3);
  EXPECT_EQ(d->timeBase(), 10);
  const Bytes frames[] = {{1, 2, 3, 4, 5, 6, 7, 8}, {8, 8, 8, 8, 4, 4, 4, 4}, {8, 8, 8, 8, 4, 4, 4, 4}};
  // The second pass shows that rewinding restores everything a first playing depends on, including
  // the kept end status.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 3; ++i) {
      bool changed = false;
      RectList rects;
      ASSERT_EQ(d->nextFrame(changed, &rects), kLzH2Ok) << i;
      EXPECT_EQ(d->currentFrame(), i);
      // The last frame draws nothing new but still counts as changed and reports its band's
      // rectangle, since its band has rows.
      EXPECT_TRUE(changed);
      EXPECT_EQ(Rows(*d->target(), 4, 2), frames[i]) << i;
      ASSERT_EQ(rects.count(), 1);
      // The edges are inclusive: a picture 4 wide and 2 high ends at 3 and 1.
      EXPECT_EQ(*rects.begin(), (ShortRect{0, 0, 3, 1}));
    }
    // Set to true so that the check below proves the call clears it.
    bool changed = true;
    EXPECT_EQ(d->nextFrame(changed, nullptr), kLzH2End);
    EXPECT_FALSE(changed);
    EXPECT_EQ(d->nextFrame(changed, nullptr), kLzH2End) << "the end is kept";
    ASSERT_EQ(d->attachTarget(d->target(), {0, 0}, 0), kLzH2Ok) << "a target for the rewound movie";
    ASSERT_EQ(d->rewind(), kLzH2Ok);
  }
  ASSERT_EQ(d->decodeFirst(), kLzH2Ok);
  EXPECT_EQ(d->currentFrame(), 0);
  EXPECT_EQ(Rows(*d->target(), 4, 2), frames[0]);
}

TEST_F(LzH2DecoderTest, SavedPositionAndStateReplayAFrame) {
  RefPtr<LzH2Decoder> d = open(LinearMovie(3).Write(), kLzH2ModePicture, 0, true);
  bool changed = false;
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  // These four values are the decoder's place between two frames. The next band's length is held
  // apart from the stream position, so a position alone is not enough to go on reading, and the
  // state row supplies the colours of the next frame.
  const std::int32_t frame = d->currentFrame();
  const std::int32_t length = d->nextBandLength();
  const std::int64_t at = d->position();
  const Bytes state(d->colourState(), d->colourState() + d->colourStateSize());
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  const Bytes second = Rows(*d->target(), 4, 2);
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  EXPECT_EQ(d->nextFrame(changed, nullptr), kLzH2End);
  // Back to after frame 0: the status is set again by the restorer.
  d->setStatus(kLzH2Ok);
  d->setCurrentFrame(frame);
  d->setNextBandLength(length);
  ASSERT_EQ(d->seekPosition(at), kLzH2Ok);
  // Frame 1 takes both its colours from the state row and covers the whole picture, so the
  // target's pixels need not be put back for it.
  std::copy(state.begin(), state.end(), d->colourState());
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  EXPECT_EQ(d->currentFrame(), 1);
  EXPECT_EQ(Rows(*d->target(), 4, 2), second);
  EXPECT_EQ(d->seekPosition(-1), kLzH2NoStream);
}

TEST_F(LzH2DecoderTest, OddHeightMovieKeepsTheRowPastItsBottom) {
  // Height 3 is decoded as two row pairs, that is four rows. The row 15 to 18 is not part of the
  // picture, but it must survive until the next frame, which copies it into view.
  LzH2Writer f;
  f.width = 4;
  f.height = 3;
  f.flags |= kLzH2Linear;
  f.extra = testkit::LzH2MovieTiming(2, 10);
  // Frame 0: two raw blocks; frame 1 copies the lower pair, whose second row
  // lies past the picture, onto the upper one (copy entry 62: two rows down).
  f.bands.push_back({2,
                     {{0x55, 0xF5, 0x55, 0x55},
                      {},
                      {},
                      {36, 36},
                      {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18}}});
  f.bands.push_back({1, {{0x55, 0x55, 0x55, 0x55}, {62}, {}, {}, {}}});
  // Frame 1 holds only one of the two pairs, so a band of no rows is needed to end it.
  f.bands.push_back({0, {}});
  RefPtr<LzH2Decoder> d = open(f.Write());
  ASSERT_EQ(d->status(), kLzH2Ok);
  RefPtr<Pict> target = new Pict(4, 3);
  ASSERT_EQ(d->attachTarget(target.get(), {0, 0}, 0), kLzH2Ok);
  bool changed = false;
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  EXPECT_EQ(Rows(*target, 4, 3), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14}));
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  EXPECT_EQ(Rows(*target, 4, 3), (Bytes{11, 12, 13, 14, 15, 16, 17, 18, 11, 12, 13, 14}));
}

// A copy reaching past the decoded picture is a bad file whether the band is
// decoded in the target directly (every row it may read is there) or in a
// window beside it (the last rows of the target).
TEST_F(LzH2DecoderTest, CopiesOutsideThePictureAreRefusedInEveryPath) {
  // Frame 0 fills every block raw; frame 1 keeps all of them except one, which copies by the entry
  // under test. The first frame must always succeed, so a failure can only come from that copy.
  struct Case {
    const char* what;
    int height;
    int targetHeight;
    std::uint8_t entry;  // 7: three rows up, 50: one row down, 62: two down
    int pair;            // the row pair that copies in frame 1
    std::int16_t status;
  };
  // Pair p starts at row 2p and a copy reads two rows. At height 3 there are four decoded rows, 0
  // to 3: pair 1 with entry 62 reads 4 and 5, with entry 50 it reads 3 and 4, and both are
  // refused, while pair 0 with entry 62 reads 2 and 3 and is accepted. In the last case rows 2 and
  // 3 lie below the picture but within the target's eight.
  const Case cases[] = {
      {"two rows below an even picture", 4, 4, 62, 1, kLzH2BadFile},
      {"two rows below an odd picture", 3, 3, 62, 1, kLzH2BadFile},
      {"one row below an odd picture", 3, 3, 50, 1, kLzH2BadFile},
      {"the odd picture's decoded last row", 3, 3, 62, 0, kLzH2Ok},
      {"above the top, in a window", 2, 2, 7, 0, kLzH2BadFile},
      {"above the top, in the target", 2, 8, 7, 0, kLzH2BadFile},
      {"below the picture, inside a taller target", 2, 8, 62, 0, kLzH2Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LzH2Writer f;
    f.width = 4;
    f.height = static_cast<std::uint16_t>(c.height);
    f.flags |= kLzH2Linear;
    f.extra = testkit::LzH2MovieTiming(2, 10);
    const int pairs = (c.height + 1) / 2;
    LzH2Writer::Band raw{pairs, {{0x55, 0xFF, 0x55, 0x55}, {}, {}, Bytes(pairs, 36), {}}};
    for (int i = 0; i < 8 * pairs; ++i) raw.planes[4].push_back(static_cast<std::uint8_t>(i + 1));
    LzH2Writer::Band copy{pairs, {{0x55, 0x55, 0x55, 0x55}, Bytes(pairs, 0), {}, {}, {}}};
    // All other entries are 0 and keep their blocks.
    copy.planes[1][static_cast<std::size_t>(c.pair)] = c.entry;
    f.bands = {raw, copy, {0, {}}};
    RefPtr<LzH2Decoder> d = open(f.Write());
    ASSERT_EQ(d->status(), kLzH2Ok);
    RefPtr<Pict> target = new Pict(4, c.targetHeight);
    ASSERT_EQ(d->attachTarget(target.get(), {0, 0}, 0), kLzH2Ok);
    bool changed = false;
    ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
    EXPECT_EQ(d->nextFrame(changed, nullptr), c.status);
  }
}

// Random movie frames of every block kind, copies reaching only pixels of
// the decoded rows, against a model that paints rows of pixels: decoded into
// a target of the picture's size (its last rows beside the target), into
// taller ones (every row inside), top-down and bottom-up, padded, with room
// past either end of the block and at an offset, they give the model's
// pixels and leave the rest of the target as it was. The wider pictures
// repeat copies along rows, as runs of one offset.
TEST_F(LzH2DecoderTest, RandomMoviesMatchAModelInEveryTarget) {
  // The model uses the decoder's own offset table, so this test checks how offsets are applied;
  // the fixed cases elsewhere check what single entries mean.
  LzH2Offset table[kLzH2MovieOffsets];
  LzH2_offsetTable(true, table);
  // the colour choices a file may hold (no block takes one place twice)
  std::uint8_t choices[256];
  const int choiceCount = LzH2_alphabet(3, true, 0, false, choices);
  // The seed is fixed, and the generator's sequence is laid down by the standard. Taking the
  // remainder, instead of using a library distribution whose results may differ, keeps the movies
  // the same everywhere.
  std::mt19937 rng(121);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::pair<int, int> sizes[] = {{16, 6}, {16, 7}, {16, 12}, {16, 13}, {96, 21}, {200, 40}};
  for (const auto& size : sizes) {
    const int width = size.first;
    const int height = size.second;
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const bool runs = width > 16;
    const int columns = width / 4;
    const int pairs = (height + 1) / 2;
    const int rows = 2 * pairs;  // the decoded rows, one past an odd picture
    // Pixels and state live outside the frame loop on purpose: like the decoder, the model carries
    // both from band to band and frame to frame.
    Bytes px(static_cast<std::size_t>(rows * width), 0);
    Bytes state(static_cast<std::size_t>(2 * columns), 0);
    const auto at = [&](int y, int x) -> std::uint8_t& {
      return px[static_cast<std::size_t>(y * width + x)];
    };
    // An entry copying a unit `w` wide at (y, x) from inside the decoded
    // rows, or 0 when the draw finds none.
    const auto entry = [&](int y, int x, int w) {
      // A copy reads two rows and w columns, so both sy + 1 and sx + w - 1 must stay inside. For
      // height 7 the limit is 8 rows, the spare one included. Entry 0 is not drawn, as it means
      // that a block is kept, and callers treat a 0 result that way.
      for (int tries = 0; tries < 8; ++tries) {
        const int k = 1 + pick(kLzH2MovieOffsets - 1);
        const int sy = y + table[k].dy;
        const int sx = x + table[k].dx;
        if (sy >= 0 && sy + 1 < rows && sx >= 0 && sx + w <= width) return k;
      }
      return 0;
    };
    const auto copy = [&](int y, int x, int w, int k) {
      for (int r = 0; r < 2; ++r) {
        std::uint8_t tmp[4];
        // Each row is read completely before it is written, so a source overlapping the block in
        // the same row gives the old pixels. The second row is read after the first is written and
        // would see the new pixels of an offset one row up.
        for (int i = 0; i < w; ++i) tmp[i] = at(y + r + table[k].dy, x + i + table[k].dx);
        for (int i = 0; i < w; ++i) at(y + r, x + i) = tmp[i];
      }
    };
    LzH2Writer f;
    f.width = static_cast<std::uint16_t>(width);
    f.height = static_cast<std::uint16_t>(height);
    f.flags |= kLzH2Linear;
    const int frameCount = 6;
    f.extra = testkit::LzH2MovieTiming(frameCount, 10);
    std::vector<Bytes> expected;
    for (int frame = 0; frame < frameCount; ++frame) {
      int pair = 0;
      while (pair < pairs) {
        LzH2Writer::Band band;
        // Odd frames are one band; even ones are cut at random, each band taking from 1 to all of
        // the pairs left. A frame ends when its bands have covered every pair.
        band.row_pairs = frame % 2 ? pairs - pair : 1 + pick(pairs - pair);
        std::vector<int> codes;
        for (int r = pair; r < pair + band.row_pairs; ++r)
          for (int c = 0, lastK = 0; c < columns; ++c) {
            const int y = 2 * r;
            const int x = 4 * c;
            // Two state entries per block column, shared by all the row pairs: a block finds there
            // what the last drawn block above it, or in an earlier band or frame, has left.
            std::uint8_t* st = &state[static_cast<std::size_t>(2 * c)];
            // Frame 0 is raw throughout, so that every pixel and state entry has a known value
            // before anything is copied. In wide pictures the draws 5 to 11, seven of twelve,
            // become whole copies that try to repeat the last offset.
            const int kind = frame == 0 ? 3 : pick(runs ? 12 : 5);
            switch (kind < 5 ? kind : 1) {
              case 0:  // kept
                // Keeping a block leaves its state entries alone as well.
                codes.push_back(1);
                band.planes[1].push_back(0);
                lastK = 0;
                break;
              case 1: {  // copied whole, with the last block's offset where it fits
                const int sy = y + table[lastK].dy;
                const int sx = x + table[lastK].dx;
                const bool again = kind >= 5 && sy >= 0 && sy + 1 < rows && sx >= 0 && sx + 4 <= width;
                const int k = again ? lastK : entry(y, x, 4);
                lastK = k;
                codes.push_back(1);
                band.planes[1].push_back(static_cast<std::uint8_t>(k));
                // The entry is already written, and 0 says that the block is kept, so neither
                // pixels nor state may change.
                if (k == 0) break;
                copy(y, x, 4, k);
                // A whole copy leaves the right-hand pixel of each row in the state, as a raw
                // block does; halves leave other pixels, see below.
                st[0] = at(y, x + 3);
                st[1] = at(y + 1, x + 3);
                break;
              }
              case 2: {  // copied in halves
                // Both entries are drawn before anything is copied, so that the block can still
                // fall back to being kept when one of them finds no source.
                const int kl = entry(y, x, 2);
                const int kr = entry(y, x + 2, 2);
                if (kl == 0 || kr == 0) {
                  codes.push_back(1);
                  band.planes[1].push_back(0);
                  break;
                }
                codes.push_back(2);
                band.planes[1].push_back(static_cast<std::uint8_t>(kl));
                band.planes[1].push_back(static_cast<std::uint8_t>(kr));
                copy(y, x, 2, kl);
                // The left half comes first, because the right one may read pixels it has just
                // written. The state takes the lower right pixel of each half, not one pixel from
                // each row.
                st[0] = at(y + 1, x + 1);
                copy(y, x + 2, 2, kr);
                st[1] = at(y + 1, x + 3);
                break;
              }
              case 3: {  // raw
                codes.push_back(3);
                band.planes[3].push_back(36);
                for (int i = 0; i < 8; ++i) {
                  const auto v = static_cast<std::uint8_t>(pick(256));
                  band.planes[4].push_back(v);
                  at(y + i / 4, x + i % 4) = v;
                }
                st[0] = at(y, x + 3);
                st[1] = at(y + 1, x + 3);
                break;
              }
              default: {  // two colours, new or from the state row
                int choice[2];
                std::uint8_t colour[2];
                // The draw is repeated until the file format allows the pair. 36, which is 4 + 8 *
                // 4, is left out because it marks a raw block.
                do {
                  for (int j = 0; j < 2; ++j) {
                    const int options[] = {0, 3, 4, 1, 2};
                    // Column 0 has no column to its left, so it draws only from the first three
                    // options: a new colour or its own two entries.
                    choice[j] = options[pick(c > 0 ? 5 : 3)];
                  }
                } while (std::find(choices, choices + choiceCount, choice[0] + 8 * choice[1]) ==
                             choices + choiceCount ||
                         choice[0] + 8 * choice[1] == 36);
                codes.push_back(3);
                band.planes[3].push_back(static_cast<std::uint8_t>(choice[0] + 8 * choice[1]));
                for (int j = 0; j < 2; ++j) {
                  if (choice[j] == 0) {
                    colour[j] = static_cast<std::uint8_t>(pick(256));
                    band.planes[4].push_back(colour[j]);
                  } else {
                    // For choices 1 and 2 the index is -2 or -1, which reaches back into the
                    // entries of the column before; that is why column 0 must not draw them.
                    colour[j] = st[choice[j] - 3];  // 1, 2: the column to the left; 3, 4: its own
                  }
                }
                const auto pattern = static_cast<std::uint8_t>(pick(256));
                band.planes[2].push_back(pattern);
                // Stored only after both colours are read, since the second may still come from
                // this column's old entries.
                st[0] = colour[0];
                st[1] = colour[1];
                for (int i = 0; i < 8; ++i)
                  at(y + i / 4, x + i % 4) = (pattern >> i) & 1 ? colour[1] : colour[0];
              }
            }
          }
        testkit::LzH2PackCodes(codes, band.planes[0]);
        f.bands.push_back(band);
        pair += band.row_pairs;
      }
      // Kept with all decoded rows, so an odd picture's spare row can be compared in targets tall
      // enough to show it.
      expected.push_back(px);
    }
    f.bands.push_back({0, {}});
    const std::string file = f.Write();
    struct Layout {
      int width, stride, height, rows, x, y;
    };
    const Layout layouts[] = {
        {width, -width, height, height, 0, 0},                  // the picture's size
        {width, -width, height + 6, height + 6, 0, 0},          // taller
        {width, width + 4, height, height, 0, 0},               // top-down, padded, nothing past the last row
        {width, width, height, height + 5, 0, 0},               // top-down, room past the last row
        {width, -width - 4, height, height + 5, 0, 0},          // bottom-up, room past the first row
        {width + 8, -width - 8, height + 3, height + 3, 4, 3},  // bottom-up, at an offset
        {width + 8, width + 8, height + 3, height + 3, 4, 3},   // top-down, at an offset
        {width + 4, width + 4, height + 1, height + 2, 4, 1},   // top-down, at an offset, room past
    };
    for (const Layout& l : layouts) {
      SCOPED_TRACE(testing::Message() << "layout " << l.stride << " " << l.height << " " << l.rows << " at "
                                      << l.x << "," << l.y);
      RefPtr<LzH2Decoder> d = open(file);
      ASSERT_EQ(d->status(), kLzH2Ok);
      RefPtr<Pict> target = new Pict();
      // the block holds at least the rows decoded (a bottom-up block's spare
      // rows lie past its first row)
      target->reshape(l.width, l.stride, l.height, std::max(l.rows, l.y + rows));
      ASSERT_TRUE(target->hasBlock());
      for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) target->row(y)[x] = static_cast<std::uint8_t>(7 * x + 3 * y + 1);
      for (int frame = 0; frame < frameCount; ++frame) {
        // The same target is attached again before each frame. That must leave its pixels alone,
        // because kept and copied blocks build on them.
        ASSERT_EQ(d->attachTarget(target.get(), {l.x, l.y}, 0), kLzH2Ok);
        bool changed = false;
        ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok) << frame;
        const Bytes& want = expected[static_cast<std::size_t>(frame)];
        Bytes wantAll;
        for (int y = 0; y < l.height; ++y)
          for (int x = 0; x < l.width; ++x) {
            // The area counts decoded rows, not the picture's height: in a taller target an odd
            // picture's spare row is written too and holds the model's pixels.
            const bool inside = y >= l.y && y < l.y + rows && x >= l.x && x < l.x + width;
            wantAll.push_back(inside ? want[static_cast<std::size_t>((y - l.y) * width + x - l.x)]
                                     : static_cast<std::uint8_t>(7 * x + 3 * y + 1));
          }
        EXPECT_EQ(Rows(*target, l.width, l.height), wantAll) << frame;
      }
    }
  }
}

TEST_F(LzH2DecoderTest, HandTypedLinearMovieEnds) {
  RefPtr<LzH2Decoder> d = open(Golden("lzh2_linear_movie.hex"), kLzH2ModePicture, 0, true);
  ASSERT_EQ(d->status(), kLzH2Ok);
  EXPECT_EQ(d->frameCount(), 2);
  bool changed = false;
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  EXPECT_EQ(Rows(*d->target(), 4, 2), (Bytes{3, 3, 3, 3, 3, 3, 3, 3}));
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  // The flag was true after the frame before, so this also shows that an empty frame clears it
  // while still returning success.
  EXPECT_FALSE(changed) << "an empty frame";
  EXPECT_EQ(d->nextFrame(changed, nullptr), kLzH2End);
}

TEST_F(LzH2DecoderTest, HandTypedMovieWithEveryBlockKind) {
  RefPtr<LzH2Decoder> d = open(Golden("lzh2_every_block_kind.hex"), kLzH2ModePicture, 0, true);
  ASSERT_EQ(d->status(), kLzH2Ok);
  bool changed = false;
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  const Bytes frame0 = {
      1, 2, 3, 4, 11, 11, 11, 11, 10, 11, 10, 11,  //
      5, 6, 7, 8, 10, 10, 10, 10, 11, 10, 10, 10,  //
      8, 4, 4, 8, 1,  2,  10, 11, 10, 10, 11, 10,  //
      4, 4, 8, 8, 5,  6,  11, 10, 10, 11, 10, 10,  //
  };
  EXPECT_EQ(Rows(*d->target(), 12, 4), frame0);
  // Two entries for each of three columns, left by the lower row pair: the two colours 8 and 4,
  // then 6 and 10 from the lower right pixels of the two halves, then 10 and 10.
  EXPECT_EQ(Bytes(d->colourState(), d->colourState() + d->colourStateSize()), (Bytes{8, 4, 6, 10, 10, 10}));
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  EXPECT_TRUE(changed);
  Bytes frame1 = frame0;
  // Offsets 8 and 20 are x = 8 in rows 0 and 1 of a picture 12 wide. The new pixels are those two
  // rows further down in the same columns. The temporary lives until the end of the statement, so
  // its iterator stays valid during the copy.
  std::copy_n(Bytes{10, 10, 11, 10}.begin(), 4, frame1.begin() + 8);
  std::copy_n(Bytes{10, 11, 10, 10}.begin(), 4, frame1.begin() + 20);
  EXPECT_EQ(Rows(*d->target(), 12, 4), frame1);
  EXPECT_EQ(d->nextFrame(changed, nullptr), kLzH2End);
}

TEST_F(LzH2DecoderTest, PositionedBandsReportTheirRectangles) {
  LzH2Writer f;
  f.width = 8;
  f.height = 6;
  f.flags |= kLzH2Linear | kLzH2Indexed;
  f.extra = testkit::LzH2MovieTiming(1, 10);
  LzH2Writer::Band b{1, {{0x55, 0xFF}, {}, {}, {36}, {1, 2, 3, 4, 5, 6, 7, 8}}};
  // Indexed bands carry their own width in block columns and their place in pixels, so the end of
  // a frame cannot be told from the rows covered; the last flag marks it.
  b.columns = 1;
  b.last = true;
  b.x = 4;
  b.y = 2;
  f.bands.push_back(b);
  RefPtr<LzH2Decoder> d = open(f.Write(), kLzH2ModePicture, 0, true);
  ASSERT_EQ(d->status(), kLzH2Ok);
  bool changed = false;
  RectList rects;
  ASSERT_EQ(d->nextFrame(changed, &rects), kLzH2Ok);
  ASSERT_EQ(rects.count(), 1);
  // Rows 2 and 3 from the top are rows 2 and 3 from the bottom of 6.
  EXPECT_EQ(*rects.begin(), (ShortRect{4, 2, 7, 3}));
  EXPECT_EQ(Bytes(d->target()->row(2) + 4, d->target()->row(2) + 8), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Bytes(d->target()->row(3) + 4, d->target()->row(3) + 8), (Bytes{5, 6, 7, 8}));

  // A band placed past the picture is a bad file.
  f.bands[0].x = 8;
  // Opening does not place any band, so the bad position only shows when the frame is decoded.
  RefPtr<LzH2Decoder> past = open(f.Write(), kLzH2ModePicture, 0, true);
  EXPECT_EQ(past->nextFrame(changed, nullptr), kLzH2BadFile);
}

// A band's first block column uses the first entry of the colour state row,
// wherever the band stands: the second band, at x = 4, takes the colours
// the first band (at x = 0) left there through choice 35 (the state above).
TEST_F(LzH2DecoderTest, PositionedBandsTakeTheStateRowFromItsFirstEntry) {
  LzH2Writer f;
  f.width = 8;
  f.height = 4;
  f.flags |= kLzH2Linear | kLzH2Indexed;
  f.extra = testkit::LzH2MovieTiming(1, 10);
  // Choice 0 reads new colours 1 and 2 and leaves them in state entries 0 and 1; the upper row
  // gets 2 from the set bits of 0x0F.
  LzH2Writer::Band left{1, {{0x55, 0xFF}, {}, {0x0F}, {0}, {1, 2}}};
  left.columns = 1;
  LzH2Writer::Band right{1, {{0x55, 0xFF}, {}, {0x0F}, {35}, {}}};
  right.columns = 1;
  right.last = true;
  right.x = 4;
  right.y = 2;
  f.bands = {left, right};
  RefPtr<LzH2Decoder> d = open(f.Write(), kLzH2ModePicture, 0, true);
  ASSERT_EQ(d->status(), kLzH2Ok);
  bool changed = false;
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  // The right block repeats the left one's colours. Had its state been looked up by picture
  // column, x / 4 = 1, it would have read the second pair of entries, which no band has filled.
  EXPECT_EQ(Rows(*d->target(), 8, 4), (Bytes{
                                          2, 2, 2, 2, 0, 0, 0, 0,  //
                                          1, 1, 1, 1, 0, 0, 0, 0,  //
                                          0, 0, 0, 0, 2, 2, 2, 2,  //
                                          0, 0, 0, 0, 1, 1, 1, 1,  //
                                      }));
}

TEST_F(LzH2DecoderTest, NavigableMovieSeeksAndPermutesNeighbours) {
  RefPtr<LzH2Decoder> d = open(Golden("lzh2_navigable_axis.hex"), kLzH2ModePicture, 0, true);
  ASSERT_EQ(d->status(), kLzH2Ok);
  EXPECT_EQ(d->frameCount(), 2);
  EXPECT_EQ(d->frameGroup(), 0);
  EXPECT_EQ(d->data().axis[0], 3) << "kept by its magnitude";
  EXPECT_EQ(d->timeBase(), 100) << "axis 3 is not above 50";
  // A navigable movie is not stepped through: seekIndexed chooses the frame, then decodePicture
  // draws it. Taking 1 before 0 shows that the order is free.
  ASSERT_EQ(d->seekIndexed(1), kLzH2Ok);
  ASSERT_EQ(d->decodePicture(), kLzH2Ok);
  EXPECT_EQ(Rows(*d->target(), 4, 2), Bytes(8, 9));
  EXPECT_EQ(d->neighbour(0), 8);
  EXPECT_EQ(d->neighbour(1), 7);
  EXPECT_EQ(d->neighbour(2), 5);
  ASSERT_EQ(d->seekIndexed(0), kLzH2Ok);
  ASSERT_EQ(d->decodePicture(), kLzH2Ok);
  EXPECT_EQ(Rows(*d->target(), 4, 2), Bytes(8, 6));
  EXPECT_EQ(d->seekIndexed(2), kLzH2NoSuchFrame);
  EXPECT_EQ(d->seekIndexed(-1), kLzH2NoSuchFrame);
  EXPECT_EQ(d->status(), kLzH2Ok) << "a missing frame is not kept";
  // An index out of range here is a caller's mistake and asserts, unlike an unknown frame above,
  // which is an ordinary status.
  EXPECT_ASSERTION(d->neighbour(6), "spdmouse");
  bool changed = false;
  EXPECT_ASSERTION(d->decodeFrame(changed, nullptr), "spdmovie");
}

TEST_F(LzH2DecoderTest, SubStreamIsReadFromItsPositionAndNotClosed) {
  const std::string movie = LinearMovie(3).Write();
  std::istringstream in("PREFIX" + movie + "SUFFIX");
  // Six is the length of the prefix, so the decoder starts in the middle of the stream. Rewinding
  // later must come back here and not to position 0.
  in.seekg(6);
  {
    // The inner scope destroys the decoder before the stream is checked. The stream belongs to the
    // caller and must stay usable.
    RefPtr<LzH2Decoder> d = new LzH2Decoder(&in, kLzH2ModePicture, 0, true);
    ASSERT_EQ(d->status(), kLzH2Ok);
    bool changed = false;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
    ASSERT_EQ(d->rewind(), kLzH2Ok);
    ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
    EXPECT_EQ(Rows(*d->target(), 4, 2), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  }
  EXPECT_TRUE(in.good());
}

TEST_F(LzH2DecoderTest, SkippingFollowsBandsWithoutDrawing) {
  RefPtr<LzH2Decoder> d = open(LinearMovie(3).Write(), kLzH2ModePicture, 0, true);
  ASSERT_EQ(d->status(), kLzH2Ok);
  d->setSkipping(true);
  bool changed = false;
  ASSERT_EQ(d->nextFrame(changed, nullptr), kLzH2Ok);
  EXPECT_TRUE(changed);
  // The bands were followed and the frame counts as changed, yet the target the decoder made still
  // holds its zeros.
  EXPECT_EQ(Rows(*d->target(), 4, 2), Bytes(8, 0));
  d->setSkipping(false);
  // Without a target nothing can be drawn.
  ASSERT_EQ(d->attachTarget(nullptr, {0, 0}, 0), kLzH2Ok);
  // Detaching is allowed in itself; only the attempt to draw afterwards is refused.
  EXPECT_EQ(d->nextFrame(changed, nullptr), kLzH2NotAllowed);
}

TEST_F(LzH2DecoderTest, LoadPictureFillsTheFilePict) {
  LzH2Writer f = TwoBandStill();
  f.height = 7;  // an odd height: the last row pair's second row is dropped
  f.flags |= kLzH2Transparent;
  put("P.CMP", f.Write());
  RefPtr<FilePict> p = new FilePict;
  ASSERT_EQ(LzH2_loadPicture(*p, "C:\\P.CMP"), kLzH2Ok);
  EXPECT_EQ(p->status, kLzH2Ok);
  EXPECT_EQ(p->size().x, 8);
  EXPECT_EQ(p->size().y, 7);
  // Seven rows of eight pixels. The zeros that end the last of them are the unwritten pixels the
  // final block copied, so they rely on the picture's block starting out as zeros.
  EXPECT_EQ(Rows(*p, 8, 7), Bytes(kTwoBandPixels.begin(), kTwoBandPixels.begin() + 56));
  EXPECT_EQ(p->transparent, 1);
  EXPECT_EQ(p->hotspotX, 4);
  EXPECT_EQ(p->hotspotY, 3);
  EXPECT_EQ(p->flags, 0u) << "count given, no second table, no hotspot";
  // 104 and 171 are filled in when the file gives none of the three values; the flag and hotspot
  // test further down covers the other case.
  EXPECT_EQ(p->value1, 104);
  EXPECT_EQ(p->value2, 171);
  EXPECT_EQ(p->value3, 0);

  RefPtr<FilePict> bad = new FilePict;
  EXPECT_EQ(LzH2_loadPicture(*bad, "C:\\NONE.CMP"), kLzH2NoStream);
  EXPECT_EQ(bad->status, kLzH2NoStream);
  EXPECT_FALSE(bad->hasBlock());
}

// A still picture whose bands end early (a band of no rows ends it) leaves
// its other rows 0, whatever pictures the memory held before: loaded into
// a picture and decoded into the decoder's own target.
TEST_F(LzH2DecoderTest, RowsNoBandReachesAreZero) {
  LzH2Writer f;
  f.width = 8;
  f.height = 8;
  LzH2Writer::Band raw{1, {{0x55, 0xFF}, {}, {}, {36, 36}, {}}};
  for (int i = 0; i < 16; ++i) raw.planes[4].push_back(static_cast<std::uint8_t>(i + 1));
  f.bands = {raw, {0, {}}};
  put("EARLY.CMP", f.Write());
  // Blocks are stored one after another, not row by row: the first holds 1 to 8 and the second 9
  // to 16, so the top row reads 1 to 4 and then 9 to 12.
  Bytes want = {1, 2, 3, 4, 9, 10, 11, 12, 5, 6, 7, 8, 13, 14, 15, 16};
  want.resize(64, 0);
  // pictures of the same size that held other pixels, given back
  const auto dirty = [] {
    // Each picture is given back at the end of its pass, which makes it likely that the next block
    // of this size holds 0xAB unless it is cleared.
    for (int k = 0; k < 4; ++k) {
      RefPtr<Pict> old = new Pict(8, 8);
      for (int y = 0; y < 8; ++y) std::memset(old->row(y), 0xAB, 8);
    }
  };
  dirty();
  RefPtr<FilePict> p = new FilePict;
  ASSERT_EQ(LzH2_loadPicture(*p, "C:\\EARLY.CMP"), kLzH2Ok);
  EXPECT_EQ(Rows(*p, 8, 8), want);
  dirty();
  RefPtr<LzH2Decoder> d = open(f.Write(), kLzH2ModePicture, 0, true);
  ASSERT_EQ(d->status(), kLzH2Ok);
  ASSERT_EQ(d->decodePicture(), kLzH2Ok);
  EXPECT_EQ(Rows(*d->target(), 8, 8), want);
}

TEST_F(LzH2DecoderTest, LoadPictureFlagsHotspotAndValues) {
  LzH2Writer hotspot;
  hotspot.width = 4;
  hotspot.height = 2;
  hotspot.flags |= kLzH2HasHotspot;
  // The explicit length is needed because of the zero byte inside. The two words are little-endian
  // and signed: FE FF is -2.
  hotspot.extra = std::string("\x01\x00\xFE\xFF", 4);  // (1, -2)
  hotspot.bands.push_back({1, {{0x55, 0xFF}, {}, {}, {36}, {1, 2, 3, 4, 5, 6, 7, 8}}});
  std::string valued = hotspot.Write();
  // One value other than 0 is enough to turn off the defaults, so values 1 and 2 are expected as 0
  // rather than 104 and 171.
  valued[19] = 3;  // value 3; values 1 and 2 stay 0
  struct Case {
    const char* what;
    std::string file;
    std::uint16_t flags;
    PictPoint hotspot;
    std::int16_t value1, value2;
    std::uint8_t value3;
    std::uint8_t firstPixel;
  };
  const Case cases[] = {
      {"hotspot given", hotspot.Write(), FilePict::kHotspotGiven, {1, -2}, 104, 171, 0, 1},
      {"a value given", valued, FilePict::kHotspotGiven, {1, -2}, 0, 0, 3, 1},
      {"navigable movie: frame 0",
       Golden("lzh2_navigable_axis.hex"),
       FilePict::kNavigableMovie,
       {2, 1},
       104,
       171,
       0,
       6},
  };
  for (const Case& c : cases) {
    put("V.CMP", c.file);
    RefPtr<FilePict> p = new FilePict;
    ASSERT_EQ(LzH2_loadPicture(*p, "C:\\V.CMP"), kLzH2Ok) << c.what;
    EXPECT_EQ(p->flags, c.flags) << c.what;
    EXPECT_EQ(p->hotspotX, c.hotspot.x) << c.what;
    EXPECT_EQ(p->hotspotY, c.hotspot.y) << c.what;
    EXPECT_EQ(p->value1, c.value1) << c.what;
    EXPECT_EQ(p->value2, c.value2) << c.what;
    EXPECT_EQ(p->value3, c.value3) << c.what;
    EXPECT_EQ(p->row(0)[0], c.firstPixel) << c.what;
  }
}

TEST_F(LzH2DecoderTest, LoadPaletteGroups) {
  // The hand-typed picture has no colours; give one with two colours and
  // one reduced colour.
  std::string file = Golden("lzh2_two_colour_still.hex");
  put("NOCOL.CMP", file);
  // Starts at a value of its own so that the checks prove each call sets the status. Group 0 is
  // the full palette and group 1 the reduced one.
  std::int16_t status = -1;
  EXPECT_EQ(LzH2_loadPalette("C:\\NOCOL.CMP", 0, status), nullptr);
  EXPECT_EQ(status, kLzH2NoSuchFrame);
  EXPECT_EQ(LzH2_loadPalette("C:\\NOCOL.CMP", 1, status), nullptr);
  EXPECT_EQ(status, kLzH2NoSuchFrame);
  EXPECT_EQ(LzH2_loadPalette("C:\\NONE.CMP", 0, status), nullptr);
  EXPECT_EQ(status, kLzH2NoStream);

  // Colours (63,0,1), (2,3,4); reduced (1,1,1); reduction table 0 0.
  const std::string palette =
      std::string("\xFC\x00\x42\x0C\x40", 5) + std::string("\x04\x10\x40", 3) + std::string(2, '\0');
  // The colours are packed six bits per component, high bits first: 63, 0, 1, 2, 3, 4 make 36
  // bits, padded to five bytes. The reduced colour takes three bytes, and the reduction table one
  // byte for each full colour.
  std::string withColours = file.substr(0, 34) + palette + file.substr(34);
  // The header must agree with the inserted bytes: two colours, one reduced colour, and a length
  // at 28 that grows by 5 + 3 + 2 = 10.
  withColours[12] = 2;
  withColours[13] = 1;
  le::Put16(withColours.data() + 28, static_cast<std::uint32_t>(le::U16(file.data() + 28) + palette.size()));
  put("COL.CMP", withColours);
  RefPtr<QuadPalette> full = LzH2_loadPalette("C:\\COL.CMP", 0, status);
  ASSERT_TRUE(full);
  EXPECT_EQ(status, kLzH2Ok);
  ASSERT_EQ(full->count(), 2);
  // Entries are blue, green, red and a zero byte, with each six-bit component times four: (63, 0,
  // 1) becomes 4, 0, 252.
  EXPECT_EQ(Bytes(full->entries(), full->entries() + 8), (Bytes{4, 0, 252, 0, 16, 12, 8, 0}));
  RefPtr<QuadPalette> reduced = LzH2_loadPalette("C:\\COL.CMP", 1, status);
  ASSERT_TRUE(reduced);
  ASSERT_EQ(reduced->count(), 1);
  EXPECT_EQ(Bytes(reduced->entries(), reduced->entries() + 3), (Bytes{4, 4, 4}));
  // The picture still decodes with its palette in front.
  RefPtr<FilePict> p = new FilePict;
  ASSERT_EQ(LzH2_loadPicture(*p, "C:\\COL.CMP"), kLzH2Ok);
  EXPECT_EQ(Rows(*p, 4, 2), (Bytes{7, 7, 7, 7, 9, 9, 9, 9}));
  EXPECT_EQ(p->palette.colours(), 2);
  ASSERT_NE(p->palette.entries(), nullptr);
  EXPECT_EQ(p->flags, FilePict::kHasReduced);
}

TEST_F(LzH2DecoderTest, SetUpStepRunsOnceWhereItsRowStands) {
  static const RegRow kRows[] = {{RegKind::kStep, "frame decoder set-up"}};
  const RegGroup groups[] = {{"pictures", kRows}};
  LzH2_registerSetUp();
  // Binding runs the registered step where its row stands. Afterwards both a second binding and a
  // direct call assert, because the set-up may run only once per registration.
  Startup_BindGroups(groups);
  EXPECT_ASSERTION(Startup_BindGroups(groups), "scapinit");
  EXPECT_ASSERTION(LzH2_setUp(), "scapinit");
  // Registering the layer again arms it once more.
  LzH2_registerSetUp();
  Startup_BindGroups(groups);
  // Both the start-up and the set-up state outlive this test, so they are reset for the tests that
  // follow.
  Startup_resetForTesting();
  LzH2_resetSetUpForTesting();
}

TEST_F(LzH2DecoderTest, RawPicturesFromTheWriterRoundTrip) {
  const int w = 16;
  const int h = 10;
  Bytes pixels(static_cast<std::size_t>(w * h));
  // There are 160 pixels, and stepping by 7 modulo 256 does not repeat within them, so any
  // misplaced pixel shows.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // Five row pairs as bands of one, of two with a shorter last band (2, 2, 1), and as a single
  // band.
  for (int bandRows : {1, 2, 5}) {
    RefPtr<LzH2Decoder> d = open(testkit::LzH2RawPicture(pixels, w, h, bandRows, false, 1), 3, 0, true);
    ASSERT_EQ(d->status(), kLzH2Ok) << bandRows;
    ASSERT_EQ(d->decodePicture(), kLzH2Ok) << bandRows;
    EXPECT_EQ(Rows(*d->target(), w, h), pixels) << bandRows;
  }
  RefPtr<LzH2Decoder> m = open(testkit::LzH2RawPicture(pixels, w, h, 2, true, 4), 3, 0, true);
  ASSERT_EQ(m->status(), kLzH2Ok);
  bool changed = false;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(m->nextFrame(changed, nullptr), kLzH2Ok) << i;
    EXPECT_EQ(Rows(*m->target(), w, h), pixels) << i;
  }
  EXPECT_EQ(m->nextFrame(changed, nullptr), kLzH2End);
}

TEST_F(LzH2DecoderTest, EncodedPicturesAndMoviesRoundTrip) {
  // Flat rows, two-colour stripes and noise, then a square moving over it.
  const int w = 24;
  const int h = 14;
  Bytes scene(static_cast<std::size_t>(w * h));
  // Stripes three pixels wide do not line up with the four-pixel blocks, so the encoder meets both
  // flat and two-colour blocks there, and the rows below are noise.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      scene[static_cast<std::size_t>(y * w + x)] =
          static_cast<std::uint8_t>(y < 4   ? 5
                                    : y < 8 ? ((x / 3) % 2 ? 9 : 200)
                                            : (x * 31 + y * 17) % 251);
  std::vector<Bytes> frames;
  // Each frame starts from the clean scene, so the background the square uncovers must be drawn
  // again. The square moves 3 pixels a frame, off the block grid, over both flat rows and stripes,
  // and reaches column 15 at most.
  for (int f = 0; f < 5; ++f) {
    Bytes frame = scene;
    for (int y = 2; y < 6; ++y)
      for (int x = 0; x < 4; ++x) frame[static_cast<std::size_t>(y * w + 3 * f + x)] = 77;
    frames.push_back(frame);
  }
  // Seven row pairs cut into single ones, into 3, 3 and 1, and left whole.
  for (int bandRows : {1, 3, 7}) {
    RefPtr<LzH2Decoder> still =
        open(testkit::LzH2EncodeFrames({scene}, w, h, bandRows, false), kLzH2ModePicture, 0, true);
    ASSERT_EQ(still->status(), kLzH2Ok);
    ASSERT_EQ(still->decodePicture(), kLzH2Ok) << bandRows;
    EXPECT_EQ(Rows(*still->target(), w, h), scene) << bandRows;

    RefPtr<LzH2Decoder> movie =
        open(testkit::LzH2EncodeFrames(frames, w, h, bandRows, true), kLzH2ModePicture, 0, true);
    ASSERT_EQ(movie->status(), kLzH2Ok);
    // All frames go into the same target, so a wrong pixel in one frame would carry over into
    // later ones that keep or copy it.
    for (std::size_t f = 0; f < frames.size(); ++f) {
      bool changed = false;
      ASSERT_EQ(movie->nextFrame(changed, nullptr), kLzH2Ok) << bandRows << " " << f;
      EXPECT_EQ(Rows(*movie->target(), w, h), frames[f]) << bandRows << " " << f;
    }
  }
}

}  // namespace
