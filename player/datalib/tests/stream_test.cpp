// Streams over chunked resources: which bytes a range gives, and which
// references it takes and gives back.
#include <gtest/gtest.h>

#include "datalib_fixture.h"
#include "player/datalib/section_reader.h"

namespace datalib_test {
namespace {

class StreamTest : public DataLibFixture {
 protected:
  // Resource 7 in three chunks of 40, 30 and 50 bytes, separated by other
  // ids in the same list; flags of the first chunk as given.
  void Open(std::uint16_t first_flags, int mode = 5) {
    testkit::DataLibSection s;
    s.Add(kWave, 7, Pattern(40), first_flags)
        .Add(kWave, 8, "x")
        .Add(kWave, 7, Pattern(30, 40))
        .Add(kWave, 9, "y")
        .Add(kWave, 7, Pattern(50, 70))
        .Add(kWave, 10, Pattern(100000));  // keeps a background open reading
    PutLibrary(1, s);
    ASSERT_EQ(doc_.OpenLibrary(1, mode), 1);
    if (mode < 5) {
      doc_.ReadAhead(1);  // the header
      doc_.ReadAhead(1);  // the directory and the first resources
    }
    section_ = doc_.Library(1)->Sections().front().get();
    first_ = section_->FindEntry(7, kWave);
    second_ = section_->NextChunk(first_);
    third_ = section_->NextChunk(second_);
    ASSERT_NE(third_, nullptr);
    EXPECT_EQ(section_->NextChunk(third_), nullptr);
  }
  std::vector<std::uint32_t> Counts() const { return {first_->refs, second_->refs, third_->refs}; }

  datalib::CSectionBase* section_ = nullptr;
  LibraryEntry* first_ = nullptr;
  LibraryEntry* second_ = nullptr;
  LibraryEntry* third_ = nullptr;
};

TEST_F(StreamTest, RangesReadAcrossChunks) {
  Open(1);
  std::unique_ptr<CResourceStream> st(doc_.OpenResourceStream(7, kWave));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->Size(), 120u);
  EXPECT_TRUE(st->HasNext());
  const std::string all = Pattern(120);
  struct Case {
    std::uint32_t from, to;
  } cases[] = {{0, 38}, {0, 40}, {10, 60}, {39, 41}, {40, 70}, {45, 120}, {0, 120}, {119, 120}};
  for (const auto& c : cases) {
    const void* p = st->Lock(c.from, c.to);
    ASSERT_NE(p, nullptr) << c.from << "-" << c.to;
    EXPECT_EQ(Bytes(p, c.to - c.from), all.substr(c.from, c.to - c.from)) << c.from << "-" << c.to;
    st->Unlock(c.from, c.to);
    EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{0, 0, 0})) << c.from << "-" << c.to;
  }
  // Past the end: the missing bytes read as zeros; from past the end: nothing.
  EXPECT_EQ(Bytes(st->Lock(110, 130), 20), all.substr(110) + std::string(10, '\0'));
  st->Unlock(110, 130);
  EXPECT_EQ(st->Lock(120, 130), nullptr);
  // An empty or reversed range is refused.
  EXPECT_EQ(st->Lock(10, 10), nullptr);
  EXPECT_EQ(st->Lock(20, 10), nullptr);
  EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST_F(StreamTest, RangeEndingAtAChunkBoundaryLeavesTheNextChunkAlone) {
  Open(1);
  std::unique_ptr<CResourceStream> st(doc_.OpenResourceStream(7, kWave));
  ASSERT_NE(st, nullptr);
  ASSERT_NE(st->Lock(0, 40), nullptr);
  EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{1, 0, 0}));
  st->Unlock(0, 40);
  EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST_F(StreamTest, UnlockGivesBackOnlyTheStreamsOwnReferences) {
  for (std::uint16_t flags : {std::uint16_t{1}, std::uint16_t{0x81}}) {
    SCOPED_TRACE(flags);
    Open(flags, flags == 1 ? 5 : 2);                 // a streamed resource is opened while it is read
    ASSERT_NE(doc_.GetResource(7, kWave), nullptr);  // someone else holds chunk 1
    std::unique_ptr<CResourceStream> st(doc_.OpenResourceStream(7, kWave));
    ASSERT_NE(st, nullptr);
    ASSERT_NE(st->Lock(0, 120), nullptr);
    EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{2, 1, 1}));
    st->Unlock(0, 120);
    EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{1, 0, 0}));
    st->Unlock(0, 120);  // nothing more of its own to give back
    EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{1, 0, 0}));
    doc_.ReleaseResource(7, kWave);
    EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{0, 0, 0}));
    st.reset();
    doc_.CloseLibrary(1);
  }
}

TEST_F(StreamTest, StreamedResourceDropsUsedUpChunksWhole) {
  Open(0x81, 2);
  std::unique_ptr<CResourceStream> st(doc_.OpenResourceStream(7, kWave));
  ASSERT_NE(st, nullptr);
  ASSERT_NE(st->Lock(0, 10), nullptr);
  ASSERT_NE(st->Lock(5, 20), nullptr);
  ASSERT_NE(st->Lock(35, 50), nullptr);
  EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{3, 1, 0}));
  st->Unlock(0, 45);  // only the first chunk is used up
  EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{0, 1, 0}));
  st->Unlock(40, 70);
  EXPECT_EQ(Counts(), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST_F(StreamTest, WhoMayOpenAStream) {
  Open(0);  // flags 0, section read completely: no stream
  EXPECT_EQ(doc_.OpenResourceStream(7, kWave), nullptr);
  doc_.CloseLibrary(1);
  Open(1);  // flags word 1: always
  EXPECT_NE(std::unique_ptr<CResourceStream>(doc_.OpenResourceStream(7, kWave)), nullptr);
  doc_.CloseLibrary(1);
  Open(0, 2);  // still reading in the background: yes
  EXPECT_NE(std::unique_ptr<CResourceStream>(doc_.OpenResourceStream(7, kWave)), nullptr);
  EXPECT_NE(section_->Block(), nullptr);
}

}  // namespace
}  // namespace datalib_test
