/*
 * Finds out which functions of the running program get called, by writing a call to a hook over
 * the first five bytes of suitable ones; the first hit marks the function and puts its bytes back.
 * start() sorts the functions into statuses, publishes its arrays through the single g_active, and
 * then patches; stop() undoes the patches and writes the report. simulate() patches nothing and
 * takes the called functions from a text file in the report's own format. The symbols must come in
 * ascending address order, because the hook searches by bisection and aliases are recognised as
 * neighbours with equal addresses.
 */
#include "engine/foundation/usemap.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string_view>

#include <link.h>

#include "engine/foundation/diag.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/selfmod.h"
#include "platform/regular_file.h"

extern "C" {
// C linkage keeps the name unmangled, so UseMap_mapMatchesProgram can look it up in the link map
// by its plain spelling.
volatile std::int32_t g_useMapMarker = 0x55534D50;
}

namespace {

// The size of a call instruction with a 32-bit displacement: one opcode byte and four displacement
// bytes. It is also the stride of the saved bytes, so function i keeps its original bytes at 5 *
// i.
constexpr std::size_t kPatchBytes = 5;
constexpr std::uintptr_t kPage = 4096;

// What the hook works with: plain arrays, so that it calls nothing that
// could itself be patched.
struct ActiveMonitor {
  // Null while no monitor is active; start() refuses to run unless it is.
  UseMapCore* owner;
  // This pointer and the next two point into the owner's vectors, so those must not be resized,
  // nor the owner moved, while it is active.
  const std::uintptr_t* addresses;
  std::uint8_t* status;
  const std::uint8_t* saved;
  std::size_t count;
  // Counts hits whose address belongs to no patched function; it points at the owner's counter,
  // which outlives the reset of this struct and is printed in the report.
  std::int32_t* unidentified;
  // Set before the patches are undone, so that functions called by the undoing itself do not count
  // as called.
  bool stopping;
};
ActiveMonitor g_active{};

// The modules the hook runs through while it handles a hit. A patch in one of them would enter the
// hook again from inside itself.
bool OwnModule(const std::string& module) {
  const std::string base = UseMap_moduleBaseName(module);
  return base.rfind("usemap.", 0) == 0 || base.rfind("selfmod.", 0) == 0;
}

// The examination of a function's first four bytes: a return among them
// makes it a close return, known (6) when every instruction before it was
// recognised. A byte 0xFF may start an indirect call whose return would land
// inside the patch.
UseStatus Examine(const std::uint8_t* code) {
  // Recognised instructions are stepped over whole, so their operands are not taken for returns:
  // 89 C3 is a register move, and its C3 is skipped. After the first unknown byte the scan goes on
  // byte by byte, where a C3 counts even if it is only an operand. Thus 90 C3 gives the known
  // close return, 31 C0 C3 the plain one, and 55 48 89 E5 passes as 1 + 3 bytes and may be
  // patched.
  std::size_t pos = 0;
  bool recognised = true;
  while (pos < 4) {
    const std::uint8_t b = code[pos];
    // C2 carries a two-byte operand. Starting at offset 3 it reaches offset 5, so the function is
    // longer than the patch and the return does not count as close.
    if (b == 0xC3 || (b == 0xC2 && pos < 3)) return recognised ? kUseCloseReturnKnown : kUseCloseReturn;
    if (b == 0xFF) return kUseCloseReturn;
    std::size_t length = 0;
    if (recognised) {
      const std::uint8_t next = pos + 1 < 4 ? code[pos + 1] : 0;
      if (b == 0xE8 || (b >= 0xB8 && b <= 0xBF)) {
        length = 5;  // a call with a 32-bit displacement, an immediate into a register
      } else if ((b >= 0x50 && b <= 0x5F) || b == 0x90 || b == 0x55 || b == 0xC9) {
        length = 1;
      } else if ((b == 0x89 || b == 0x8B) && next >= 0xC0) {
        length = 2;  // a move between registers
      } else if ((b & 0xF0) == 0x40 && (next == 0x89 || next == 0x8B) && pos + 2 < 4 &&
                 code[pos + 2] >= 0xC0) {
        length = 3;  // the same with a register prefix
      } else if (b == 0xF3 && pos == 0 && code[1] == 0x0F && code[2] == 0x1E && code[3] == 0xFA) {
        length = 4;  // a branch-target marker
      }
    }
    if (length == 0) {
      recognised = false;
      length = 1;
    }
    pos += length;
  }
  return kUseToPatch;
}

// Undoes every patch of the active monitor.
__attribute__((no_sanitize("address", "undefined"))) void UndoAll() {
  // Uses only g_active's plain arrays, as it runs inside the hook, when other functions may still
  // be patched.
  for (std::size_t i = 0; i < g_active.count; ++i) {
    if (g_active.status[i] == kUsePatched) {
      Selfmod_writeProgramText(reinterpret_cast<void*>(g_active.addresses[i]),
                               g_active.saved + kPatchBytes * i, kPatchBytes);
      g_active.status[i] = kUseNotCalled;
    }
  }
}

}  // namespace

// The hook's second half: entered with the address after the patched call.
extern "C" __attribute__((used, noinline, no_sanitize("address", "undefined"))) void UseMap_hookHit(
    std::uintptr_t returnAddress) {
  // The patched call pushed the address after its five bytes, so stepping back over them gives the
  // function's entry: a return address of 0x1005 means the function at 0x1000.
  const std::uintptr_t at = returnAddress - kPatchBytes;
  // Lower bound: ends at the first entry not below the address. Among aliases sharing an address
  // that is the primary entry, the one that carries the patched status. The search is written out
  // because a library routine called here might lie in patched code.
  std::size_t lo = 0;
  std::size_t hi = g_active.count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (g_active.addresses[mid] < at) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // A hit that fits no patched entry leaves no way to tell which bytes to restore, so all patches
  // are withdrawn before the failure is reported.
  if (lo >= g_active.count || g_active.addresses[lo] != at || g_active.status[lo] != kUsePatched) {
    if (g_active.unidentified) ++*g_active.unidentified;
    UndoAll();
    Diag_assertFailed("ausemap", __LINE__);
  }
  // With the original bytes back, the hook can return to the entry and the function runs as usual.
  // Later calls no longer reach the hook, so each patch costs one detour.
  Selfmod_writeProgramText(reinterpret_cast<void*>(at), g_active.saved + kPatchBytes * lo, kPatchBytes);
  // During stopping the status stays patched; the undo loop then writes the same bytes once more
  // and sets the final status.
  if (!g_active.stopping) g_active.status[lo] = kUseCalled;
}

#if defined(__x86_64__) && defined(__linux__)
// The hook: entered by the call patched over a function's first bytes, with
// every register and the flags as the function's caller left them. It saves
// what the hit routine may change, lets it put the bytes back, and returns
// to the function's entry.
asm(R"(
  .text
  .p2align 4
  .globl UseMap_hook
  .type UseMap_hook,@function
UseMap_hook:
  pushfq
  pushq %rax
  pushq %rcx
  pushq %rdx
  pushq %rsi
  pushq %rdi
  pushq %r8
  pushq %r9
  pushq %r10
  pushq %r11
  subq $256, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  movdqu %xmm8, 128(%rsp)
  movdqu %xmm9, 144(%rsp)
  movdqu %xmm10, 160(%rsp)
  movdqu %xmm11, 176(%rsp)
  movdqu %xmm12, 192(%rsp)
  movdqu %xmm13, 208(%rsp)
  movdqu %xmm14, 224(%rsp)
  movdqu %xmm15, 240(%rsp)
  movq 336(%rsp), %rdi
  call UseMap_hookHit
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  movdqu 128(%rsp), %xmm8
  movdqu 144(%rsp), %xmm9
  movdqu 160(%rsp), %xmm10
  movdqu 176(%rsp), %xmm11
  movdqu 192(%rsp), %xmm12
  movdqu 208(%rsp), %xmm13
  movdqu 224(%rsp), %xmm14
  movdqu 240(%rsp), %xmm15
  addq $256, %rsp
  popq %r11
  popq %r10
  popq %r9
  popq %r8
  popq %rdi
  popq %rsi
  popq %rdx
  popq %rcx
  popq %rax
  subq $5, 8(%rsp)
  popfq
  ret
  .size UseMap_hook, .-UseMap_hook
)");
// In the assembly above, ten pushes of 8 bytes and the 256-byte vector area put the return address
// at 80 + 256 = 336(%rsp), which is passed as the argument. Any change to the saved set must
// change that offset, and must keep the stack 16-byte aligned at the call. The 5 is subtracted
// from the return address before popfq, because the subtraction itself alters the flags.
extern "C" void UseMap_hook();
constexpr bool kCanPatch = true;
#else
constexpr bool kCanPatch = false;
#endif

namespace {

// dl_iterate_phdr visits the main program first; the nonzero result ends the walk there, before a
// shared library could overwrite the value.
int FirstObject(struct dl_phdr_info* info, std::size_t, void* data) {
  *static_cast<std::uint64_t*>(data) = info->dlpi_addr;
  return 1;
}

// A symbol whose end is not above its address counts as empty; the plain unsigned difference would
// wrap to a huge length.
std::uint64_t Length(const LinkMapSymbol& s) { return s.end > s.address ? s.end - s.address : 0; }

// For an archive member the archive's path stands in for the directory: "lib/x.a(foo.o)" gives
// "lib/x.a", while "obj/foo.o" gives "obj" and a bare "foo.o" gives ".".
std::string DirectoryOf(const std::string& module) {
  const std::size_t paren = module.find('(');
  const std::string path = paren == std::string::npos ? module : module.substr(0, paren);
  if (paren != std::string::npos) return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// The difference between link-time addresses in the map and addresses in memory. It is fixed once
// the program is loaded, so it is computed on the first call and kept.
std::uint64_t UseMap_loadBias() {
  static const std::uint64_t kBias = [] {
    std::uint64_t b = 0;
    dl_iterate_phdr(&FirstObject, &b);
    return b;
  }();
  return kBias;
}

// Compares where the map puts the marker, once moved by the load bias, with where it really is. A
// map without the marker does not match.
bool UseMap_mapMatchesProgram(const LinkMap& map) {
  const LinkMapSymbol* marker = map.find("g_useMapMarker");
  return marker && marker->address + UseMap_loadBias() == reinterpret_cast<std::uintptr_t>(&g_useMapMarker);
}

// Takes the member name from an archive entry and then drops directories: "lib/x.a(foo.o)" and
// "obj/foo.o" both give "foo.o".
std::string UseMap_moduleBaseName(const std::string& module) {
  std::string m = module;
  const std::size_t paren = m.find('(');
  if (paren != std::string::npos) {
    m = m.substr(paren + 1);
    if (!m.empty() && m.back() == ')') m.pop_back();
  }
  const std::size_t slash = m.rfind('/');
  return slash == std::string::npos ? m : m.substr(slash + 1);
}

// Decided by the path alone; a symbol with no module name counts as library code and so is never
// patched.
bool UseMap_isLibraryModule(const std::string& module) {
  return module.empty() || module.rfind("/usr/", 0) == 0 || module.rfind("/lib", 0) == 0 ||
         module.find("/lib/gcc/") != std::string::npos || module.find("libclang_rt") != std::string::npos;
}

// Keeps the map's order and drops symbols that are not functions. The four vectors run in
// parallel: one index names the function, its address in memory, its status and its five saved
// bytes.
UseMapCore::UseMapCore(const LinkMap& map, std::uint64_t bias) {
  for (const LinkMapSymbol& s : map.symbols) {
    if (!s.function) continue;
    functions_.push_back(s);
    addresses_.push_back(std::uintptr_t(s.address + bias));
  }
  status_.assign(functions_.size(), kUseNotCalled);
  saved_.assign(functions_.size() * kPatchBytes, 0);
}

// Patched code must not outlive the arrays the hook reads, so a monitor that is still active
// withdraws its patches here, without a report.
UseMapCore::~UseMapCore() {
  if (g_active.owner == this) {
    g_active.stopping = true;
    undoPatches(kUseNotCalled);
    g_active = ActiveMonitor{};
  }
}

bool UseMapCore::monitoring() const { return g_active.owner == this; }

// Returns the first function of that name in address order, or -1; the same name may occur in
// several modules.
long UseMapCore::indexOf(const std::string& name) const {
  for (std::size_t i = 0; i < functions_.size(); ++i)
    if (functions_[i].name == name) return long(i);
  return -1;
}

// Gives every function its starting status. The order of the tests matters: aliases go first so
// that an address is patched at most once, and the code bytes are read only after the range is
// known to be program text. A simulation needs no code bytes, so there everything but aliases and
// library functions becomes a candidate.
void UseMapCore::prepare(bool simulation) {
  const auto writer = reinterpret_cast<std::uintptr_t>(Selfmod_writerPage());
  for (std::size_t i = 0; i < functions_.size(); ++i) {
    const LinkMapSymbol& f = functions_[i];
    std::uint8_t& st = status_[i];
    if (i > 0 && f.address == functions_[i - 1].address) {
      st = kUseAlias;
    } else if (UseMap_isLibraryModule(f.module)) {
      st = kUseLibrary;
    } else if (simulation) {
      st = kUseToPatch;
    } else if (OwnModule(f.module)) {
      st = kUseMonitor;
    } else if (Length(f) < kPatchBytes) {
      // The patch would spill over into whatever follows the function.
      st = kUseTooSmall;
    } else {
      const std::uintptr_t a = addresses_[i];
      if (!Selfmod_isProgramText(reinterpret_cast<const void*>(a),
                                 reinterpret_cast<const void*>(a + Length(f)))) {
        // A patch can straddle two pages: one at 0x1FFD ends at 0x2001 and touches pages 0x1000
        // and 0x2000. Hence both the first and the last patched byte are tested.
        st = kUseLibrary;  // not code of this program after all
      } else if (writer && (a & ~(kPage - 1)) <= writer && writer <= ((a + kPatchBytes - 1) & ~(kPage - 1))) {
        st = kUseMonitor;  // shares the page of the code writer
      } else {
        st = Examine(reinterpret_cast<const std::uint8_t*>(a));
      }
    }
  }
  if (simulation) return;
  // a jump at a function's end into the first bytes of another function
  for (std::size_t i = 0; i < functions_.size(); ++i) {
    // This needs a loop of its own, since a jump may lead to a later function whose status the
    // first loop would still have overwritten.
    if (status_[i] == kUseLibrary || status_[i] == kUseAlias) continue;
    const std::uint64_t length = Length(functions_[i]);
    const std::uintptr_t end = addresses_[i] + length;
    std::uintptr_t targets[2] = {0, 0};
    if (length >= 2) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(end - 2);
      // Displacements count from the end of the jump, which here is the end of the function. EB F0
      // ending at 0x1000 leads to 0x1000 - 16 = 0xFF0.
      if (p[0] == 0xEB) targets[0] = end + std::uintptr_t(std::intptr_t(std::int8_t(p[1])));
    }
    if (length >= 5) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(end - 5);
      std::int32_t rel;
      std::memcpy(&rel, p + 1, 4);
      if (p[0] == 0xE9) targets[1] = end + std::uintptr_t(std::intptr_t(rel));
    }
    for (std::uintptr_t t : targets) {
      if (!t) continue;
      // Steps back from the first entry above the target to the last one at or below it.
      auto it = std::upper_bound(addresses_.begin(), addresses_.end(), t);
      if (it == addresses_.begin()) continue;
      const std::size_t k = std::size_t(it - addresses_.begin()) - 1;
      // Offsets 1 to 4 would land in the middle of the patched call. Offset 0 meets the whole call
      // and is counted like any other entry, and from 5 on the original code is untouched.
      if (t - addresses_[k] >= 1 && t - addresses_[k] <= 4 && status_[k] == kUseToPatch)
        status_[k] = kUseJumpTarget;
    }
  }
}

UseMapCore::Result UseMapCore::start() {
  if (g_active.owner) return g_active.owner == this ? Result::kMonitoring : Result::kAnotherActive;
  prepare(false);
  prepared_ = true;
  // Must be complete before the first patch is written, because a patched function may be called
  // at once, even by the rest of this loop.
  g_active = ActiveMonitor{
      this, addresses_.data(), status_.data(), saved_.data(), functions_.size(), &unidentified_, false};
  // Without a hook for the platform the monitor still counts as active, but nothing is patched;
  // undoPatches later turns the candidates into functions not called.
  if (!kCanPatch) return Result::kOk;
#if defined(__x86_64__) && defined(__linux__)
  const auto hook = reinterpret_cast<std::uintptr_t>(&UseMap_hook);
  for (std::size_t i = 0; i < functions_.size(); ++i) {
    if (status_[i] != kUseToPatch) continue;
    const std::uintptr_t a = addresses_[i];
    // Relative to the end of the call: a function at 0x1000 and a hook at 0x5000 give 0x5000 -
    // 0x1005 = 0x3FFB, stored as E8 FB 3F 00 00. A hook beyond the signed 32-bit range cannot be
    // reached, and the function stays unpatched.
    const std::int64_t rel = std::int64_t(hook) - std::int64_t(a + kPatchBytes);
    if (rel < INT32_MIN || rel > INT32_MAX) {
      status_[i] = kUseMonitor;
      continue;
    }
    std::uint8_t patch[kPatchBytes] = {0xE8};
    const auto rel32 = std::int32_t(rel);
    std::memcpy(patch + 1, &rel32, 4);
    // The original bytes and the patched status are in place before the write, since the hook
    // relies on both as soon as the patch is live. A failed write takes the status back.
    std::memcpy(&saved_[kPatchBytes * i], reinterpret_cast<const void*>(a), kPatchBytes);
    status_[i] = kUsePatched;
    if (!Selfmod_writeProgramText(reinterpret_cast<void*>(a), patch, kPatchBytes)) status_[i] = kUseMonitor;
  }
#endif
  return Result::kOk;
}

// Functions already hit have their bytes back and keep their called status; only those still
// patched, or never patched for lack of a hook, receive the given one.
void UseMapCore::undoPatches(UseStatus after) {
  for (std::size_t i = 0; i < functions_.size(); ++i) {
    if (status_[i] == kUsePatched) {
      Selfmod_writeProgramText(reinterpret_cast<void*>(addresses_[i]), &saved_[kPatchBytes * i], kPatchBytes);
      status_[i] = after;
    } else if (status_[i] == kUseToPatch) {
      status_[i] = after;
    }
  }
}

// The patches go before the report is written, so the functions used for reporting do not show up
// in it. With no active monitor, as after a simulation, only the report is written.
void UseMapCore::stop(std::ostream& report) {
  if (g_active.owner == this) {
    g_active.stopping = true;
    undoPatches(kUseNotCalled);
    writeReport(report);
    g_active = ActiveMonitor{};
    return;
  }
  writeReport(report);
}

namespace {
constexpr std::size_t kMaxSimulationBytes = std::size_t{64} << 20;
}  // namespace

UseMapCore::Result UseMapCore::simulate(const std::string& hostFile) {
  if (g_active.owner) return Result::kMonitoring;
  // A regular file only: a pipe in its place must not hold the engine.
  const auto text = plat::ReadRegularFile(hostFile, kMaxSimulationBytes);
  if (!text) return Result::kUnopenable;
  std::istringstream in(*text);
  // Comes after the file has been read, so an unreadable file leaves the statuses as they were.
  prepare(true);
  simulated_ = true;
  std::string line;
  ZulLog log;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only lines of the form "+module symbol" count. The split is at the first blank, so "+a.o
    // f(int, int)" gives the module "a.o" and the symbol "f(int, int)". Alias lines begin with '-'
    // and are skipped.
    if (line.size() < 2 || line[0] != '+') continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string module = line.substr(1, blank - 1);
    const std::string symbol = line.substr(blank + 1);
    std::vector<std::size_t> candidates;
    long chosen = -1;
    for (std::size_t i = 0; i < functions_.size(); ++i) {
      if (functions_[i].name != symbol) continue;
      candidates.push_back(i);
      if (chosen < 0 && UseMap_moduleBaseName(functions_[i].module) == module) chosen = long(i);
    }
    // No function of that name lies in the named module, so the first one of that name in any
    // module is taken, with a warning; an unknown name is skipped.
    if (chosen < 0) {
      log.stream() << "Warning: symbol " << symbol << " in module " << module << " not found.\n";
      if (candidates.empty()) continue;
      log.stream() << "    using version in module " << functions_[candidates[0]].module << " out of "
                   << candidates.size() << " versions found.\n";
      chosen = long(candidates[0]);
    }
    // Aliases follow their primary entry directly, so walking back reaches it. The report counts
    // primaries only, and a mark on an alias would be lost to it.
    std::size_t k = std::size_t(chosen);
    while (k > 0 && status_[k] == kUseAlias) --k;
    status_[k] = kUseCalled;
  }
  for (std::uint8_t& s : status_)
    if (s == kUseToPatch) s = kUseNotCalled;
  return Result::kOk;
}

void UseMapCore::writeReport(std::ostream& out) const {
  const std::size_t n = functions_.size();
  if (unidentified_) out << unidentified_ << " unidentified calls to the profile entry point.\n";
  // two rounds: everything measured or not measurable, then only the called
  for (int round = 1; round <= 2; ++round) {
    std::set<std::uint64_t> pages;
    std::uint64_t bytes = 0;
    int called = 0, tooSmall = 0, close = 0, library = 0, jumps = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t s = status_[i];
      if (s == kUseCalled) ++called;
      if (s == kUseTooSmall) ++tooSmall;
      if (s == kUseCloseReturn || s == kUseCloseReturnKnown) ++close;
      if (s == kUseLibrary) ++library;
      if (s == kUseJumpTarget) ++jumps;
      const bool counted = round == 1 ? (s == kUseCalled || s == kUseTooSmall || s == kUseCloseReturn ||
                                         s == kUseCloseReturnKnown || s == kUseJumpTarget)
                                      : s == kUseCalled;
      if (!counted) continue;
      // Pages are counted by link address, and the set takes a shared page once. A function from
      // 0x1FF0 to 0x2010 has 32 bytes on pages 1 and 2, so 8192 - 32 = 8160 bytes are wasted. The
      // end is exclusive, hence the - 1.
      const LinkMapSymbol& f = functions_[i];
      bytes += Length(f);
      if (Length(f))
        for (std::uint64_t p = f.address / kPage; p <= (f.end - 1) / kPage; ++p) pages.insert(p);
    }
    if (round == 1) {
      out << called << " called\n"
          << tooSmall << " tooSmall\n"
          << close << " close returns\n"
          << library << " cLibrary\n"
          << jumps << " jumpTargets\n";
    } else {
      out << "Only counting functions actually called:\n";
    }
    out << bytes << " bytes called, " << pages.size() << " pgs called (" << pages.size() * kPage
        << " bytes), " << std::int64_t(pages.size() * kPage) - std::int64_t(bytes) << " bytes wasted\n";
  }

  struct Module {
    std::string name;
    // The address starts at the largest value so that the first function's address replaces it.
    std::uint64_t length = 0, called = 0, notMeasured = 0, address = ~std::uint64_t(0);
    int functions = 0, triggered = 0, unmeasured = 0;
    std::vector<std::size_t> calledList, unmeasuredList;
    // Cannot go below zero: whatever is added to called or notMeasured was also added to length.
    std::uint64_t wasted() const { return length - called - notMeasured; }
  };
  std::map<std::string, Module> modules;
  int libraryModules = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const LinkMapSymbol& f = functions_[i];
    // Looked up before operator[] inserts the entry, so that a library module is counted once.
    const bool isNew = modules.find(f.module) == modules.end();
    Module& m = modules[f.module];
    if (isNew) {
      m.name = f.module;
      if (UseMap_isLibraryModule(f.module)) ++libraryModules;
    }
    // An alias shares its primary's code; adding it would count the same bytes twice. Its module
    // is listed all the same.
    if (status_[i] == kUseAlias) continue;
    m.address = std::min(m.address, f.address);
    m.length += Length(f);
    ++m.functions;
    const std::uint8_t s = status_[i];
    if (s == kUseCalled) {
      m.called += Length(f);
      ++m.triggered;
      m.calledList.push_back(i);
    } else if (s == kUseTooSmall || s == kUseCloseReturn || s == kUseCloseReturnKnown ||
               s == kUseJumpTarget) {
      m.notMeasured += Length(f);
      ++m.unmeasured;
      m.unmeasuredList.push_back(i);
    }
  }
  std::uint64_t calledAll = 0, usedAll = 0, calledOnly = 0;
  int used = 0;
  for (const auto& [name, m] : modules) {
    // A module without a called function is taken as one the linker could leave out, so its bytes
    // enter neither sum.
    if (m.triggered == 0) continue;
    ++used;
    calledAll += m.called + m.notMeasured;
    calledOnly += m.called;
    usedAll += m.length;
  }
  out << modules.size() << " modules, " << libraryModules << " library modules\n";
  out << "\nModule-only optimization analysis:\n"
      << used << " modules used out of " << modules.size() << " total modules\n"
      << "bytes called " << calledAll << ", module used " << usedAll << ", difference (wasted) "
      << std::int64_t(usedAll) - std::int64_t(calledAll) << "\n"
      << "\nOnly counting functions actually called:\n"
      << "\n"
      << used << " modules used out of " << modules.size() << " total modules\n"
      << "bytes called " << calledOnly << ", module used " << usedAll << ", difference (wasted) "
      << std::int64_t(usedAll) - std::int64_t(calledOnly) << "\n";

  std::vector<const Module*> byWaste;
  for (const auto& [name, m] : modules)
    if (m.triggered) byWaste.push_back(&m);
  // Least waste first, so the running total below shows what is gained by treating the modules up
  // to that point: wastes of 10 and 30 print 10, then 40. Names settle ties and keep the output
  // stable.
  std::sort(byWaste.begin(), byWaste.end(), [](const Module* a, const Module* b) {
    return a->wasted() != b->wasted() ? a->wasted() < b->wasted() : a->name < b->name;
  });
  std::uint64_t saved = 0;
  int number = 0;
  for (const Module* m : byWaste) {
    saved += m->wasted();
    out << "\n\nModule " << ++number << ": " << m->name << "\n"
        << "    " << m->wasted() << " wasted, " << m->length << " length, " << m->called
        << " triggered length\n"
        << "    " << m->functions << " functions, " << m->triggered << " triggered, " << m->unmeasured
        << " not measured\n"
        << "Bytes saved by optimizing to this point: " << saved << ".\n"
        << "Functions triggered:\n";
    for (std::size_t i : m->calledList) out << "    " << functions_[i].name << "\n";
    out << "Functions not measured:\n";
    for (std::size_t i : m->unmeasuredList) out << "    " << functions_[i].name << "\n";
  }

  std::vector<const Module*> order;
  for (const auto& [name, m] : modules)
    if (!UseMap_isLibraryModule(m.name)) order.push_back(&m);
  // Modules with the most called bytes come first, and those with none end up last in address
  // order. The names are distinct map keys, so the order is fully determined.
  std::sort(order.begin(), order.end(), [](const Module* a, const Module* b) {
    if (a->called != b->called) return a->called > b->called;
    if (a->address != b->address) return a->address < b->address;
    if (a->length != b->length) return a->length < b->length;
    return a->name < b->name;
  });
  out << "\n\nLink list:\n";
  for (const Module* m : order) out << DirectoryOf(m->name) << " " << UseMap_moduleBaseName(m->name) << "\n";

  // Relies on aliases standing right behind their primary; the first entry with another status
  // ends the run.
  const auto withAliases = [&](std::size_t i) {
    for (std::size_t k = i + 1; k < n && status_[k] == kUseAlias; ++k)
      out << "-    " << functions_[k].name << "\n";
  };
  out << "\n\nFunctions called (+ is primary name, - are aliases):\n";
  for (std::size_t i = 0; i < n; ++i) {
    if (status_[i] != kUseCalled) continue;
    // This is the line format simulate() reads back, so a change here must be made there too.
    out << "+" << UseMap_moduleBaseName(functions_[i].module) << " " << functions_[i].name << "\n";
    withAliases(i);
  }
  out << "\n\nFunctions not measured (+ is primary name, - are aliases):\n";
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t s = status_[i];
    if (s != kUseTooSmall && s != kUseCloseReturn && s != kUseCloseReturnKnown && s != kUseJumpTarget)
      continue;
    out << "+" << functions_[i].name << "\n";
    withAliases(i);
  }
}
