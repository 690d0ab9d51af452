// Every module that reads a resource reads the bytes it is handed and no
// more: an animation, a table, a picture and a script, served by the real
// resource service from two libraries in which they sit in entries of no
// bytes and inside nested archives.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/le_bytes.h"
#include "platform/winpath.h"
#include "player/animation_engine.h"
#include "player/data_table.h"
#include "player/datalib/play_doc.h"
#include "plugins/script/script_engine.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/datalib_writer.h"
#include "testkit/doc_bus.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_screen_host.h"
#include "testkit/fake_settings.h"
#include "testkit/player_resources.h"
#include "testkit/script_writer.h"
#include "testkit/tempdir.h"
#include "testkit/trace_capture.h"

namespace {

constexpr std::uint32_t kAnim = FourCC("ANIM"), kDtab = FourCC("DTAB"), kBmap = FourCC("BMAP"),
                        kScrp = FourCC("SCRP"), kWave = FourCC("WAVE");
constexpr std::uint16_t kAnimId = 5, kTableId = 3, kPictureId = 7, kScriptId = 9;

using testkit::DocBus;

// One version of the four resources; `n` tells the versions apart.
struct Version {
  std::string anim, table, picture, script;
};

Version Good(std::uint16_t n) {
  Version v;
  // One cue track: its item is sent as a message on the first frame step.
  v.anim = testkit::WriteAnim({{1, 0, 0}}, 2, testkit::AnimStream().Item(0x7000 + n).Hold(1).Words());
  v.table = testkit::WriteDataTable(2, 1, {100u + n, 200u + n});
  v.picture = std::string(10, '\0');
  le::Put16(reinterpret_cast<std::uint8_t*>(v.picture.data()) + 2, static_cast<std::uint16_t>(30 + n));
  le::Put16(reinterpret_cast<std::uint8_t*>(v.picture.data()) + 4, static_cast<std::uint16_t>(20 + n));
  testkit::ScriptWriter w;
  w.Op("RETURN", testkit::kInt, {testkit::Imm(40 + n)});
  v.script = w.Build();
  return v;
}

// Each resource cut short of what its header says it holds.
Version Short(std::uint16_t n) {
  const Version g = Good(n);
  Version v;
  v.anim = g.anim.substr(0, 12);                    // track count and steps, but not the track record
  v.table = testkit::WriteDataTable(4, 4, {1, 2});  // 16 cells said, 2 held
  v.picture = g.picture.substr(0, 4);               // no width
  v.script = g.script.substr(0, g.script.size() - 2);
  return v;
}

// A nested archive holding one resource among longer ones, so that the
// archive's entry is far longer than the resource.
std::shared_ptr<testkit::DataLibSection> Archive(std::uint32_t type, std::uint16_t id,
                                                 const std::string& bytes) {
  auto a = std::make_shared<testkit::DataLibSection>();
  a->Add(kWave, 1, std::string(4000, '\x55'));
  a->Add(type, id, bytes);
  a->Add(kWave, 2, std::string(4000, '\x66'));
  return a;
}

void AddAll(testkit::DataLibSection& s, const Version& v, bool nested) {
  const std::pair<std::uint32_t, std::uint16_t> keys[] = {
      {kAnim, kAnimId}, {kDtab, kTableId}, {kBmap, kPictureId}, {kScrp, kScriptId}};
  const std::string* bytes[] = {&v.anim, &v.table, &v.picture, &v.script};
  for (int i = 0; i < 4; ++i) {
    if (nested)
      s.AddNested(keys[i].first, keys[i].second, Archive(keys[i].first, keys[i].second, *bytes[i]));
    else
      s.Add(keys[i].first, keys[i].second, *bytes[i]);
  }
}

// What the modules answer for the four resources.
struct Seen {
  MsgWord anim_started = 0;
  std::vector<std::int32_t> cues;  // message ids the score sent
  MsgWord table_ok = 0;
  std::int32_t columns = 0, rows = 0;
  MsgWord last_cell = 0;
  MsgWord picture_ok = 0;
  std::int32_t width = 0, height = 0;
  MsgWord script = 0;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  o << "anim " << s.anim_started << " cues";
  for (auto c : s.cues) o << " " << c;
  return o << ", table " << s.table_ok << " " << s.columns << "x" << s.rows << " last " << s.last_cell
           << ", picture " << s.picture_ok << " " << s.width << "x" << s.height << ", script " << s.script;
}

Seen Expect(const Version* v, std::uint16_t n) {
  Seen s;
  if (!v) return s;
  s = {1, {0x7000 + n}, 1, 2, 1, 200 + n, 1, 20 + n, 30 + n, 40 + n};
  return s;
}

Seen Read(const std::function<void(testkit::DataLibSection& older, testkit::DataLibSection& newer)>& build) {
  testkit::TempDir dir;
  plat::DriveMap drives;
  drives.Map('C', dir.Path());
  datalib::CPlayDoc doc;
  doc.SetPathResolver(datalib::CPlayDoc::DriveMapResolver(drives));
  DocBus bus(doc);
  testkit::FakeSettings settings;
  settings.Install(bus);
  doc.Init(&bus);
  testkit::DataLibSection older, newer;
  older.Add(kBmap, 100, "filler");
  newer.Add(kBmap, 101, "filler");
  build(older, newer);
  dir.WriteFile("one.dat", testkit::WriteDataLibrary(older));
  dir.WriteFile("two.dat", testkit::WriteDataLibrary(newer));
  settings.Set("Libs", "1", "C:\\ONE.DAT");
  settings.Set("Libs", "2", "C:\\TWO.DAT");
  EXPECT_EQ(doc.OpenLibrary(1, 5), 1);
  EXPECT_EQ(doc.OpenLibrary(2, 5), 2);

  testkit::FakeScreenHost host(16, 16);
  host.Init(&bus);
  CSpriteSubscriber sprites;
  sprites.Init(&bus);
  CDataTable table;
  table.Init(&bus);
  CAnimationEngine anim;
  anim.Init(&bus);
  CScriptEngine scripts;
  scripts.Init(&bus);

  Seen s;
  MessageBuf<4> start(MSG_ANIM_START, kAnimId, 0, 0, 0);
  s.anim_started = bus.Send(&start);
  bus.ClearLog();
  MessageBuf<0> advance(MSG_ANIM_ADVANCE);
  bus.Send(&advance);
  for (const auto& m : bus.Log())
    if (m.id >= 0x7000 && m.id < 0x7100) s.cues.push_back(m.id);
  MessageBuf<3> size(MSG_TABLE_SIZE, kTableId, PtrWord(&s.columns), PtrWord(&s.rows));
  s.table_ok = bus.Send(&size);
  MessageBuf<3> cell(MSG_TABLE_CELL, kTableId, 1, 0);
  s.last_cell = s.table_ok ? bus.Send(&cell) : 0;
  MessageBuf<3> image(MSG_GET_IMAGE_SIZE, kPictureId, PtrWord(&s.width), PtrWord(&s.height));
  s.picture_ok = bus.Send(&image);
  MessageBuf<0> record(17);  // any record: the script takes no arguments
  MessageBuf<2> run(MSG_SCRIPT_RUN, kScriptId, PtrWord(&record));
  s.script = bus.Send(&run);

  MessageBuf<1> stop(MSG_ANIM_STOP, 0);
  bus.Send(&stop);
  bus.Send(&advance);
  scripts.DeInit();
  anim.DeInit();
  table.DeInit();
  sprites.DeInit();
  host.DeInit();
  EXPECT_EQ(doc.OutstandingHandouts(), 0u);
  doc.CloseAllLibraries();
  doc.DeInit();
  return s;
}

TEST(ResourcePairs, ModulesReadWhatTheyAreHanded) {
  testkit::SilenceReportedProblems();  // the short resources each say theirs
  const Version older = Good(1), newer = Good(2), cut = Short(3);
  const Version empty;
  struct Case {
    const char* what;
    std::function<void(testkit::DataLibSection&, testkit::DataLibSection&)> build;
    Seen expect;
  };
  const Case cases[] = {
      {"empty entries in the newer library: the older one answers",
       [&](auto& o, auto& n) { AddAll(o, older, false), AddAll(n, empty, false); }, Expect(&older, 1)},
      {"empty entries in the older library: nothing", [&](auto& o, auto&) { AddAll(o, empty, false); },
       Expect(nullptr, 0)},
      {"nested in the newer library",
       [&](auto& o, auto& n) { AddAll(o, older, false), AddAll(n, newer, true); }, Expect(&newer, 2)},
      {"nested in the older library", [&](auto& o, auto&) { AddAll(o, older, true); }, Expect(&older, 1)},
      {"empty and nested in the newer library: the older one answers",
       [&](auto& o, auto& n) { AddAll(o, older, false), AddAll(n, empty, true); }, Expect(&older, 1)},
      {"cut short inside nested archives: refused",
       [&](auto& o, auto& n) { AddAll(o, older, false), AddAll(n, cut, true); }, Expect(nullptr, 0)},
      {"cut short in the older library: refused", [&](auto& o, auto&) { AddAll(o, cut, false); },
       Expect(nullptr, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.build), c.expect);
  }
}

}  // namespace
