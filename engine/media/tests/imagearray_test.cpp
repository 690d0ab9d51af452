// Image arrays made by compiled programs: the open-file limit, items and
// their bounds, frames decoded pixel for pixel, linear movies read through
// item 1 and advance, read-only elements, describe and the palette.
#include "engine/media/imagearray.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/display/palette_value.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/assoc.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/mempool.h"
#include "engine/foundation/system.h"
#include "engine/foundation/tests/support.h"
#include "engine/media/ilvstream.h"
#include "engine/media/movie.h"
#include "engine/media/movies.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/registration.h"
#include "engine/runtime/tests/values_support.h"
#include "engine/runtime/typetable.h"
#include "testkit/lzh2_writer.h"

namespace enginetest {
namespace {

using ::testing::HasSubstr;
using Frame = std::vector<std::uint8_t>;

constexpr int kW = 16;
constexpr int kH = 8;

// The return type and element type spell the template as ::Kept because this function hides it by
// name inside the namespace. The list outlives a program's run, so a test can look at the arrays
// afterwards; SetUp and TearDown both empty it.
std::vector<::Kept<ImageArray>>& Kept() {
  static std::vector<::Kept<ImageArray>> kept;
  return kept;
}

// Keeps the array on top of the stack and pops it.
std::uint8_t Keep(ExecutionContext* c) {
  Entry* e = ValueStack_At(0);
  // An empty stack or a value of another type adds nothing and raises no error here; make()
  // notices it by comparing the list's size with the number of files.
  if (auto* a = e ? dynamic_cast<ImageArray*>(e->value()) : nullptr) Kept().emplace_back(a);
  return c->returnNothingPop1();
}

constexpr RegRow kTestRows[] = {
    {RegKind::kType, "Bitmap value", 1, RegReader::kAnswersNull},
    {RegKind::kNative, "Test_KeepArray", 1},
    {RegKind::kNative, "Vars_MakeValue", 1},
};
// An item is a bitmap value: its class is one of the bitmap value's.
const RegGroup kGroups[] = {{"image array test", kTestRows}, {"movies", Registration_Movies()}};
const std::map<std::string, std::string> kParents = {
    {"Movie", "ThingValue"},        {"MoviePlayer", "Player"},      {"ImageArray", "ThingValue"},
    {"Bitmap value", "ThingValue"}, {"ImageFrame", "Bitmap value"},
};

// Frames of distinct pixels.
std::vector<Frame> Frames(int n, int w = kW, int h = kH) {
  std::vector<Frame> out;
  for (int f = 0; f < n; ++f) {
    Frame p(static_cast<std::size_t>(w * h));
    // Runs of three equal pixels, shifted by 5 per frame, modulo 11: frame 0 starts 0 0 0 1 1 1,
    // frame 1 starts 5 5 5 6 6 6, frame 2 starts 10 10 10 0 0 0. Frames 0 to 10 all differ; frame
    // 11 would equal frame 0, so ask for no more than 11.
    for (std::size_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<std::uint8_t>((i / 3 + std::size_t(f) * 5) % 11);
    out.push_back(p);
  }
  return out;
}

// Copies width() bytes from the start of each row, so the result is packed and can be compared
// with a Frame however far apart the rows lie in memory.
Frame Pixels(Pict& p) {
  Frame out;
  for (int y = 0; y < p.height(); ++y) out.insert(out.end(), p.row(y), p.row(y) + p.width());
  return out;
}

// The bitmap behind an item's entry.
ImageFrameBitmap* BitmapOf(Entry* e) {
  // Null for a missing entry, a value that is no bitmap value, or a bitmap of another class. Tests
  // that use the result unchecked rely on the item being there.
  auto* v = e ? dynamic_cast<BitmapValue*>(e->value()) : nullptr;
  return v ? dynamic_cast<ImageFrameBitmap*>(v->bitmap()) : nullptr;
}

// A missing bitmap or picture gives an empty frame, so a comparison with real pixels fails instead
// of crashing. A FatalError from decoding passes through to the caller.
Frame Decoded(Entry* e) {
  ImageFrameBitmap* b = BitmapOf(e);
  if (!b) return {};
  RefPtr<Pict> p;
  b->picture(p);
  return p ? Pixels(*p) : Frame{};
}

class ImageArrayTest : public ValuesRunTest {
 protected:
  ImageArrayTest() : ValuesRunTest(kGroups, kParents) {}
  // The stream, window, file name and memory settings are global to the process, so they are put
  // back before each test. The natives are added after the base SetUp and before a program can
  // name them.
  void SetUp() override {
    ValuesRunTest::SetUp();
    IlvStream_resetForTesting();
    VgaWin_resetForTesting();
    FileNameAssoc_resetForTesting();
    System_setUsableMemory(std::int64_t{64} << 20);
    Kept().clear();
    Movies_registerNatives();
    Natives_add("Test_KeepArray", &Keep);
    frames_ = Frames(4);
    // Four frames of 16 by 8, coded as a linear movie: later frames are reached by advancing from
    // item 1, not by their own item number.
    put("GAME/LIN.LZH", testkit::LzH2EncodeFrames(frames_, kW, kH, 2, true));
  }
  void TearDown() override {
    // items and their array hold each other: the collector frees them
    Kept().clear();
    // The collector can free the arrays only after the list above has dropped its references; the
    // global state is reset after that.
    MemPool::collect();
    ImageFile::resetForTesting();
    Movie_resetForTesting();
    IlvStream_resetForTesting();
    VgaWin_resetForTesting();
    FileNameAssoc_resetForTesting();
    ValuesRunTest::TearDown();
  }
  // Runs a program that makes an array of each file (under GAME) and keeps it.
  void make(const std::vector<std::string>& files) {
    // The program makes and keeps one array after another, so Kept()[i] belongs to files[i]. The
    // size check assumes the list was empty, so call this once per SetUp.
    testkit::Script s(program_);
    for (const std::string& f : files)
      s.Cmd("ImageArray_newFromPath").Str("C:\\GAME\\" + f).Cmd("Test_KeepArray");
    ASSERT_EQ(runToError(s), "");
    ASSERT_EQ(Kept().size(), files.size());
  }
  // Sets a built-in property through its setter; answers the message left.
  static std::string set(Thing* owner, std::int16_t id, Thing* value) {
    // Without this, a message left by an earlier call would be taken for this setter's answer. An
    // empty answer means the value was accepted.
    Engine_clearCurrentMessage();
    Entry* e = owner->getBuiltinProperty(id);
    // A text of its own, so that a property without a setter cannot pass for a success.
    if (!e || !e->routine()) return "no setter";
    // Holds the value during the call, so a setter that takes and drops a reference does not free
    // it under the caller.
    RefPtr<Thing> hold(value);
    e->routine()(owner, id, value);
    return Engine_currentMessage ? Engine_currentMessage : "";
  }

  std::vector<Frame> frames_;
};

TEST_F(ImageArrayTest, TheLeastRecentlyUsedFileIsClosedAtTheLimit) {
  for (const char* f : {"B.LZH", "C.LZH"})
    put(std::string("GAME/") + f, testkit::LzH2EncodeFrames(frames_, kW, kH, 2, true));
  make({"LIN.LZH", "B.LZH", "C.LZH"});
  ImageArray* a = Kept()[0].get();
  ImageArray* b = Kept()[1].get();
  ImageArray* c = Kept()[2].get();
  RefPtr<Thing> two(NumberValue_NewInteger(2));
  // Set through one array but read from ImageFile: the limit is shared by all arrays, and further
  // down it is lowered through b.
  ASSERT_EQ(set(a, imagearrayid::kCacheSize, two.get()), "");
  ASSERT_EQ(ImageFile::cacheSize(), 2);

  // With a limit of 2, a and b fill it. Touching c closes a, the one used longest ago; touching a
  // again closes b, since c was used later. The last touch of c closes nothing but makes a the
  // oldest, which the limit of 1 below depends on.
  struct Step {
    ImageArray* touched;
    bool aOpen, bOpen, cOpen;
  } const steps[] = {
      {a, true, false, false}, {b, true, true, false}, {c, false, true, true},  // the first file is closed
      {a, true, false, true},                                                   // reopened; the second closed
      {c, true, false, true},  // already open: nothing closes
  };
  for (const Step& s : steps) {
    // reading on through item 1 needs the file's decoder
    ImageFrameBitmap* first = BitmapOf(s.touched->findEntry(1, 0, 0));
    ASSERT_NE(first, nullptr);
    // No array is touched more than twice, so the four frames never run out and each step moves
    // exactly one. The second touch of a also reads on after its file was closed.
    EXPECT_EQ(first->advance(1), 1);
    EXPECT_EQ(a->file()->isOpen(), s.aOpen);
    EXPECT_EQ(b->file()->isOpen(), s.bOpen);
    EXPECT_EQ(c->file()->isOpen(), s.cOpen);
    EXPECT_LE(ImageFile::openCount(), 2);
  }

  // limits of 0 or below are refused and change nothing
  for (std::int32_t n : {0, -3}) {
    RefPtr<Thing> bad(NumberValue_NewInteger(n));
    EXPECT_EQ(set(a, imagearrayid::kCacheSize, bad.get()), "CacheSize must be greater than 0");
    EXPECT_EQ(ImageFile::cacheSize(), 2);
    EXPECT_EQ(ImageFile::openCount(), 2);
  }
  // a smaller limit closes the oldest at once
  RefPtr<Thing> one(NumberValue_NewInteger(1));
  // The table ended with c touched last, so a is the one to go, although the limit is set through
  // b, whose file is already closed.
  ASSERT_EQ(set(b, imagearrayid::kCacheSize, one.get()), "");
  EXPECT_TRUE(c->file()->isOpen());
  EXPECT_FALSE(a->file()->isOpen());

  ImageFile::closeAll();
  EXPECT_EQ(ImageFile::openCount(), 0);
  EXPECT_FALSE(c->file()->isOpen());
}

TEST_F(ImageArrayTest, ArraysOfOneFileShareItsImageFile) {
  make({"LIN.LZH", "LIN.LZH"});
  // The pointers are compared: both arrays use one ImageFile object, not two that name the same
  // path.
  EXPECT_EQ(Kept()[0]->file(), Kept()[1]->file());
}

TEST_F(ImageArrayTest, ItemsOutsideTheFramesAreNone) {
  const std::uint8_t values[3] = {10, 20, 30};
  put("GAME/NAV.LZH", testkit::LzH2SmallNavigable(values));
  make({"LIN.LZH", "NAV.LZH"});
  struct Case {
    ImageArray* array;
    int count;
  } const cases[] = {{Kept()[0].get(), 4}, {Kept()[1].get(), 3}};
  // Items count from 1, so for LIN.LZH 1 to 4 exist while -1, 0 and 5 give null. The linear and
  // the navigable file must answer alike.
  for (const Case& c : cases) {
    EXPECT_EQ(c.array->countEntries(0, 0), c.count);
    EXPECT_EQ(c.array->findEntry(0, 0, 0), nullptr);
    EXPECT_EQ(c.array->findEntry(c.count + 1, 0, 0), nullptr);
    EXPECT_EQ(c.array->findEntry(-1, 0, 0), nullptr);
    EXPECT_NE(c.array->findEntry(c.count, 0, 0), nullptr);
    // a name finds nothing and counts nothing
    EXPECT_EQ(c.array->findEntry(1, 5, 0), nullptr);
    EXPECT_EQ(c.array->countEntries(5, 0), 0);
    // items pass a bitmap-value filter and no other
    const std::int16_t bitmaps = TypeRecord::typeNumber(Types_bitmapValue());
    const std::int16_t arrays = TypeRecord::typeNumber(Types_imageArray());
    EXPECT_EQ(c.array->countEntries(0, bitmaps), c.count);
    // The filter decides whether an item is found, not which entry stands for it: both lookups
    // give the same pointer.
    EXPECT_EQ(c.array->findEntry(1, 0, bitmaps), c.array->findEntry(1, 0, 0));
    EXPECT_EQ(c.array->countEntries(0, arrays), 0);
    EXPECT_EQ(c.array->findEntry(1, 0, arrays), nullptr);
    // the same item is the same entry; its neighbours are the items around it
    Entry* first = c.array->firstEntry();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, c.array->findEntry(1, 0, 0));
    // Neighbours are asked of the entry's handler, and before item 1 there is none.
    EXPECT_EQ(first->handler()->nextEntry(first), c.array->findEntry(2, 0, 0));
    EXPECT_EQ(first->handler()->previousEntry(first), nullptr);
  }
}

TEST_F(ImageArrayTest, NavigableFramesDecodeInAnyOrder) {
  const std::uint8_t values[3] = {10, 20, 30};
  put("GAME/NAV.LZH", testkit::LzH2SmallNavigable(values));
  const std::vector<Frame> frames = Frames(5);
  put("GAME/NAV5.LZH", testkit::LzH2EncodeNavigable(frames, kW, kH));
  make({"NAV.LZH", "NAV5.LZH"});
  ImageArray* a = Kept()[0].get();
  // Starts at the last item and then goes back, so a decoder that could only read forward would
  // fail.
  for (int n : {3, 1, 2}) {
    SCOPED_TRACE(n);
    // A frame of this file is eight pixels of one value: item 3 is eight times 30, from values[2].
    EXPECT_EQ(Decoded(a->findEntry(n, 0, 0)), Frame(8, values[n - 1]));
  }
  RefPtr<Pict> p;
  BitmapOf(a->findEntry(2, 0, 0))->picture(p);
  EXPECT_EQ(p->hotspotX, 2);
  EXPECT_EQ(p->hotspotY, 1);

  // frames coded alone, each as one band
  ImageArray* five = Kept()[1].get();
  ASSERT_EQ(five->countEntries(0, 0), 5);
  // Mixes jumps forward and back; item n is compared with frames[n - 1].
  for (int n : {4, 1, 5, 2, 3}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Decoded(five->findEntry(n, 0, 0)), frames[static_cast<std::size_t>(n - 1)]);
  }
}

// The cache may purge frame pictures between the steps (a navigable frame
// used after each step goes first, so everything removable before it goes
// too): the frame reached stays what it was.
TEST_F(ImageArrayTest, ALinearMovieIsReadThroughItemOneAndAdvance) {
  put("GAME/NAV.LZH", testkit::LzH2EncodeNavigable(Frames(2), kW, kH));
  make({"LIN.LZH", "NAV.LZH"});
  ImageArray* a = Kept()[0].get();
  // Decoding this bitmap after each step makes its picture the most recently used one, so purging
  // until it is gone also takes the linear movie's picture if that can be removed.
  ImageFrameBitmap* witness = BitmapOf(Kept()[1]->findEntry(1, 0, 0));
  Entry* first = a->findEntry(1, 0, 0);
  EXPECT_EQ(Decoded(first), frames_[0]);
  ImageFrameBitmap* b = BitmapOf(first);
  // advance answers how many frames it really moved. From frame 3, a step of 5 finds one frame
  // left, so it answers 1 and stays at 4; a further step answers 0. Zero and negative steps leave
  // the frame alone.
  struct Step {
    std::int32_t k;
    int moved;
    std::int32_t frame;  // 1-based, after the step
  } const steps[] = {
      {0, 0, 1},              // nothing
      {-2, 0, 1},             // nothing
      {2, 2, 3},  {5, 1, 4},  // the movie's end stops it
      {1, 0, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.k);
    EXPECT_EQ(b->advance(s.k), s.moved);
    EXPECT_EQ(b->frameNumber(), s.frame);
    RefPtr<Pict> used;
    witness->picture(used);
    const Pict* gone = used.get();
    // The reference is dropped so that the cache may purge the picture. The raw pointer is still
    // read below, which relies on the Pict object outliving its block.
    used = nullptr;
    PurgeCacheUntil([gone] { return !gone->hasBlock(); });
    // Makes sure a purge really took place; without it the comparison below would prove nothing
    // about one.
    ASSERT_FALSE(gone->hasBlock());
    RefPtr<Pict> p;
    b->picture(p);
    EXPECT_EQ(Pixels(*p), frames_[static_cast<std::size_t>(s.frame - 1)]);
  }
}

TEST_F(ImageArrayTest, ALinearMovieBeyondItemOneIsFatal) {
  make({"LIN.LZH"});
  // Finding the item succeeds even in a linear movie; the error comes when its pixels are asked
  // for.
  Entry* third = Kept()[0]->findEntry(3, 0, 0);
  ASSERT_NE(third, nullptr);
  try {
    Decoded(third);
    ADD_FAILURE() << "decoded";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.text, "See zul.log for details.");
  }
  EXPECT_THAT(Log(), HasSubstr("C:\\GAME\\LIN.LZH is a linear (delta) movie and\n"
                               " can only be accessed via item #1 or\n"
                               " with the advance command.\n"));
}

TEST_F(ImageArrayTest, AdvanceResumesAfterItsFileWasClosedAndReopened) {
  put("GAME/B.LZH", testkit::LzH2EncodeFrames(Frames(2), kW, kH, 2, true));
  make({"LIN.LZH", "B.LZH"});
  ImageArray* a = Kept()[0].get();
  ImageArray* b = Kept()[1].get();
  // With room for one open file, decoding from b has to close a's.
  ASSERT_TRUE(ImageFile::setCacheSize(1));
  ImageFrameBitmap* first = BitmapOf(a->findEntry(1, 0, 0));
  ASSERT_EQ(first->advance(1), 1);
  Decoded(b->findEntry(1, 0, 0));
  ASSERT_FALSE(a->file()->isOpen());
  // the saved position holds: the next frame follows on
  EXPECT_EQ(first->advance(1), 1);
  EXPECT_EQ(first->frameNumber(), 3);
  RefPtr<Pict> p;
  first->picture(p);
  EXPECT_EQ(Pixels(*p), frames_[2]);
}

TEST_F(ImageArrayTest, ElementsAreReadOnlyAndNothingIsAppended) {
  make({"LIN.LZH"});
  ImageArray* a = Kept()[0].get();
  RefPtr<Entry> extra(new Entry(NumberValue_NewInteger(1)));
  Engine_clearCurrentMessage();
  a->appendEntry(extra.get());
  ASSERT_NE(Engine_currentMessage, nullptr);
  EXPECT_STREQ(Engine_currentMessage, "Can't append to a Image Array");
  Entry* first = a->findEntry(1, 0, 0);
  Engine_clearCurrentMessage();
  // A refusal shows twice, as a false result and as a message, and the message was cleared first
  // so that the one from appendEntry cannot stand in for it.
  EXPECT_FALSE(first->handler()->replaceValue(first, extra->value()));
  ASSERT_NE(Engine_currentMessage, nullptr);
  EXPECT_STREQ(Engine_currentMessage, "Image array elements are read-only.\n");
  EXPECT_EQ(a->countEntries(0, 0), 4);
}

TEST_F(ImageArrayTest, DescribeNamesTheFileItsSizeAndFrameCount) {
  // A size and count unlike those of LIN.LZH, so the description must come from this file; ten
  // frames are still within what Frames() keeps distinct.
  put("GAME/BIG.LZH", testkit::LzH2EncodeFrames(Frames(10, 320, 240), 320, 240, 8, true));
  testkit::Script s(program_);
  s.Cmd("ImageArray_newFromPath").Str("C:\\GAME\\BIG.LZH").Cmd("Test_Print");
  const std::vector<std::string> seen = run(s);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "ImageArray {\n    FILE: C:\\GAME\\BIG.LZH\n    SIZE: 320, 240\n    FRAMECOUNT: 10\n} ");
}

TEST_F(ImageArrayTest, AFileThatCannotBeOpenedEndsTheProgram) {
  // This file exists but holds no movie, while NONE.LZH does not exist; both must end in the same
  // error and log line.
  put("GAME/BAD.LZH", "LzH2 but not a movie");
  for (const char* f : {"NONE.LZH", "BAD.LZH"}) {
    SCOPED_TRACE(f);
    testkit::Script s(program_);
    // Printing is the step that needs the file: making the array alone opens nothing, as the next
    // test shows.
    s.Cmd("ImageArray_newFromPath").Str(std::string("C:\\GAME\\") + f).Cmd("Test_Print");
    EXPECT_EQ(runToError(s), "Error: see zul.log for details");
    EXPECT_THAT(Log(), HasSubstr(std::string(" loading movie file C:\\GAME\\") + f + "\n"));
    // Gives the next file a fresh program and state. The closing SetUp also leaves the fixture
    // ready for the TearDown that the framework runs itself.
    TearDown();
    SetUp();
  }
}

// Keeping an array in a variable opens nothing: a file that cannot be
// opened ends the program only when a frame is needed.
TEST_F(ImageArrayTest, KeepingAnArrayInAVariableOpensNoFile) {
  testkit::Script s(program_);
  // The missing file comes first, so an attempt to open it would end the program before the second
  // array is made.
  s.Cmd("ImageArray_newFromPath").Str("C:\\GAME\\NONE.LZH").Cmd("Vars_MakeValue").Id(program_.Name("gone"));
  s.Cmd("ImageArray_newFromPath").Str("C:\\GAME\\LIN.LZH").Cmd("Vars_MakeValue").Id(program_.Name("lin"));
  EXPECT_EQ(runToError(s), "");
  EXPECT_EQ(ImageFile::openCount(), 0);
}

TEST_F(ImageArrayTest, ThePaletteIsTheFilesAndASubstituteReachesTheFrames) {
  make({"LIN.LZH"});
  ImageArray* a = Kept()[0].get();
  ImageFrameBitmap* b = BitmapOf(a->findEntry(1, 0, 0));
  // Noted before the palette changes, since the test checks a rise of one and not a fixed number.
  const std::int32_t level = b->levelFor(0);
  Entry* e = a->getBuiltinProperty(kBitmapPaletteId);
  auto* palette = e ? dynamic_cast<PaletteValue*>(e->value()) : nullptr;
  ASSERT_NE(palette, nullptr);
  // Holding a reference keeps this Frap alive while the substitute is in place, so the pointer
  // comparison after close() is with the same object and not with a reused address.
  const RefPtr<Frap> own(a->file()->frap());
  EXPECT_EQ(palette->frap(), own.get());
  Entry* again = a->getBuiltinProperty(kBitmapPaletteId);
  EXPECT_EQ(again ? again->value() : nullptr, palette);  // made once

  RefPtr<PaletteValue> other(new PaletteValue(16, 0));
  ASSERT_EQ(set(a, kBitmapPaletteId, other.get()), "");
  RefPtr<Frap> f;
  b->frap(f);
  // The bitmap was fetched before the palette was set, so the change reaches items already handed
  // out.
  EXPECT_EQ(f.get(), other->frap());
  EXPECT_EQ(b->levelFor(0), level + 1);
  Entry* changed = a->getBuiltinProperty(kBitmapPaletteId);
  auto* now = changed ? dynamic_cast<PaletteValue*>(changed->value()) : nullptr;
  ASSERT_NE(now, nullptr);
  // The Frap behind the value is compared, not the PaletteValue, so the property may answer with a
  // value object of its own.
  EXPECT_EQ(now->frap(), other->frap());

  // closing drops the substitute with the source
  a->close();
  EXPECT_FALSE(a->file()->isOpen());
  EXPECT_EQ(a->file()->frap(), own.get());
}

}  // namespace
}  // namespace enginetest
