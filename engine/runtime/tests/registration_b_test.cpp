// Counts of each group's registrations, as stated for the group.
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/runtime/registration.h"

namespace {

struct GroupCase {
  int position;  // 1-based place in the start-up order
  const char* name;
  RegCounts want;  // types, chains, natives, reserved, ids, scanners, loaders
};

// Totals of the globe, memory, movies, print, files, sound, text, shapes
// and world groups. Natives count routines, chains count bound slots.
const GroupCase kGroups[] = {
    {5, "globe", {3, 18, 18, 0, 0, 0, 1}},   {8, "memory", {0, 12, 12, 0, 0, 0, 0}},
    {9, "movies", {11, 33, 33, 0, 2, 0, 4}}, {11, "print", {1, 34, 34, 0, 0, 0, 0}},
    {12, "files", {2, 53, 51, 0, 0, 0, 0}},  // two routines bound to two slots each
    {13, "sound", {6, 44, 44, 0, 9, 0, 2}},  {16, "text", {8, 70, 70, 0, 4, 0, 2}},
    {18, "shapes", {9, 30, 29, 0, 3, 1, 1}},  // one routine bound to two slots
    {19, "world", {14, 27, 27, 0, 0, 1, 0}},
};

TEST(RegistrationB, GroupCountsMatchTheirTables) {
  auto groups = Registration_Groups();
  ASSERT_EQ(groups.size(), 19u);
  for (const GroupCase& g : kGroups) {
    SCOPED_TRACE(g.name);
    const RegGroup& group = groups[static_cast<std::size_t>(g.position - 1)];
    EXPECT_STREQ(group.name, g.name);
    RegCounts c = Registration_Count(group.rows);
    EXPECT_EQ(c.types, g.want.types);
    EXPECT_EQ(c.chains, g.want.chains);
    EXPECT_EQ(c.natives, g.want.natives);
    EXPECT_EQ(c.reserved, g.want.reserved);
    EXPECT_EQ(c.ids, g.want.ids);
    EXPECT_EQ(c.scanners, g.want.scanners);
    EXPECT_EQ(c.loaders, g.want.loaders);
  }
}

// Rows must be complete: a native names a routine in `Module_name` form and
// binds at least one chain, a reserved run has no name, name-id keys are
// unique within their group, loaders name a three-letter upper-case extension.
TEST(RegistrationB, RowsAreWellFormed) {
  auto groups = Registration_Groups();
  for (const GroupCase& g : kGroups) {
    SCOPED_TRACE(g.name);
    std::set<std::string> keys;
    for (const RegRow& r : groups[static_cast<std::size_t>(g.position - 1)].rows) {
      ASSERT_NE(r.name, nullptr);
      SCOPED_TRACE(r.name);
      switch (r.kind) {
        case RegKind::kNative: {
          const char* bar = std::strchr(r.name, '_');
          EXPECT_TRUE(bar != nullptr && bar != r.name && bar[1] != '\0');
          EXPECT_GE(r.slots, 1);
          break;
        }
        case RegKind::kReserved:
          EXPECT_STREQ(r.name, "");
          EXPECT_GE(r.slots, 1);
          break;
        case RegKind::kNameId:
          EXPECT_TRUE(keys.insert(r.name).second) << "duplicate id key";
          break;
        case RegKind::kFileLoader:
          ASSERT_EQ(std::strlen(r.name), 3u);
          for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isupper(static_cast<unsigned char>(r.name[i])));
          break;
        case RegKind::kType:
        case RegKind::kRootScanner:
        case RegKind::kStep:
          EXPECT_GT(std::strlen(r.name), 0u);
          break;
      }
    }
  }
}

// The row that binds the n-th chain (1-based) of a group, the n-th type
// record, the n-th name id.
const RegRow* ChainAt(std::span<const RegRow> rows, int n) {
  int seen = 0;
  for (const RegRow& r : rows) {
    if (r.kind != RegKind::kNative && r.kind != RegKind::kReserved) continue;
    seen += r.slots;
    if (n <= seen) return &r;
  }
  return nullptr;
}

const RegRow* NthOf(std::span<const RegRow> rows, RegKind kind, int n) {
  for (const RegRow& r : rows)
    if (r.kind == kind && --n == 0) return &r;
  return nullptr;
}

enum class At { kChain, kType, kId, kLoader };

struct Anchor {
  std::span<const RegRow> (*group)();
  At at;
  int n;
  const char* name;
};

const Anchor kAnchors[] = {
    {Registration_Globe, At::kChain, 1, "GlobeData_fromDirectory"},
    {Registration_Globe, At::kChain, 18, "LatLon_closestIn"},
    {Registration_Globe, At::kType, 3, "LatLon"},
    {Registration_Memory, At::kChain, 12, "Memory_reportTables"},
    {Registration_Movies, At::kChain, 4, "ImageArray_closeAndPreload"},
    {Registration_Movies, At::kChain, 5, "Movie_newFromPath"},
    {Registration_Movies, At::kChain, 16, "Movie_unusedSwitchOn"},
    {Registration_Movies, At::kChain, 17, "QtMovieValue_newBetweenNamed"},
    {Registration_Movies, At::kChain, 33, "QuickTime_off"},
    {Registration_Movies, At::kType, 7, "MovieBitmap"},
    {Registration_Movies, At::kType, 8, "QtMovieValue"},
    {Registration_Movies, At::kLoader, 1, "MOV"},
    {Registration_Movies, At::kLoader, 4, "MVI"},
    {Registration_Print, At::kChain, 9, "Clipboard_copyTextAndTileMap"},
    {Registration_Print, At::kChain, 10, "Print_hasPrinter"},
    {Registration_Print, At::kChain, 34, "PrinterPen_new"},
    {Registration_Files, At::kChain, 3, "System_programDirectory"},
    {Registration_Files, At::kChain, 4, "System_programDirectory"},
    {Registration_Files, At::kChain, 20, "Window_postUser"},
    {Registration_Files, At::kChain, 23, "Preload_pathLiteral"},
    {Registration_Files, At::kChain, 47, "Messages_export"},
    {Registration_Files, At::kChain, 53, "Volume_ignore"},
    {Registration_Files, At::kType, 2, "IniSectionValue"},
    {Registration_Sound, At::kChain, 16, "Sound_newVirtual"},
    {Registration_Sound, At::kChain, 17, "Tune_newFromPath"},
    {Registration_Sound, At::kChain, 44, "SoundMixer_mixAndWait"},
    {Registration_Sound, At::kId, 3, "tune"},
    {Registration_Sound, At::kId, 9, "segments"},
    {Registration_Sound, At::kLoader, 2, "MID"},
    {Registration_Text, At::kChain, 38, "StringPoint_beforeIndex"},
    {Registration_Text, At::kChain, 62, "StringPoint_visibleCountBetween"},
    {Registration_Text, At::kChain, 70, "Text_setLeftToRight"},
    {Registration_Text, At::kType, 7, "StringPoint"},
    {Registration_Text, At::kId, 1, "highlightBeginning"},
    {Registration_Text, At::kId, 4, "linesInView"},
    {Registration_Shapes, At::kChain, 24, "Screen_noOp"},
    {Registration_Shapes, At::kChain, 25, "Screen_itself"},
    {Registration_Shapes, At::kChain, 30, "XyObject_fixHotspot"},
    {Registration_Shapes, At::kType, 6, "DrawCanvas"},
    {Registration_Shapes, At::kId, 2, "screenActivated"},
    {Registration_World, At::kChain, 27, "World_newObject"},
    {Registration_World, At::kType, 14, "XyzObject"},
};

TEST(RegistrationB, AnchorRowsSitWhereTheTablesPutThem) {
  for (const Anchor& a : kAnchors) {
    SCOPED_TRACE(std::string(a.name) + " #" + std::to_string(a.n));
    auto rows = a.group();
    const RegRow* r = nullptr;
    switch (a.at) {
      case At::kChain:
        r = ChainAt(rows, a.n);
        break;
      case At::kType:
        r = NthOf(rows, RegKind::kType, a.n);
        break;
      case At::kId:
        r = NthOf(rows, RegKind::kNameId, a.n);
        break;
      case At::kLoader:
        r = NthOf(rows, RegKind::kFileLoader, a.n);
        break;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, a.name);
  }
}

// Which types can be rebuilt from stored data, and which records get no
// reader at all.
TEST(RegistrationB, TypeReaders) {
  struct Case {
    std::span<const RegRow> (*group)();
    int n;
    RegReader reader;
  } const cases[] = {
      {Registration_Globe, 1, RegReader::kAnswersNull},   // GlobeData
      {Registration_Globe, 3, RegReader::kReads},         // LatLon
      {Registration_Movies, 1, RegReader::kReads},        // ImageArray
      {Registration_Movies, 3, RegReader::kNoRoutine},    // ImageFrameBitmap
      {Registration_Movies, 5, RegReader::kAnswersNull},  // MoviePlayer
      {Registration_Movies, 11, RegReader::kNoRoutine},   // QtMovieName
      {Registration_Sound, 5, RegReader::kReads},         // SoundSegment
      {Registration_Sound, 6, RegReader::kNoRoutine},     // SoundMixer
      {Registration_Text, 6, RegReader::kReads},          // String
      {Registration_Shapes, 2, RegReader::kReads},        // Metafile
      {Registration_Shapes, 6, RegReader::kNoRoutine},    // DrawCanvas
      {Registration_World, 10, RegReader::kAnswersNull},  // Trigger
  };
  for (const Case& c : cases) {
    const RegRow* r = NthOf(c.group(), RegKind::kType, c.n);
    ASSERT_NE(r, nullptr);
    SCOPED_TRACE(r->name);
    EXPECT_EQ(r->reader, c.reader);
  }
}

// The doubled routines are one row of two slots, not two rows.
TEST(RegistrationB, RoutinesBoundTwiceInARow) {
  struct Case {
    std::span<const RegRow> (*group)();
    const char* name;
  } const cases[] = {
      {Registration_Files, "System_programDirectory"},
      {Registration_Files, "Volume_ignore"},
      {Registration_Shapes, "Screen_noOp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int rows = 0;
    for (const RegRow& r : c.group()) {
      if (r.kind == RegKind::kNative && std::strcmp(r.name, c.name) == 0) {
        ++rows;
        EXPECT_EQ(r.slots, 2);
      }
    }
    EXPECT_EQ(rows, 1);
  }
}

// Set-up steps keep their place: the movies group ends with the ring buffer,
// the world's root scanner follows the wall type.
TEST(RegistrationB, StepsAndScannersKeepTheirPlace) {
  auto movies = Registration_Movies();
  ASSERT_FALSE(movies.empty());
  EXPECT_EQ(movies.back().kind, RegKind::kStep);

  auto world = Registration_World();
  for (std::size_t i = 0; i < world.size(); ++i) {
    if (world[i].kind != RegKind::kRootScanner) continue;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(world[i - 1].kind, RegKind::kType);
    EXPECT_STREQ(world[i - 1].name, "Wall");
  }
}

}  // namespace
