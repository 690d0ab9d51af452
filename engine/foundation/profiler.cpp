/*
 * Times nested sections kept in trees and takes the profiler's own cost out of their durations.
 * Beginning a section makes it current and links it to the one it interrupts; ending it follows
 * that link back, so the open sections form a stack, while the parent link decides where the time
 * is reported. Holds are counted on a tree's root, and an owned tree is freed when they reach
 * zero, or later if a section in it is still open.
 */
#include "engine/foundation/profiler.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "platform/clock.h"

namespace {

std::vector<std::unique_ptr<ProfileSection>> g_roots;
ProfileSection* g_current = nullptr;
ProfileSection* g_top = nullptr;
std::uint32_t g_lastTopStart = 0;
bool g_hadTopStart = false;
std::uint32_t g_beginCost = 0;
std::uint32_t g_endCost = 0;
// Trees whose last hold went while profiling went on in them.
std::vector<ProfileSection*> g_leaving;

std::uint32_t Now() { return plat::TimeGetTime(); }

ProfileSection* Begin(const char* title, ProfileSection* parent) {
  const std::uint32_t t0 = Now();
  ProfileSection* s;
  const std::string name = title ? title : "";
  if (parent) {
    // A title met before under this parent gives the same record, so count and total go on growing
    // while start and overhead are set afresh.
    s = parent->child(name);
    s->root = parent->root;
  } else {
    g_roots.push_back(std::make_unique<ProfileSection>());
    s = g_roots.back().get();
    s->title = name;
    s->root = s;
  }
  s->active = true;
  s->parent = parent;
  s->previous = g_current;
  if (!parent) {
    g_top = s;
    g_lastTopStart = t0;
  }
  g_current = s;
  s->start = t0;
  s->overhead = (Now() - t0) + g_beginCost;
  return s;
}

void Hold(ProfileSection* s) {
  if (s && s->root) ++s->root->holds;
}

bool InTree(const ProfileSection* s, const ProfileSection* root) { return s && s->root == root; }

// An owned tree with no holds left goes, unless profiling still goes on in
// it (a section of it current): it then goes once profiling is off.
void GoWhenUnheld(ProfileSection* root) {
  if (!root->owned || root->holds > 0 || root->leaving) return;
  // Freeing the tree now would leave g_current or g_top dangling.
  if (InTree(g_current, root) || InTree(g_top, root)) {
    root->leaving = true;
    g_leaving.push_back(root);
    return;
  }
  for (auto it = g_roots.end(); it != g_roots.begin();) {
    --it;
    if (it->get() != root) continue;
    g_roots.erase(it);
    return;
  }
}

void Unhold(ProfileSection* s) {
  if (!s || !s->root || s->root->holds <= 0) return;
  if (--s->root->holds == 0) GoWhenUnheld(s->root);
}

// Sections opened after s are closed first, innermost first. s must itself be open, or the loop
// would close everything; the public callers test active for this.
void End(ProfileSection* s) {
  while (g_current && g_current != s) End(g_current);
  const std::uint32_t now = Now();
  s->active = false;
  ++s->count;
  std::uint32_t d = now - s->start - s->overhead;
  // Overhead above the elapsed time wraps the unsigned difference: 3 ms elapsed less 5 ms overhead
  // gives 4294967294. Such a run counts as 0 ms, its overhead limited to the elapsed time.
  if (d > 0xFFFF0000u) {
    s->overhead = now - s->start;
    d = 0;
  }
  if (d > s->max) s->max = d;
  s->total += d;
  // The section ran inside previous but belongs to parent. If it took 20 ms, previous leaves them
  // out as overhead; that overhead climbs the previous links to parent as the sections between
  // end, and the 20 subtracted here cancels it, so parent still counts the time.
  if (s->previous && s->parent != s->previous) {
    s->previous->overhead += d;
    if (s->parent) s->parent->overhead -= d;
  }
  const std::uint32_t e = (Now() - now) + s->overhead + g_endCost;
  s->overhead = e;
  g_current = s->previous;
  if (g_current) {
    // The interrupted section's clock ran through all this, so it takes on the whole cost, nested
    // costs included.
    g_current->overhead += e;
    return;
  }
  g_top = nullptr;
  std::vector<ProfileSection*> leaving;
  leaving.swap(g_leaving);
  for (ProfileSection* root : leaving) {
    // Cleared first, because GoWhenUnheld ignores a root still marked leaving. The tree of s may
    // be freed here, so nothing after this loop may use s.
    root->leaving = false;
    GoWhenUnheld(root);
  }
}

}  // namespace

ProfileSection::~ProfileSection() {
  std::vector<std::unique_ptr<ProfileSection>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<ProfileSection> s = std::move(pending.back());
    pending.pop_back();
    for (auto& c : s->children) pending.push_back(std::move(c));
    s->children.clear();
  }
}

ProfileSection* ProfileSection::child(const std::string& name) {
  for (auto& c : children) {
    if (c->title == name) return c.get();
  }
  children.push_back(std::make_unique<ProfileSection>());
  children.back()->title = name;
  return children.back().get();
}

bool Profile_isOn() { return g_current != nullptr; }
ProfileSection* Profile_current() { return g_current; }
ProfileSection* Profile_topSection() { return g_top; }

ProfileSection* Profile_BeginSection(const char* title) {
  ProfileSection* s = Begin(title, g_current);
  Hold(s);
  return s;
}

ProfileSection* Profile_BeginTopSection(const char* title) {
  const std::uint32_t now = Now();
  if (g_hadTopStart && g_top) {
    // A root begun here at 1000 and top sections at 1016 and 1050 give gaps of 16 and 34, so
    // longestInterval ends as 34.
    const std::uint32_t gap = now - g_lastTopStart;
    if (gap > g_top->longestInterval) g_top->longestInterval = gap;
  }
  g_hadTopStart = true;
  ProfileSection* s = Begin(title, g_top);
  if (g_top != s) g_lastTopStart = now;
  Hold(s);
  return s;
}

void Profile_EndSection(ProfileSection* s) {
  if (!s) return;
  if (s->active) End(s);
  // The hold goes back even if s was already closed by the end of an outer section.
  Unhold(s);
}

ProfileSection* Profile_BeginHeldSection(const char* title) {
  ProfileSection* parent = g_current;
  ProfileSection* s = Begin(title, parent);
  if (!parent) s->owned = true;
  Hold(s);
  return s;
}

void Profile_HoldSection(ProfileSection* s) { Hold(s); }

void Profile_StopSection(ProfileSection* s) {
  if (s && s->active) End(s);
}

void Profile_ReleaseSection(ProfileSection* s) { Profile_EndSection(s); }

std::size_t Profile_treeCount() { return g_roots.size(); }

// Times an empty section inside another. What inner still shows is taken as the begin cost and the
// rest of outer as the end cost: totals of 1 and 3 give 1 and 2. Call it with no section open,
// since End clears g_top only when nothing remains current.
void CalibrateProfiler() {
  const std::uint32_t a = Now();
  const std::uint32_t b = Now();
  (void)(b - a);
  ProfileSection* outer = Begin("calibrate", nullptr);
  ProfileSection* inner = Begin("inner", outer);
  End(inner);
  End(outer);
  g_beginCost = inner->total;
  g_endCost = outer->total >= inner->total ? outer->total - inner->total : 0;
  g_roots.pop_back();  // the calibration's own section
}

void Profile_resetForTesting() {
  g_leaving.clear();
  g_roots.clear();
  g_current = g_top = nullptr;
  g_hadTopStart = false;
  g_lastTopStart = 0;
  g_beginCost = g_endCost = 0;
}

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string MaxText(std::uint32_t max) { return max == 0 ? std::string("    ") : Format("%4u", max); }

std::string ShareText(const ProfileSection* s) {
  if (!s->parent || s->parent->total == 0) return "      ";
  // Rounded to the nearest percent: 2 of 3 ms gives (200 + 1) / 3 = 67. In 32 bits, total * 100
  // would overflow beyond about 12 hours.
  const unsigned share = unsigned((std::uint64_t(s->total) * 100 + s->parent->total / 2) / s->parent->total);
  return share < 100 ? Format("(%2u%%) ", share) : Format("(%3u%%)", share);
}

std::string Tail(const ProfileSection* s, int depth) {
  std::string line;
  for (int i = 0; i < depth; ++i) line += "   .";
  line += Format("%13u %s      %s\n", s->total, ShareText(s).c_str(), s->title.c_str());
  return line;
}

bool Listed(const ProfileSection* s) {
  return s->count != 0 || s->total != 0 || s->max != 0 || !s->children.empty();
}

// The section's line and its children's, depth first; a section that is not
// listed hides its children too. A walk of its own, so a deep tree needs no
// deep stack.
void ReportLines(const ProfileSection* section, std::string* out, std::uint64_t* overhead) {
  std::vector<std::pair<const ProfileSection*, int>> pending{{section, 0}};
  while (!pending.empty()) {
    const auto [s, depth] = pending.back();
    pending.pop_back();
    if (!Listed(s)) continue;
    // Calls are shown per run of the parent, rounded: 7 calls in 2 runs print as (7 + 1) / 2 = 4.
    const std::int32_t runs = s->parent && s->parent->count > 0 ? s->parent->count : 1;
    *out += Format("%s %5d %6d  ", MaxText(s->max).c_str(), (s->count + runs / 2) / runs, s->count);
    *out += Tail(s, depth);
    *overhead += s->overhead;
    // Pushed in reverse, since the list is popped from its end and the first child must print
    // first.
    for (auto c = s->children.rbegin(); c != s->children.rend(); ++c)
      pending.emplace_back(c->get(), depth + 1);
  }
}

}  // namespace

std::string Profile_ReportText(const ProfileSection* section) {
  std::string out =
      "call  max   # of      Duration          Title\n"
      "proc  run   times      in ms\n"
      "---- ----- ------  -------------       -------\n";
  std::uint64_t overhead = 0;
  if (section) ReportLines(section, &out, &overhead);
  out += Format("(Total profiling overhead = %llu ms)\n", static_cast<unsigned long long>(overhead));
  return out;
}

// The figure labelled ltncy is longestInterval, left blank when zero.
std::string Profile_LineText(const ProfileSection* s) {
  if (!s) return std::string();
  return Format("%s ltncy  %5u max  %6d %s  ", MaxText(s->longestInterval).c_str(), s->max, s->count,
                s->count == 1 ? "time   " : "times") +
         Tail(s, 0);
}
