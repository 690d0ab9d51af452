// The resource service: finding, loading, sharing and releasing resources of
// the open libraries, nested archives, and what a broken file does.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "datalib_fixture.h"

namespace datalib_test {
namespace {

using datalib::CSectionBase;

class PlayDocTest : public DataLibFixture {
 protected:
  LibraryEntry* Entry(int lib, std::uint32_t id, std::uint32_t type, std::size_t section = 0) {
    return doc_.Library(lib)->Sections().at(section)->FindEntry(id, type);
  }
  std::uint32_t Refs(int lib, std::uint32_t id, std::uint32_t type) { return Entry(lib, id, type)->refs; }
};

// A subscriber that runs a callback for one message id.
struct Hook : CSubscriber {
  std::function<void(MessageRecord*)> fn;
  const char* GetName() override { return "hook"; }
  int HandleMessage(MessageRecord* m, MsgWord*) override {
    fn(m);
    return 1;
  }
  bool Init(CDispatcher*) override { return true; }
};

TEST_F(PlayDocTest, OpeningAtOnceAnnouncesEveryResourceAndCompletion) {
  testkit::DataLibSection s;
  s.Add(kBmap, 1, "one").Add(kButn, 2, "button").Add(kBmap, 3, "three");
  PutLibrary(1, s);
  settings_.Set("Common", "StartUp", "1");
  ASSERT_EQ(doc_.OpenLibrary(0, 5), 1);  // 0 is the start library
  EXPECT_EQ(Loaded(),
            (std::vector<std::pair<MsgWord, MsgWord>>{{1, T(kBmap)}, {3, T(kBmap)}, {2, T(kButn)}}));
  for (const auto& m : Sent(MSG_RESOURCE_LOADED))
    EXPECT_EQ(m.at(2), PtrWord(static_cast<CLibrarySection*>(doc_.Library(1)->Sections().front().get())));
  EXPECT_EQ(Sent(MSG_LIBRARY_DATA_READY), (std::vector<std::vector<MsgWord>>{{1}}));
  EXPECT_EQ(Bytes(doc_.GetResource(2, kButn), 6), "button");
  EXPECT_EQ(doc_.OpenLibrary(1, 5), 0);  // already open
  EXPECT_EQ(doc_.GetResource(4, kBmap), nullptr);
  EXPECT_EQ(doc_.GetResource(0, kBmap), nullptr);
  EXPECT_EQ(doc_.GetResource(0x10001, kBmap), nullptr);
  EXPECT_EQ(doc_.GetResourceSize(3, kBmap), 5u);
  EXPECT_EQ(doc_.GetResourceSize(9, kBmap), 0u);
}

TEST_F(PlayDocTest, BackgroundOpenFindsNothingUntilTheDirectoryIsIn) {
  testkit::DataLibSection s;
  s.Add(kBmap, 1, Pattern(50000)).Add(kBmap, 2, Pattern(70000, 7));
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 3), 1);
  EXPECT_EQ(doc_.GetResource(2, kBmap), nullptr);
  doc_.ReadAhead(1);  // 16 bytes: the section header
  doc_.ReadAhead(1);  // 1200 bytes: the directory
  EXPECT_TRUE(Loaded().empty());
  // Asked for now, the bytes are read at once up to the resource's end.
  EXPECT_EQ(Bytes(doc_.GetResource(2, kBmap), 70000), Pattern(70000, 7));
  EXPECT_EQ(Loaded(), (std::vector<std::pair<MsgWord, MsgWord>>{{1, T(kBmap)}, {2, T(kBmap)}}));
  EXPECT_EQ(Sent(MSG_LIBRARY_DATA_READY).size(), 1u);
  // Once read completely the section keeps its buffer; addresses stay.
  EXPECT_EQ(doc_.Library(1)->Sections().front()->Block(), nullptr);
  doc_.ReadAhead(5);
  EXPECT_EQ(doc_.Cache().BlockCount(), 0u);
  EXPECT_EQ(Bytes(doc_.GetResource(1, kBmap), 50000), Pattern(50000));
}

// A release reaches every library that has the entry, not only the one
// that handed the last reference out.
TEST_F(PlayDocTest, NewestLibraryWinsAndReleaseReachesEveryLibrary) {
  testkit::DataLibSection a, b, c;
  a.Add(kBmap, 5, "older");
  b.Add(kBmap, 5, "newer");
  c.Add(kBmap, 6, "other");
  PutLibrary(1, a);
  PutLibrary(2, b);
  PutLibrary(3, c);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  EXPECT_EQ(Bytes(doc_.GetResource(5, kBmap), 5), "older");
  EXPECT_EQ(Bytes(doc_.GetResource(5, kBmap), 5), "older");
  ASSERT_EQ(doc_.OpenLibrary(2, 5), 2);
  ASSERT_EQ(doc_.OpenLibrary(3, 5), 3);
  EXPECT_EQ(Bytes(doc_.GetResource(5, kBmap), 5), "newer");
  EXPECT_EQ(Refs(1, 5, kBmap), 2u);
  EXPECT_EQ(Refs(2, 5, kBmap), 1u);
  doc_.ReleaseResource(5, kBmap);
  EXPECT_EQ(Refs(2, 5, kBmap), 0u);
  EXPECT_EQ(Refs(1, 5, kBmap), 1u);  // one reference from each library
  EXPECT_EQ(doc_.OutstandingHandouts(), 1u);
  doc_.ReleaseResource(5, kBmap);
  EXPECT_EQ(Refs(1, 5, kBmap), 0u);
  doc_.ReleaseResource(5, kBmap);  // one too many: nothing happens
  EXPECT_EQ(Refs(1, 5, kBmap), 0u);
  EXPECT_EQ(Refs(2, 5, kBmap), 0u);
  EXPECT_EQ(doc_.OutstandingHandouts(), 0u);
}

TEST_F(PlayDocTest, StandAloneResourceIsLoadedAndFreedByReferences) {
  testkit::DataLibSection s;
  s.Add(kBmap, 7, Pattern(3000), 2);
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  EXPECT_TRUE(Loaded().empty());  // not in the section: nothing until asked
  const std::size_t blocks = doc_.Cache().BlockCount();
  const void* p = doc_.GetResource(7, kBmap);
  EXPECT_EQ(Bytes(p, 3000), Pattern(3000));
  EXPECT_EQ(doc_.GetResource(7, kBmap), p);
  EXPECT_EQ(Loaded(), (std::vector<std::pair<MsgWord, MsgWord>>{{7, 0}}));
  EXPECT_EQ(doc_.Cache().BlockCount(), blocks);  // its block went at once
  doc_.ReleaseResource(7, kBmap);
  EXPECT_TRUE(Unloaded().empty());
  doc_.ReleaseResource(7, kBmap);
  EXPECT_EQ(Unloaded(), (std::vector<std::pair<MsgWord, MsgWord>>{{7, 0}}));
  EXPECT_EQ(Entry(1, 7, kBmap)->address, nullptr);
  EXPECT_EQ(Bytes(doc_.GetResource(7, kBmap), 3000), Pattern(3000));
  EXPECT_EQ(Loaded().size(), 2u);
}

TEST_F(PlayDocTest, ClosingAnnouncesEveryLoadedResourceWithItsType) {
  testkit::DataLibSection s;
  s.Add(kBmap, 1, "a").Add(kButn, 2, "b").Add(kBmap, 3, "c", 2);
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  ASSERT_NE(doc_.GetResource(3, kBmap), nullptr);
  bus_.ClearLog();
  EXPECT_EQ(doc_.CloseLibrary(1), 1);
  EXPECT_EQ(Unloaded(),
            (std::vector<std::pair<MsgWord, MsgWord>>{{1, T(kBmap)}, {3, T(kBmap)}, {2, T(kButn)}}));
  EXPECT_EQ(doc_.CloseLibrary(1), 0);
  EXPECT_EQ(doc_.GetResource(1, kBmap), nullptr);
  EXPECT_EQ(doc_.OutstandingHandouts(), 0u);
}

TEST_F(PlayDocTest, HandlersMayUseTheServiceWhileResourcesComeAndGo) {
  testkit::DataLibSection s;
  s.Add(kBmap, 1, "first").Add(kBmap, 2, "second");
  PutLibrary(1, s);
  // An unload handler looks the resource up again, as script variables do.
  std::vector<std::string> seen;
  Hook on_unload;
  on_unload.fn = [&](MessageRecord* m) {
    const auto id = static_cast<std::uint32_t>(m->IntArg(0));
    seen.push_back(Bytes(doc_.GetResource(id, kBmap), id == 1 ? 5 : 6));
    doc_.ReleaseResource(id, kBmap);
  };
  bus_.Subscribe(&on_unload, MSG_RESOURCE_UNLOADED, 0);
  // A load handler closes the very library that is being read.
  Hook on_load;
  on_load.fn = [&](MessageRecord*) { doc_.CloseLibrary(1); };
  bus_.Subscribe(&on_load, MSG_RESOURCE_LOADED, 0);
  EXPECT_EQ(doc_.OpenLibrary(1, 5), 1);
  EXPECT_FALSE(doc_.IsOpen(1));
  EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
  bus_.UnsubscribeAll(&on_load);
  bus_.UnsubscribeAll(&on_unload);
}

TEST_F(PlayDocTest, LibraryClosedFromInsideTheReadAhead) {
  testkit::DataLibSection s;
  for (std::uint16_t id = 1; id <= 20; ++id) s.Add(kBmap, id, Pattern(3000, id));
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 2), 1);
  int loaded = 0;
  Hook on_load;
  on_load.fn = [&](MessageRecord*) {
    if (++loaded == 3) doc_.CloseLibrary(1);
  };
  bus_.Subscribe(&on_load, MSG_RESOURCE_LOADED, 0);
  for (int i = 0; i < 50; ++i) doc_.ReadAhead(4);
  EXPECT_FALSE(doc_.IsOpen(1));
  EXPECT_EQ(loaded, 3);
  EXPECT_EQ(Unloaded().size(), 3u);
  EXPECT_EQ(doc_.Cache().BlockCount(), 0u);
  bus_.UnsubscribeAll(&on_load);
}

TEST_F(PlayDocTest, ClosedFilesAnswerNothingUntilReopened) {
  testkit::DataLibSection s;
  s.Add(kBmap, 1, "x").Add(kBmap, 2, "yy", 2);
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  ASSERT_NE(doc_.GetResource(1, kBmap), nullptr);
  doc_.SetFilesOpen(0, false);
  EXPECT_FALSE(doc_.Library(1)->FilesOpen());
  EXPECT_EQ(doc_.GetResource(1, kBmap), nullptr);
  EXPECT_EQ(doc_.GetResourceSize(1, kBmap), 0u);
  EXPECT_EQ(doc_.OpenResourceStream(1, kBmap), nullptr);
  doc_.ReleaseResource(1, kBmap);  // still reaches the library
  EXPECT_EQ(Refs(1, 1, kBmap), 0u);
  // The settings now name a missing file: the remembered path serves.
  settings_.Set("Libs", "1", "C:\\LIBS\\GONE.DAT");
  doc_.SetFilesOpen(1, true);
  EXPECT_TRUE(doc_.Library(1)->FilesOpen());
  EXPECT_EQ(Bytes(doc_.GetResource(2, kBmap), 2), "yy");
}

TEST_F(PlayDocTest, MessagesFindAndRelease) {
  testkit::DataLibSection s;
  s.Add(kBmap, 4, "four");
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  EXPECT_TRUE(bus_.IsSubscribed(&doc_, MSG_RESOURCE_FIND));
  MessageBuf<2> find(MSG_RESOURCE_FIND, IntWord(4), T(kBmap));
  const MsgWord p = bus_.Send(&find);
  EXPECT_EQ(Bytes(reinterpret_cast<const void*>(p), 4), "four");
  EXPECT_EQ(Refs(1, 4, kBmap), 1u);
  MessageBuf<2> release(MSG_RESOURCE_RELEASE, IntWord(4), T(kBmap));
  EXPECT_EQ(bus_.Send(&release), 0);
  EXPECT_EQ(Refs(1, 4, kBmap), 0u);
  doc_.DeInit();
  EXPECT_FALSE(bus_.IsSubscribed(&doc_, MSG_RESOURCE_FIND));
}

// Which library answers for a resource: the newest open one that has it,
// for the messages that name where a damaged resource came from.
TEST_F(PlayDocTest, TheLibraryOfAResourceIsTheOneThatAnswersForIt) {
  testkit::DataLibSection one, two;
  one.Add(kBmap, 4, "four").Add(kBmap, 5, "five");
  two.Add(kBmap, 4, "FOUR");
  PutLibrary(1, one);
  PutLibrary(2, two);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  ASSERT_EQ(doc_.OpenLibrary(2, 5), 2);
  auto library_of = [&](std::int32_t id) {
    MessageBuf<2> ask(MSG_RESOURCE_LIBRARY, IntWord(id), T(kBmap));
    return bus_.Send(&ask);
  };
  EXPECT_EQ(library_of(4), 2);
  EXPECT_EQ(library_of(5), 1);
  EXPECT_EQ(library_of(6), 0);
  doc_.SetFilesOpen(2, false);
  EXPECT_EQ(library_of(4), 1);
}

// ---- nested archives ----

std::shared_ptr<testkit::DataLibSection> SoundStock(std::size_t wave_size, std::size_t chunks,
                                                    std::uint16_t ring_hint) {
  auto stock = std::make_shared<testkit::DataLibSection>();
  stock->word12 = ring_hint;
  stock->Add(kAnim, 5, "score-of-anim-5", 0x20);  // kept as a private copy
  for (std::size_t i = 0; i < chunks; ++i)
    stock->Add(kWave, 1, Pattern(wave_size / chunks, static_cast<unsigned>(i * (wave_size / chunks))),
               i == 0 ? 0x80 : 0);
  stock->Add(kWave, 2, "short");
  return stock;
}

TEST_F(PlayDocTest, AnimationWithSoundStock) {
  testkit::DataLibSection s;
  s.AddNested(kAnim, 5, SoundStock(4000, 4, 0));
  s.Add(kBmap, 1, "pic");
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  EXPECT_EQ(doc_.GetResource(5, kStoc), nullptr);  // no archive open yet
  EXPECT_EQ(Bytes(doc_.GetResource(5, kAnim), 15), "score-of-anim-5");
  ASSERT_EQ(doc_.Library(1)->Sections().size(), 2u);
  auto* stock = static_cast<CLibrarySection*>(const_cast<void*>(doc_.GetResource(5, kStoc)));
  ASSERT_EQ(stock, doc_.Library(1)->Sections()[1].get());
  // What the sound plug-in does with it.
  LibraryEntry* wave = stock->FindEntry(1, kWave);
  ASSERT_NE(wave, nullptr);
  std::unique_ptr<CResourceStream> st(stock->OpenStream(wave));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->Size(), 4000u);
  EXPECT_TRUE(st->HasNext());
  EXPECT_EQ(Bytes(st->Lock(0, 4000), 4000), Pattern(4000));
  st->Unlock(0, 4000);
  // Giving the animation back closes its archive and announces its contents.
  bus_.ClearLog();
  doc_.ReleaseResource(5, kAnim);
  EXPECT_EQ(doc_.Library(1)->Sections().size(), 1u);
  EXPECT_EQ(Unloaded().at(0), std::make_pair(MsgWord{5}, T(kAnim)));
  EXPECT_EQ(doc_.GetResource(5, kStoc), nullptr);
  EXPECT_EQ(st->Lock(0, 10), nullptr);  // the stream outlived its archive
  EXPECT_EQ(doc_.Cache().BlockCount(), 0u);
}

TEST_F(PlayDocTest, LongSoundStreamsThroughASmallRing) {
  constexpr std::size_t kWaveSize = 1200000, kChunks = 24, kChunk = kWaveSize / kChunks;
  testkit::DataLibSection s;
  s.AddNested(kAnim, 5, SoundStock(kWaveSize, kChunks, 0));  // ring of 327680 bytes
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  ASSERT_NE(doc_.GetResource(5, kAnim), nullptr);
  auto* stock = static_cast<CLibrarySection*>(const_cast<void*>(doc_.GetResource(5, kStoc)));
  ASSERT_NE(stock, nullptr);
  std::unique_ptr<CResourceStream> st(stock->OpenStream(stock->FindEntry(1, kWave)));
  const std::string all = [&] {
    std::string a;
    for (std::size_t i = 0; i < kChunks; ++i) a += Pattern(kChunk, static_cast<unsigned>(i * kChunk));
    return a;
  }();
  for (std::uint32_t at = 0; at < kWaveSize; at += kChunk) {
    const void* p = st->Lock(at, at + kChunk);
    ASSERT_NE(p, nullptr) << at;
    ASSERT_EQ(Bytes(p, kChunk), all.substr(at, kChunk)) << at;
    st->Unlock(at, at + kChunk);
    doc_.ReadAhead(2);
  }
  const auto* block = doc_.Library(1)->Sections()[1]->Block();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->RingSize(), 327680u);
  doc_.ReleaseResource(5, kAnim);
}

TEST_F(PlayDocTest, ArchiveWithoutTheResourceIsClosedAgain) {
  auto stock = std::make_shared<testkit::DataLibSection>();
  stock->Add(kAnim, 6, "other id");
  testkit::DataLibSection s;
  s.AddNested(kAnim, 5, stock);
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  EXPECT_EQ(doc_.GetResource(5, kAnim), nullptr);
  EXPECT_EQ(doc_.Library(1)->Sections().size(), 1u);
  EXPECT_EQ(doc_.Cache().BlockCount(), 0u);
}

// What GetResource hands out and what GetResourceSize answers are one
// entry's bytes, whichever is asked first: an entry of no bytes answers
// nothing and the next library answers both; a resource inside a nested
// archive is measured inside it, not by the archive's entry.
TEST_F(PlayDocTest, SizeIsThatOfTheBytesHandedOut) {
  struct Case {
    const char* what;
    std::function<void(testkit::DataLibSection& older, testkit::DataLibSection& newer)> build;
    std::string expect;  // the bytes (and so the size) of (5, "BMAP"); empty: none
  };
  auto archive = [](const std::string& bytes, std::uint16_t flags) {
    auto a = std::make_shared<testkit::DataLibSection>();
    a->Add(kWave, 1, Pattern(3000));  // the archive is much longer than the resource
    a->Add(kBmap, 5, bytes, flags);
    a->Add(kWave, 2, Pattern(500, 3));
    return a;
  };
  const Case cases[] = {
      {"empty in the newer", [](auto& o, auto& n) { o.Add(kBmap, 5, "older bytes"), n.Add(kBmap, 5, ""); },
       "older bytes"},
      {"empty stand-alone in the newer",
       [](auto& o, auto& n) { o.Add(kBmap, 5, "older bytes"), n.Add(kBmap, 5, "", 2); }, "older bytes"},
      {"empty in the older", [](auto& o, auto& n) { o.Add(kBmap, 5, ""), n.Add(kBmap, 6, "x"); }, ""},
      {"empty before others",
       [](auto& o, auto& n) { o.Add(kBmap, 5, ""), o.Add(kBmap, 7, "next"), n.Add(kBmap, 6, "x"); }, ""},
      {"nested in the newer",
       [&](auto& o, auto& n) { o.Add(kBmap, 5, "older bytes"), n.AddNested(kBmap, 5, archive("inner", 0)); },
       "inner"},
      {"nested copy in the newer",
       [&](auto& o, auto& n) { o.Add(kBmap, 5, "older"), n.AddNested(kBmap, 5, archive("kept", 0x20)); },
       "kept"},
      {"nested in the older",
       [&](auto& o, auto& n) { o.AddNested(kBmap, 5, archive("inner", 0)), n.Add(kBmap, 6, "x"); }, "inner"},
      {"empty nested in the newer",
       [&](auto& o, auto& n) { o.Add(kBmap, 5, "older bytes"), n.AddNested(kBmap, 5, archive("", 0)); },
       "older bytes"},
      {"archive without it in the newer",
       [&](auto& o, auto& n) {
         auto a = archive("x", 0);
         a->Type(kBmap).entries[0].id = 9;
         o.Add(kBmap, 5, "older bytes"), n.AddNested(kBmap, 5, a);
       },
       "older bytes"},
      {"archive inside the archive in the newer",
       [&](auto& o, auto& n) {
         auto outer = std::make_shared<testkit::DataLibSection>();
         outer->Add(kWave, 1, Pattern(300));
         outer->AddNested(kBmap, 5, archive("deep", 0));
         o.Add(kBmap, 5, "older bytes"), n.AddNested(kBmap, 5, outer);
       },
       "older bytes"},
  };
  for (const Case& c : cases) {
    for (const bool size_first : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (size_first ? ", size asked first" : ""));
      testkit::DataLibSection older, newer;
      older.Add(kBmap, 100, "filler");
      newer.Add(kBmap, 100, "filler");
      c.build(older, newer);
      PutLibrary(1, older);
      PutLibrary(2, newer);
      ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
      ASSERT_EQ(doc_.OpenLibrary(2, 5), 2);
      std::uint32_t size = size_first ? doc_.GetResourceSize(5, kBmap) : 0;
      const void* p = doc_.GetResource(5, kBmap);
      if (!size_first) size = doc_.GetResourceSize(5, kBmap);
      EXPECT_EQ(size, c.expect.size());
      if (c.expect.empty()) {
        EXPECT_EQ(p, nullptr);
      } else {
        EXPECT_EQ(Bytes(p, size), c.expect);
        EXPECT_EQ(doc_.GetResourceSize(5, kBmap), c.expect.size());  // asked again while held
        doc_.ReleaseResource(5, kBmap);
        EXPECT_EQ(doc_.GetResourceSize(5, kBmap), c.expect.size());  // and once given back
      }
      EXPECT_EQ(doc_.OutstandingHandouts(), 0u);
      doc_.CloseAllLibraries();
    }
  }
}

// Three libraries hold the resource, the newer ones with entries of no
// bytes: the newest that has bytes answers both the bytes and the size,
// whichever is asked first, before and after they are given back.
TEST_F(PlayDocTest, EmptyEntriesInNewerLibrariesPassToTheNewestWithBytes) {
  const struct {
    const char* middle;
    const char* newest;
    std::string expect;
  } cases[] = {{"middle", "", "middle"}, {"", "", "oldest bytes"}, {"", "newest", "newest"}};
  for (const auto& c : cases) {
    for (const bool size_first : {false, true}) {
      SCOPED_TRACE(std::string(c.middle) + "/" + c.newest + (size_first ? ", size first" : ""));
      testkit::DataLibSection libs[3];
      libs[0].Add(kBmap, 5, "oldest bytes");
      libs[1].Add(kBmap, 5, c.middle);
      libs[2].Add(kBmap, 5, c.newest);
      for (int i = 0; i < 3; ++i) {
        PutLibrary(i + 1, libs[i]);
        ASSERT_EQ(doc_.OpenLibrary(i + 1, 5), i + 1);
      }
      std::uint32_t size = size_first ? doc_.GetResourceSize(5, kBmap) : 0;
      const void* p = doc_.GetResource(5, kBmap);
      if (!size_first) size = doc_.GetResourceSize(5, kBmap);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(Bytes(p, size), c.expect);
      doc_.ReleaseResource(5, kBmap);
      EXPECT_EQ(doc_.GetResourceSize(5, kBmap), c.expect.size());
      EXPECT_EQ(doc_.OutstandingHandouts(), 0u);
      doc_.CloseAllLibraries();
    }
  }
}

// The short paths of GetResource and ReleaseResource (bytes already in, a
// release that runs no handler) answer and announce what the general ones
// do: the same random requests against libraries that share ids, with
// stand-alone resources, private copies, nested archives whose chunks wrap
// around a small ring, libraries opened in the background, files closed and
// libraries closed in between.
TEST_F(PlayDocTest, ShortPathsAnswerAsTheGeneralOnes) {
  testkit::DataLibSection a, b, c;
  for (std::uint16_t id = 1; id <= 8; ++id)
    a.Add(kBmap, id, "a" + std::to_string(id) + Pattern(300, id), id == 3 ? 2 : id == 4 ? 0x20 : 0);
  a.AddNested(kAnim, 5, SoundStock(60000, 6, 1));
  for (std::uint16_t id = 5; id <= 10; ++id) b.Add(kBmap, id, "b" + std::to_string(id), id == 6 ? 2 : 0);
  c.Add(kBmap, 1, "c1").Add(kBmap, 2, "c2", 2);
  c.AddNested(kAnim, 5, SoundStock(9000, 3, 0));
  PutLibrary(1, a);
  PutLibrary(2, b);
  PutLibrary(3, c);
  const std::uint32_t types[] = {kBmap, kBmap, kBmap, kAnim, kWave, kStoc};

  auto run = [&](datalib::CPlayDoc& doc) {
    std::vector<std::string> trace;
    std::uint32_t seed = 2024;
    auto next = [&](std::uint32_t n) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % n;
    };
    auto note = [&](std::string what) {
      for (const auto& [id, type] : Loaded()) what += " +" + std::to_string(id) + ":" + std::to_string(type);
      for (const auto& [id, type] : Unloaded())
        what += " -" + std::to_string(id) + ":" + std::to_string(type);
      what += " /" + std::to_string(doc.OutstandingHandouts());
      trace.push_back(what);
      bus_.ClearLog();
    };
    for (int step = 0; step < 4000; ++step) {
      const std::uint32_t pick = next(100);
      const auto lib = static_cast<std::int32_t>(1 + next(3));
      const std::uint32_t type = types[next(std::size(types))];
      const std::uint32_t id = type == kAnim   ? 5
                               : type == kWave ? 1 + next(2)
                               : type == kStoc ? 5
                                               : 1 + next(11);
      if (pick < 45) {
        const void* p = doc.GetResource(id, type);
        note("get " + std::to_string(id) + ":" + std::to_string(type) + " " +
             (!p              ? std::string("-")
              : type == kStoc ? std::string("stock")
                              : Bytes(p, 2)));
      } else if (pick < 85) {
        doc.ReleaseResource(id, type);
        note("release " + std::to_string(id) + ":" + std::to_string(type));
      } else if (pick < 90) {
        note("open " + std::to_string(doc.OpenLibrary(lib, next(2) ? 5 : 2)));
      } else if (pick < 92) {
        note("close " + std::to_string(doc.CloseLibrary(lib)));
      } else if (pick < 95) {
        doc.SetFilesOpen(lib, next(2) == 0);
        note("files");
      } else {
        doc.ReadAhead(1 + next(3));
        note("read");
      }
    }
    doc.CloseAllLibraries();
    note("end");
    return trace;
  };
  bus_.ClearLog();
  const std::vector<std::string> fast = run(doc_);
  datalib::CPlayDoc general;
  general.SetPathResolver(datalib::CPlayDoc::DriveMapResolver(drives_));
  general.Init(&bus_);
  general.UseGeneralLookupOnly(true);
  const std::vector<std::string> plain = run(general);
  general.DeInit();
  ASSERT_EQ(fast.size(), plain.size());
  std::size_t gets = 0;
  for (std::size_t i = 0; i < fast.size(); ++i) {
    ASSERT_EQ(fast[i], plain[i]) << "step " << i;
    if (fast[i].rfind("get", 0) == 0 && fast[i].find(" -") == std::string::npos) ++gets;
  }
  EXPECT_GT(gets, 100u);  // the sequence does find resources
}

// ---- broken files ----

TEST_F(PlayDocTest, FilesThatAreNoLibraryAreRefused) {
  const std::string good = testkit::WriteDataLibrary([] {
    testkit::DataLibSection s;
    s.Add(kBmap, 1, "x");
    return s;
  }());
  std::string low_marker = good;
  testkit::PutU32(low_marker, 12, 512);
  const std::string cases[] = {"", std::string(15, '\x7f'), low_marker};
  for (const auto& bytes : cases) {
    PutLibrary(1, bytes);
    EXPECT_EQ(doc_.OpenLibrary(1, 5), 0) << bytes.size();
    EXPECT_EQ(doc_.TestLibrary(1), datalib::kLibraryCannotOpen);
    EXPECT_EQ(doc_.LibraryCount(), 0u);
  }
  // A pipe or a folder in the library's place: refused at once, never
  // waited on for a writer.
  std::filesystem::remove(HostPath(1));
  ASSERT_EQ(mkfifo(HostPath(1).c_str(), 0600), 0);
  EXPECT_EQ(doc_.TestLibrary(1), datalib::kLibraryCannotOpen);
  EXPECT_EQ(doc_.OpenLibrary(1, 5), 0);
  std::filesystem::remove(HostPath(1));
  std::filesystem::create_directory(HostPath(1));
  EXPECT_EQ(doc_.OpenLibrary(1, 5), 0);
  settings_.Remove("Libs", "1");
  EXPECT_EQ(doc_.OpenLibrary(1, 5), 0);
  EXPECT_EQ(doc_.TestLibrary(1), datalib::kLibraryNoPath);
}

// A library cut anywhere, or whose header or directory promise more than
// the file holds, is refused when it opens instead of serving part of itself.
TEST_F(PlayDocTest, LibrariesCutAnywhereOrOverstatingTheirSizeAreRefused) {
  testkit::DataLibSection s;
  s.Add(kBmap, 1, Pattern(100)).Add(kBmap, 2, Pattern(100, 1)).Add(kBmap, 3, Pattern(40, 2), 2);
  auto inner = std::make_shared<testkit::DataLibSection>();
  inner->Add(kBmap, 9, Pattern(30, 3));
  s.AddNested(kAnim, 4, inner);
  const std::string whole = testkit::WriteDataLibrary(s);
  auto refused = [&](const std::string& bytes) {
    PutLibrary(1, bytes);
    const bool opened = doc_.OpenLibrary(1, 5) == 1;
    if (opened) doc_.CloseLibrary(1);
    return !opened && doc_.TestLibrary(1) == datalib::kLibraryCannotOpen;
  };
  ASSERT_FALSE(refused(whole));
  for (std::size_t cut = 16; cut < whole.size(); ++cut) ASSERT_TRUE(refused(whole.substr(0, cut))) << cut;

  std::string longer_section = whole;
  testkit::PutU32(longer_section, 4, static_cast<std::uint32_t>(whole.size() - 16 + 1));
  testkit::PutU32(longer_section, 8, 0);  // section 0 one byte longer than the file has
  std::string long_dir = whole;
  testkit::PutU32(long_dir, 16 + 4, testkit::GetU32(whole, 4));  // directory as long as the section
  std::string short_section = whole;
  testkit::PutU32(short_section, 4, 8);
  std::string random(3000, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  testkit::PutU32(random, 12, 0x9E3779B9u);  // a marker that passes
  for (const std::string* bytes : {&longer_section, &long_dir, &short_section, &random})
    EXPECT_TRUE(refused(*bytes)) << bytes - &longer_section;
}

TEST_F(PlayDocTest, FileShrinkingUnderTheReaderMarksNothingLoaded) {
  testkit::DataLibSection s;
  s.Add(kBmap, 1, Pattern(5000)).Add(kBmap, 2, Pattern(5000, 3), 2);
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 2), 1);
  std::filesystem::resize_file(HostPath(1), 16 + 16 + 100);
  doc_.ReadAhead(1);
  doc_.ReadAhead(10);
  EXPECT_EQ(doc_.GetResource(1, kBmap), nullptr);  // the read came short
  EXPECT_EQ(doc_.GetResource(2, kBmap), nullptr);
  EXPECT_TRUE(Loaded().empty());
}

TEST_F(PlayDocTest, EntriesPointingOutsideTheFileAreRefused) {
  const std::function<void(testkit::DataLibSection&)> breaks[] = {
      [](auto& s) { s.Type(kBmap).entries[0].offset = 0xFFFFFFF0u; },  // far beyond the section
      [](auto& s) { s.Type(kBmap).entries[1].length = 0xFFFFFFFFu; },  // stand-alone, longer than the file
      [](auto& s) { s.Type(kBmap).entries[2].length = 0xFFFFFFFFu; },  // offset + length wraps in 32 bits
      [](auto& s) { s.Type(kAnim).entries[0].offset = 0x7FFFFFF0u; },  // nested archive past the end
      [](auto& s) { s.Type(kBmap).entries[0].length = 1000; },         // in the file, not in the section
  };
  for (std::size_t i = 0; i < std::size(breaks); ++i) {
    testkit::DataLibSection s;
    s.Add(kBmap, 1, "abc").Add(kBmap, 2, "def", 2).Add(kBmap, 3, "ghi");
    s.AddNested(kAnim, 4, std::make_shared<testkit::DataLibSection>());
    s.Add(kWave, 5, std::string(2000, 'w'), 2);
    breaks[i](s);
    PutLibrary(1, s);
    EXPECT_EQ(doc_.OpenLibrary(1, 5), 0) << i;
    EXPECT_EQ(doc_.LibraryCount(), 0u) << i;
  }
}

TEST_F(PlayDocTest, RunTimeBitsInTheFileAreIgnored) {
  testkit::DataLibSection s;
  s.Add(kBmap, 1, "abcd", 0x60);  // "private copy" and "released" set in the file
  PutLibrary(1, s);
  ASSERT_EQ(doc_.OpenLibrary(1, 5), 1);
  const void* p = doc_.GetResource(1, kBmap);
  ASSERT_NE(p, nullptr);
  doc_.ReleaseResource(1, kBmap);
  EXPECT_TRUE(Unloaded().empty());  // not treated as a copy of its own
  EXPECT_EQ(doc_.GetResource(1, kBmap), p);
  doc_.ReleaseResource(1, kBmap);
}

}  // namespace
}  // namespace datalib_test
