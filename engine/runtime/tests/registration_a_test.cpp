// Counts of each group's registrations, as stated for the group.
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/runtime/registration.h"

namespace {

// Checks the registration tables of nine groups against expected figures and names held in this
// file. The tests take a group's rows from its Registration function and only read them; nothing
// is bound or run, so the tests do not depend on each other's order. One row may stand for several
// chains through its slot count, so some checks go by row, while others first widen rows to
// numbered places or add up slots. The last test instead walks the full group list, because its
// limits hold across groups.
struct CountCase {
  const char* group;
  // A function and not a span, so the rows are fetched while a test runs and not while this table
  // is being initialised.
  std::span<const RegRow> (*rows)();
  // Reserved chains are counted twice over: once within chains and again on their own. Set-up
  // steps have no column.
  int types, chains, reserved, ids, scanners, loaders;
};

// The columns tie in with the row numbers tested further down. Script runtime gives 12 types + 65
// chains + 8 ids + 2 scanners + 1 loader = 88 numbered rows; its 23 reserved chains are already
// among the 65 and must not be added again.
const CountCase kCountCases[] = {
    // group            rows                         T   chains  R   ID  S  L
    {"script runtime", Registration_ScriptRuntime, 12, 65, 23, 8, 2, 1},
    {"arrays", Registration_Arrays, 2, 9, 0, 1, 0, 1},
    {"display pipeline", Registration_Display, 2, 0, 0, 0, 4, 0},
    {"input", Registration_Input, 6, 44, 0, 0, 1, 0},
    {"views", Registration_Views, 6, 28, 0, 0, 1, 0},
    {"pictures", Registration_Pictures, 10, 24, 0, 0, 0, 4},
    {"values", Registration_Values, 12, 175, 11, 0, 0, 0},
    {"window", Registration_Window, 9, 57, 0, 2, 1, 1},
    {"core", Registration_Core, 17, 98, 2, 3, 1, 0},
};

TEST(RegistrationA, GroupCountsMatchTheirTables) {
  for (const CountCase& c : kCountCases) {
    SCOPED_TRACE(c.group);
    RegCounts n = Registration_Count(c.rows());
    // Expectations that carry on after a failure, so one run shows which of the six counts of a
    // group moved.
    EXPECT_EQ(n.types, c.types);
    EXPECT_EQ(n.chains, c.chains);
    EXPECT_EQ(n.reserved, c.reserved);
    EXPECT_EQ(n.ids, c.ids);
    EXPECT_EQ(n.scanners, c.scanners);
    EXPECT_EQ(n.loaders, c.loaders);
  }
}

TEST(RegistrationA, RowsAreWellFormed) {
  for (const CountCase& c : kCountCases) {
    SCOPED_TRACE(c.group);
    // Made anew for each group: an id key must be unique within its group, but two groups may use
    // the same one.
    std::set<std::string> keys;
    const RegRow* prev = nullptr;
    for (const RegRow& r : c.rows()) {
      // Ends the whole test on a null name, since the string calls below would read through it.
      ASSERT_NE(r.name, nullptr);
      if (r.kind == RegKind::kReserved) {
        EXPECT_STREQ(r.name, "");
      } else {
        EXPECT_GT(std::strlen(r.name), 0u);
      }
      if (r.kind == RegKind::kNative || r.kind == RegKind::kReserved) {
        EXPECT_GE(r.slots, 1);
      } else {
        // Numbered() gives such a row one place whatever its slot count says, so any value but 1
        // would make the two disagree.
        EXPECT_EQ(r.slots, 1) << r.name;
      }
      if (r.kind == RegKind::kNameId) {
        EXPECT_TRUE(keys.insert(r.name).second) << "id key twice: " << r.name;
      }
      // Chains bound to one routine in a row are one row; a run of reserved chains is one row.
      if (prev && prev->kind == r.kind && (r.kind == RegKind::kNative || r.kind == RegKind::kReserved)) {
        // Reserved rows have empty names, so two of them side by side compare equal and fail here,
        // just as two neighbouring rows of one routine do.
        EXPECT_STRNE(prev->name, r.name) << "split run at " << r.name;
      }
      // Set for rows of every kind, so the same routine may appear again once a row of another
      // kind or name stands between.
      prev = &r;
    }
  }
}

// Expands a group into its start-up's numbered rows: one per chain, per
// reserved chain, per type, id, scanner, loader and step.
std::vector<RegRow> Numbered(std::span<const RegRow> rows) {
  std::vector<RegRow> out;
  for (const RegRow& r : rows) {
    // A chain row of three slots fills three consecutive places; a type, id, scanner, loader or
    // step fills one.
    int n = (r.kind == RegKind::kNative || r.kind == RegKind::kReserved) ? r.slots : 1;
    for (int i = 0; i < n; ++i) out.push_back(r);
  }
  return out;
}

struct Anchor {
  int row;  // 1-based, as the group's numbered table counts
  RegKind kind;
  const char* name;
};

// Returns nothing because gtest's ASSERT macros need a void function. A failed ASSERT leaves only
// this helper, not the test that called it.
void ExpectAnchors(std::span<const RegRow> rows, size_t count, std::initializer_list<Anchor> anchors) {
  std::vector<RegRow> numbered = Numbered(rows);
  // Checked before any lookup, so that a table that came out short is not indexed past its end.
  // Anchors must still lie between 1 and count.
  ASSERT_EQ(numbered.size(), count);
  for (const Anchor& a : anchors) {
    SCOPED_TRACE("row " + std::to_string(a.row));
    const RegRow& r = numbered[a.row - 1];
    EXPECT_EQ(r.kind, a.kind);
    EXPECT_STREQ(r.name, a.name);
  }
}

// Two anchors with one name pin a routine bound to several slots: Trace_Off must hold both place
// 13 and place 15, and the id at 16 shows that the run ends there.
TEST(RegistrationA, ScriptRuntimeRowsKeepTheirNumbers) {
  ExpectAnchors(Registration_ScriptRuntime(), 88,
                {
                    {1, RegKind::kType, "CommandBlockContext"},
                    {5, RegKind::kNative, "Blocks_ReturnValue"},
                    {13, RegKind::kNative, "Trace_Off"},
                    {15, RegKind::kNative, "Trace_Off"},
                    {16, RegKind::kNameId, "noOverloadFits"},
                    {20, RegKind::kNative, "CodeFiles_AllowMissingOff"},
                    {21, RegKind::kReserved, ""},
                    {41, RegKind::kReserved, ""},
                    {42, RegKind::kType, "In-block context"},
                    {48, RegKind::kNameId, "repeatListChanged"},
                    {61, RegKind::kNameId, "noLineForOffset"},
                    {69, RegKind::kRootScanner, "command table procedure objects"},
                    {72, RegKind::kNameId, "noUnboundSlotLeft"},
                    {74, RegKind::kNative, "Code_GoBack"},
                    {76, RegKind::kReserved, ""},
                    {77, RegKind::kType, "unreferenced type"},
                    {80, RegKind::kType, "ScriptValue"},
                    {82, RegKind::kFileLoader, "ZUL"},
                    {87, RegKind::kRootScanner, "play list"},
                    {88, RegKind::kNative, "Script_Quit"},
                });
}

// The counts for this group add up to 17 + 98 + 3 + 1 = 119; the set-up step at place 106 makes it
// 120.
TEST(RegistrationA, CoreRowsKeepTheirNumbers) {
  ExpectAnchors(Registration_Core(), 120,
                {
                    {1, RegKind::kType, "ConditionValue"},
                    {8, RegKind::kNative, "Conditions_IfElse"},
                    {9, RegKind::kReserved, ""},
                    {17, RegKind::kNative, "Conditions_KeepPending"},
                    {18, RegKind::kReserved, ""},
                    {22, RegKind::kNative, "Files_CurrentDirectory"},
                    {27, RegKind::kType, "category 5"},
                    {28, RegKind::kNative, "Categories_WithOrdinal"},
                    {29, RegKind::kNative, "Categories_WithOrdinal"},
                    {42, RegKind::kNative, "Categories_Make"},
                    {43, RegKind::kNative, "Vars_Get"},
                    {46, RegKind::kNative, "Vars_Get"},
                    {63, RegKind::kNative, "Vars_NotExistsIn"},
                    {64, RegKind::kType, "Item"},
                    {73, RegKind::kNative, "Values_Equal"},
                    {74, RegKind::kNative, "Values_Equal"},
                    {84, RegKind::kNative, "Items_Put"},
                    {88, RegKind::kNative, "Describe_ToPrintLogNoBreak"},
                    {93, RegKind::kType, "LinkValue"},
                    {98, RegKind::kNameId, "notAList"},
                    {105, RegKind::kRootScanner, "system object"},
                    {106, RegKind::kStep, "system object made and published"},
                    {108, RegKind::kNameId, "keepActive"},
                    {117, RegKind::kNative, "Things_Nothing"},
                    {120, RegKind::kNameId, "typeTableOverrun"},
                });
}

// The id a group's n-th take gets, given the takes of the groups before it.
int IdOfTake(int takesBefore) { return -(237 + takesBefore); }

TEST(RegistrationA, FirstGroupsTakeTheFirstNameIds) {
  // The no-unbound-slot error is the script-runtime group's last (eighth) take.
  int take = 0;
  // Counts the ids ahead of the wanted key. Seven come first, so its id is -(237 + 7) = -244. Were
  // the key gone, the loop would count all eight ids or more and the expectation would fail.
  for (const RegRow& r : Registration_ScriptRuntime()) {
    if (r.kind != RegKind::kNameId) continue;
    if (std::strcmp(r.name, "noUnboundSlotLeft") == 0) break;
    ++take;
  }
  EXPECT_EQ(IdOfTake(take), -244);
  // The script runtime's eight takes use up -237 to -244, which leaves -245 for the next group.
  EXPECT_EQ(IdOfTake(Registration_Count(Registration_ScriptRuntime()).ids), -245);  // the arrays' state id
}

// Chains bound after each type row until the next one: the members' own
// totals (a member's natives follow its type).
std::vector<int> ChainsPerType(std::span<const RegRow> rows) {
  // Chains that come before the first type row have no entry to go to and are left out of the
  // totals.
  std::vector<int> out;
  for (const RegRow& r : rows) {
    if (r.kind == RegKind::kType)
      out.push_back(0);
    else if (!out.empty() && (r.kind == RegKind::kNative || r.kind == RegKind::kReserved))
      out.back() += r.slots;
  }
  return out;
}

TEST(RegistrationA, MembersBindTheirStatedChains) {
  struct Case {
    const char* group;
    std::span<const RegRow> (*rows)();
    // One total per type row, in row order. Comparing whole vectors therefore also catches a type
    // that was added, dropped or moved.
    std::vector<int> chains;
  };
  // Where a group starts with a type, its totals add up to its chain count, as input does: 23 + 7
  // + 3 + 8 + 3 + 0 = 44. The window totals make 56 against 57 chains, because Launcher_run stands
  // before the first type.
  const Case cases[] = {
      // the values group's twelve steps
      {"values", Registration_Values, {2, 19, 10, 9, 10, 4, 30, 32, 7, 15, 18, 19}},
      // events (8 commands, 15 When commands), keys, keyboards, mouse locations, buttons, handler contexts
      {"input", Registration_Input, {23, 7, 3, 8, 3, 0}},
      // cameras, colours, monitors, display objects, viewpoints, video modes
      {"views", Registration_Views, {1, 8, 1, 3, 2, 13}},
      {"pictures", Registration_Pictures, {6, 0, 2, 2, 4, 8, 2, 0, 0, 0}},
      {"arrays", Registration_Arrays, {1, 8}},
      // library functions, libraries, menus, menu bar, menu items, registry keys,
      // registry values (+ help, icon, primitives), linker maps, usage maps (+ commands, measures)
      {"window", Registration_Window, {3, 1, 9, 3, 8, 0, 15, 1, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    EXPECT_EQ(ChainsPerType(c.rows()), c.chains);
  }
}

TEST(RegistrationA, WindowGroupMembersInOrder) {
  auto rows = Registration_Window();
  ASSERT_FALSE(rows.empty());
  EXPECT_STREQ(rows.front().name, "Launcher_run");
  EXPECT_STREQ(rows.back().name, "Winsys_DriveReadSpeed");
  // The registry member takes its two ids between its types and its commands.
  std::vector<RegKind> kinds;
  for (const RegRow& r : rows) kinds.push_back(r.kind);
  size_t key = 0;
  while (key < rows.size() && std::strcmp(rows[key].name, "RegistryKey") != 0) ++key;
  // Covers the four lookups below. If RegistryKey is not found, key equals the row count and the
  // test stops here.
  ASSERT_LT(key + 4, rows.size());
  // A second type follows RegistryKey at once, which is why the window totals above hold a 0 for
  // it.
  EXPECT_EQ(kinds[key + 1], RegKind::kType);
  EXPECT_EQ(kinds[key + 2], RegKind::kNameId);
  EXPECT_EQ(kinds[key + 3], RegKind::kNameId);
  EXPECT_EQ(kinds[key + 4], RegKind::kNative);
}

TEST(RegistrationA, ReadersFollowTheTables) {
  struct Case {
    std::span<const RegRow> (*rows)();
    const char* type;
    RegReader reader;
  };
  const Case cases[] = {
      {Registration_ScriptRuntime, "ScriptValue", RegReader::kReads},
      {Registration_ScriptRuntime, "unreferenced type", RegReader::kNoRoutine},
      {Registration_ScriptRuntime, "Player", RegReader::kAnswersNull},
      {Registration_Display, "BitCan", RegReader::kNoRoutine},
      {Registration_Values, "DirectionValue", RegReader::kAnswersNull},
      {Registration_Values, "Quantity", RegReader::kAnswersNull},
      {Registration_Values, "TimeValue", RegReader::kReads},
      {Registration_Pictures, "Tile map", RegReader::kReads},
      {Registration_Pictures, "Bitmap base", RegReader::kNoRoutine},
      {Registration_Views, "ColorValue", RegReader::kReads},
      {Registration_Window, "LIBRARY", RegReader::kNoRoutine},
      {Registration_Core, "ConditionValue", RegReader::kReads},
      {Registration_Core, "ListValue", RegReader::kReads},
      {Registration_Core, "NullValue", RegReader::kAnswersNull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Stays null when the group has no type of that name. The search runs through to the last row,
    // so a later row of the same name would win.
    const RegRow* found = nullptr;
    for (const RegRow& r : c.rows())
      if (r.kind == RegKind::kType && std::strcmp(r.name, c.type) == 0) found = &r;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->reader, c.reader);
  }
}

// Start-up refuses an extension registered twice and a 31st root scanner.
TEST(RegistrationA, LoadersUniqueAndScannersWithinThePoolLimit) {
  // Declared outside both loops, as is the scanner count, because extensions must be unique and
  // scanners limited over all groups together.
  std::set<std::string> extensions;
  int scanners = 0;
  for (const RegGroup& g : Registration_Groups()) {
    for (const RegRow& r : g.rows) {
      if (r.kind == RegKind::kFileLoader) {
        std::string ext = r.name;
        // Folded to upper case so that spellings differing only in case count as the same
        // extension. The cast to unsigned char is needed because toupper is undefined for negative
        // char values.
        for (char& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(extensions.insert(ext).second) << "extension twice: " << ext << " in " << g.name;
      }
      if (r.kind == RegKind::kRootScanner) ++scanners;
    }
  }
  EXPECT_LE(scanners, 30);
}

}  // namespace
