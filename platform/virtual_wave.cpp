/*
 * Keeps an in-process table of 16:16 memory blocks and uses it to pass wave buffers from one
 * client to a registered window. A write allocates a header block, maps the caller's samples as a
 * second block, records both as pending and posts the header's address to the window. A driver
 * message naming that address brings the buffer back, and its entry and blocks are then released
 * together. The table, the support library and the driver each have one function-local static, so
 * all callers share the same state. The client must be opened before writing, and its pending list
 * must be empty before it can close.
 */
#include "platform/virtual_wave.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/le_bytes.h"
#include "platform/wave_out.h"
#include "platform/window.h"
#include "platform/window_proc.h"

namespace plat {

namespace {

bool SameName(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold.
    const auto ca = static_cast<unsigned char>(*a);
    const auto cb = static_cast<unsigned char>(*b);
    if (std::tolower(ca) != std::tolower(cb)) return false;
  }
  // At least one string has ended here, so this is true only when both have: a mere prefix does
  // not match.
  return *a == *b;
}

// ---- the 16:16 table ----

struct Block {
  // Points into owned for an allocated block, or at the caller's memory for a mapped one.
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  std::unique_ptr<std::uint8_t[]> owned;  // null: the caller's memory
  int fixes = 0;
  bool freed = false;  // goes once its last fix is released
};

struct Table {
  std::map<std::uint16_t, Block> blocks;
  // Starts at 1 because an address of 0 stands for failure, so no block may have number 0.
  std::uint16_t next = 1;
  // The sum of the fixes of all blocks; it has to move together with each block's own count.
  int fixes = 0;
  // Entries are not removed one by one, so a handle keeps its meaning until ResetVirtualDriver
  // clears the list.
  std::vector<void*> windows;  // WowHandle16 of windows: index + 1
};

Table& T() {
  static Table table;
  return table;
}

// A free block number, going on from the last one handed out; 0 when all are
// taken.
std::uint16_t NewSelector() {
  Table& t = T();
  // 65535 tries visit each number from 1 to 65535 once, so running out of tries means the table is
  // full.
  for (int tries = 0; tries < 0xFFFF; ++tries) {
    const std::uint16_t s = t.next;
    t.next = static_cast<std::uint16_t>(t.next == 0xFFFF ? 1 : t.next + 1);
    // A freed block that is still fixed remains in the map, so its number counts as taken.
    if (t.blocks.find(s) == t.blocks.end()) return s;
  }
  return 0;
}

// Finds the block for an address and hides one that is already freed. For 0x00030010 the key is 3;
// the low word, 16, is left for the caller to check.
Block* BlockOf(std::uint32_t address) {
  const auto it = T().blocks.find(static_cast<std::uint16_t>(address >> 16));
  return it == T().blocks.end() || it->second.freed ? nullptr : &it->second;
}

// A fixed block stays until its fixes are released.
void Drop(std::uint32_t address) {
  const auto it = T().blocks.find(static_cast<std::uint16_t>(address >> 16));
  if (it == T().blocks.end()) return;
  if (it->second.fixes > 0)
    it->second.freed = true;
  else
    T().blocks.erase(it);
}

// ---- the library ----

struct Library {
  bool available = true;
  std::string missing;
  int loaded = 0;
};

Library& Lib() {
  static Library lib;
  return lib;
}

// Only its address matters: it is the library handle that WowLoadLibrary returns and the other
// calls compare against.
int g_library_token = 0;

// ---- the driver ----

struct Pending {
  // The client's own header; it must stay valid until Finish has written its flags.
  WaveHdr* header;
  std::uint32_t header16;
  std::uint32_t data16;
};

}  // namespace

struct DriverHandle {
  int unused = 0;
};

struct VirtualClient {
  std::vector<Pending> pending;
};

namespace {

struct Driver {
  std::uint16_t window = 0;
  bool openable = true;
  int open = 0;
  std::unique_ptr<VirtualClient> client;
};

Driver& D() {
  static Driver driver;
  return driver;
}

// Looks the window up anew on every call. The cast relies on the pointer given to WowHandle16
// having been a Window*.
Window* RegisteredWindow() { return static_cast<Window*>(WowHandle32(D().window, kWowTypeWindow)); }

// Takes a buffer back: removes its entry, marks the client's header done and releases both blocks.
// The flags in the 16-bit header block are not read.
void Finish(VirtualClient* client, std::size_t index) {
  // Copied, because the erase below destroys the entry or moves another into its place.
  const Pending p = client->pending[index];
  client->pending.erase(client->pending.begin() + static_cast<std::ptrdiff_t>(index));
  p.header->flags = (p.header->flags & ~WHDR_INQUEUE) | WHDR_DONE;
  // A buffer of length 0 has no sample block.
  if (p.data16) WowUnmapBlock(p.data16);
  WowGlobalUnlockFree16(p.header16);
}

bool VirtualDeviceListed() {
  const auto& devices = WaveDevices();
  return std::any_of(devices.begin(), devices.end(),
                     [](const WaveDeviceInfo& d) { return d.virtual_driver; });
}

}  // namespace

// ---- the library ----

void* WowLoadLibrary(const char* name) {
  if (!Lib().available || !SameName(name, kWowLibraryName)) return nullptr;
  ++Lib().loaded;
  return &g_library_token;
}

void WowFreeLibrary(void* library) {
  if (library == &g_library_token && Lib().loaded > 0) --Lib().loaded;
}

void* WowGetProcAddress(void* library, const char* name) {
  if (library != &g_library_token || !name || Lib().missing == name) return nullptr;
  // Entry point names must match exactly, unlike the library name, which is compared without case.
  const std::string n = name;
  if (n == "WOWGetVDMPointerFix") return reinterpret_cast<void*>(&WowGetVdmPointerFix);
  if (n == "WOWGetVDMPointerUnfix") return reinterpret_cast<void*>(&WowGetVdmPointerUnfix);
  if (n == "WOWGlobalAllocLock16") return reinterpret_cast<void*>(&WowGlobalAllocLock16);
  if (n == "WOWGlobalUnlockFree16") return reinterpret_cast<void*>(&WowGlobalUnlockFree16);
  if (n == "WOWHandle16") return reinterpret_cast<void*>(&WowHandle16);
  return nullptr;
}

void SetWowLibraryAvailable(bool available) { Lib().available = available; }
void SetWowMissingEntryPoint(const char* name) { Lib().missing = name ? name : ""; }
int WowLoadedCount() { return Lib().loaded; }

void* WowGetVdmPointerFix(std::uint32_t address, std::uint32_t size, int /*protected_mode*/) {
  Block* b = BlockOf(address);
  const std::uint32_t offset = address & 0xFFFF;
  // Comparing size with what is left avoids a sum that could wrap. In a block of 100 bytes, offset
  // 90 leaves 10, so a size of 20 is refused. Testing the offset first keeps the subtraction from
  // going below zero.
  if (!b || offset > b->size || size > b->size - offset) return nullptr;
  ++T().fixes;
  ++b->fixes;
  return b->data + offset;
}

void WowGetVdmPointerUnfix(std::uint32_t address) {
  // Searches the map directly: BlockOf hides a freed block, and its last fix could then never be
  // released.
  const auto it = T().blocks.find(static_cast<std::uint16_t>(address >> 16));
  // A surplus release is ignored, so neither count can drop below zero.
  if (it == T().blocks.end() || it->second.fixes == 0) return;
  --T().fixes;
  if (--it->second.fixes == 0 && it->second.freed) T().blocks.erase(it);
}

std::uint32_t WowGlobalAllocLock16(std::uint16_t /*flags*/, std::uint32_t size, std::uint16_t* handle) {
  if (handle) *handle = 0;
  if (size == 0 || size > kWowMaxBlock) return 0;
  const std::uint16_t s = NewSelector();
  if (s == 0) return 0;
  Block b;
  b.owned = std::make_unique<std::uint8_t[]>(size);
  std::memset(b.owned.get(), 0, size);
  b.data = b.owned.get();
  b.size = size;
  T().blocks[s] = std::move(b);
  if (handle) *handle = s;
  // The number goes into the high word with offset 0: block 3 has the address 0x00030000.
  return std::uint32_t{s} << 16;
}

std::uint32_t WowGlobalUnlockFree16(std::uint32_t address) {
  Block* b = BlockOf(address);
  // Only the start address of an allocated block is accepted. Mapped memory, an offset inside a
  // block and a block already freed all get their address back unchanged.
  if (!b || !b->owned || (address & 0xFFFF) != 0) return address;
  Drop(address);
  return 0;
}

std::uint16_t WowHandle16(void* handle, int type) {
  if (!handle || type != kWowTypeWindow) return 0;
  auto& w = T().windows;
  const auto it = std::find(w.begin(), w.end(), handle);
  // Handles are the index plus 1, which leaves 0 to mean no window.
  if (it != w.end()) return static_cast<std::uint16_t>(it - w.begin() + 1);
  if (w.size() >= 0xFFFF) return 0;
  w.push_back(handle);
  return static_cast<std::uint16_t>(w.size());
}

void* WowHandle32(std::uint16_t handle, int type) {
  const auto& w = T().windows;
  if (type != kWowTypeWindow || handle == 0 || handle > w.size()) return nullptr;
  return w[handle - 1u];
}

std::uint32_t WowMapBlock(void* data, std::uint32_t size) {
  if (!data || size == 0 || size > kWowMaxBlock) return 0;
  const std::uint16_t s = NewSelector();
  if (s == 0) return 0;
  Block b;
  b.data = static_cast<std::uint8_t*>(data);
  b.size = size;
  T().blocks[s] = std::move(b);
  return std::uint32_t{s} << 16;
}

void WowUnmapBlock(std::uint32_t address) {
  Block* b = BlockOf(address);
  // Acts on mapped memory only, the counterpart of WowGlobalUnlockFree16, which takes only
  // allocated blocks.
  if (b && !b->owned) Drop(address);
}

int WowOutstandingFixes() { return T().fixes; }
int WowBlockCount() { return static_cast<int>(T().blocks.size()); }

// ---- the driver ----

DriverHandle* OpenDriver(const char* name, const char* /*section*/, std::intptr_t /*param*/) {
  if (!D().openable || !SameName(name, kVirtualDriverName) || !VirtualDeviceListed()) return nullptr;
  ++D().open;
  return new DriverHandle();
}

std::intptr_t SendDriverMessage(DriverHandle* driver, std::uint32_t message, std::intptr_t param1,
                                std::intptr_t param2) {
  if (!driver) return 0;
  if (message == kDrvRegisterWindow) {
    // Only the handle is stored, and it is not checked here; a handle that names no window acts
    // later as if none were registered.
    D().window = static_cast<std::uint16_t>(param1 & 0xFFFF);
    return 1;
  }
  if (message == kDrvNotifyClient) {
    VirtualClient* c = D().client.get();
    if (!c || static_cast<std::uint32_t>(param1) != MM_WOM_DONE) return 0;
    const auto address = static_cast<std::uint32_t>(param2);
    // Buffers may come back in any order, as they are found by header address. An address that is
    // no longer pending, for instance after a reset, gives 0.
    for (std::size_t k = 0; k < c->pending.size(); ++k) {
      if (c->pending[k].header16 == address) {
        Finish(c, k);
        return 1;
      }
    }
    return 0;
  }
  return 0;
}

int CloseDriver(DriverHandle* driver) {
  if (!driver) return 0;
  --D().open;
  delete driver;
  return 1;
}

void SetVirtualDriverOpenable(bool openable) { D().openable = openable; }
std::uint16_t VirtualDriverWindow() { return D().window; }
int OpenDriverCount() { return D().open; }

// Client pointers, block addresses and window handles obtained before this call are void
// afterwards. The count of open drivers stays, since those handles are still their holders' to
// close.
void ResetVirtualDriver() {
  D().window = 0;
  D().openable = true;
  D().client.reset();
  Table& t = T();
  t.blocks.clear();
  t.next = 1;
  t.fixes = 0;
  t.windows.clear();
  Lib().available = true;
  Lib().missing.clear();
  Lib().loaded = 0;
}

// ---- the client ----

VirtualClient* VirtualClientOpen() {
  if (D().client) return nullptr;
  D().client = std::make_unique<VirtualClient>();
  return D().client.get();
}

int VirtualClientWrite(VirtualClient* client, WaveHdr* header) {
  if (!client || !header) return MMSYSERR_INVALPARAM;
  // A null data pointer is accepted only together with a length of 0.
  if (header->length > kWowMaxBlock || (header->length > 0 && !header->data)) return MMSYSERR_INVALPARAM;
  const std::uint32_t header16 = WowGlobalAllocLock16(0, kWaveHdr16Bytes, nullptr);
  const std::uint32_t data16 = header->length > 0 ? WowMapBlock(header->data, header->length) : 0;
  // Either block may be missing, so whichever was made is given back before failing; the client's
  // header has not been changed yet.
  if (header16 == 0 || (header->length > 0 && data16 == 0)) {
    if (header16) WowGlobalUnlockFree16(header16);
    if (data16) WowUnmapBlock(data16);
    return MMSYSERR_NOMEM;
  }
  // Cannot fail here: the block was just made with exactly this size.
  auto* h = static_cast<std::uint8_t*>(WowGetVdmPointerFix(header16, kWaveHdr16Bytes, 1));
  le::Put32(h + kWaveHdr16Data, data16);
  le::Put32(h + kWaveHdr16Length, header->length);
  le::Put32(h + kWaveHdr16Flags, WHDR_PREPARED | WHDR_INQUEUE);
  WowGetVdmPointerUnfix(header16);
  header->flags = (header->flags & ~WHDR_DONE) | WHDR_INQUEUE;
  // Recorded before the window is told, so that a hand-back naming this address finds its entry.
  client->pending.push_back({header, header16, data16});
  if (Window* w = RegisteredWindow()) {
    w->PostMessage({kZulOutQueueBuf, 0, static_cast<std::intptr_t>(header16)});
  } else {
    // nobody plays it
    Finish(client, client->pending.size() - 1);
  }
  return MMSYSERR_NOERROR;
}

void VirtualClientPause(VirtualClient* client, bool paused) {
  if (!client) return;
  if (Window* w = RegisteredWindow()) w->PostMessage({kZulOutPaused, paused ? 1u : 0u, 0});
}

std::uint64_t VirtualClientPosition(VirtualClient* client) {
  Window* w = client ? RegisteredWindow() : nullptr;
  if (!w) return 0;
  // Sent and not posted, because the answer is needed here; a negative one is reported as 0.
  const std::intptr_t answer = SendWindowMessage(w, kZulOutGetPos, 0, 0);
  return answer > 0 ? static_cast<std::uint64_t>(answer) : 0;
}

void VirtualClientReset(VirtualClient* client) {
  if (!client) return;
  // An address of 0 in place of a header tells the window to forget all its buffers.
  if (Window* w = RegisteredWindow()) w->PostMessage({kZulOutQueueBuf, 0, 0});
  // The window may read them only until then: their blocks go now, and a
  // late hand-back finds no buffer.
  while (!client->pending.empty()) Finish(client, 0);
}

int VirtualClientPending(const VirtualClient* client) {
  return client ? static_cast<int>(client->pending.size()) : 0;
}

int VirtualClientClose(VirtualClient* client) {
  // Compared with the one open client before anything is read through the pointer, so a stale or
  // foreign one is refused.
  if (!client || client != D().client.get()) return MMSYSERR_INVALHANDLE;
  if (!client->pending.empty()) return WAVERR_STILLPLAYING;
  // Destroys the client, so the caller's pointer must not be used after this, and a new client can
  // be opened.
  D().client.reset();
  return MMSYSERR_NOERROR;
}

}  // namespace plat
