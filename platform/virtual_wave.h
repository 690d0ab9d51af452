// The virtual wave-out driver and the 16-bit support it relies on, inside
// this library.
//
// The driver plays nothing itself: its device "QX Virtual Wave Out" is one of
// the wave-out devices (platform/wave_out.h), and each buffer a client writes
// to it is handed to the window registered with the driver, which plays the
// samples through its own mixer and hands the buffer back when it is due.
// There are no 16-bit programs here, so the clients are in this process (the
// engine's own QuickTime stand-in, tests): no other program can play through
// it.
//
// What the registered window receives:
//   1225 (0, 16:16 address of the buffer's 32-byte header), posted for every
//        buffer written; (0, 0) posted by a reset: forget every buffer.
//   1226 (1 paused / 0 playing, 0), posted by pause and restart.
//   1227 (0, 0), sent when the client asks the position: the answer is the
//        position in bytes.
// The header holds the 16:16 address of the samples at 0, their length at 4
// and the flags at 16 (little-endian). The window registers with driver
// message 2149 (its 16-bit handle, or 0 to unregister) and hands a buffer
// back with 2150 (957, the header's address) once it set WHDR_DONE in it.
//
// 16:16 addresses are handles into one table of memory blocks of at most
// 64 KiB: the high word names the block (never 0), the low word is the offset
// in it. Every pointer made from an address is checked against its block; a
// block freed while fixed stays until its last fix is released (no new fix
// finds it), and a freed block's number is not used again before the
// numbers wrap. The caller's memory mapped as a block is the caller's: it
// must outlive the mapping.
#pragma once

#include <cstdint>

namespace plat {

constexpr const char* kVirtualDeviceName = "QX Virtual Wave Out";
constexpr const char* kVirtualDriverName = "qxvsnd.drv";
constexpr const char* kWowLibraryName = "wow32.dll";

// Window messages.
constexpr std::uint32_t kZulOutQueueBuf = 1225;
constexpr std::uint32_t kZulOutPaused = 1226;
constexpr std::uint32_t kZulOutGetPos = 1227;
// Driver messages.
constexpr std::uint32_t kDrvRegisterWindow = 2149;
constexpr std::uint32_t kDrvNotifyClient = 2150;
// The notice that a buffer is done.
constexpr std::uint32_t MM_WOM_DONE = 957;

// The 16-bit buffer header.
constexpr std::uint32_t kWaveHdr16Bytes = 32;
constexpr std::uint32_t kWaveHdr16Data = 0;
constexpr std::uint32_t kWaveHdr16Length = 4;
constexpr std::uint32_t kWaveHdr16Flags = 16;
// The largest block of the 16:16 table.
constexpr std::uint32_t kWowMaxBlock = 65536;

// ---- the 16-bit support library ---------------------------------------------

// Type of WowHandle16's handle: a window (plat::Window*).
constexpr int kWowTypeWindow = 0;

// The five entry points, as they are found by name.
using WowGetVdmPointerFixFn = void* (*)(std::uint32_t address, std::uint32_t size, int protected_mode);
using WowGetVdmPointerUnfixFn = void (*)(std::uint32_t address);
using WowGlobalAllocLock16Fn = std::uint32_t (*)(std::uint16_t flags, std::uint32_t size,
                                                 std::uint16_t* handle);
using WowGlobalUnlockFree16Fn = std::uint32_t (*)(std::uint32_t address);
using WowHandle16Fn = std::uint16_t (*)(void* handle, int type);

// "wow32.dll" (any case) while the library is available, else null.
void* WowLoadLibrary(const char* name);
void WowFreeLibrary(void* library);
// "WOWGetVDMPointerFix", "WOWGetVDMPointerUnfix", "WOWGlobalAllocLock16",
// "WOWGlobalUnlockFree16", "WOWHandle16"; null for any other name.
void* WowGetProcAddress(void* library, const char* name);
// Tests: the library loads only while available (it is by default); a name
// given here is not found in it.
void SetWowLibraryAvailable(bool available);
void SetWowMissingEntryPoint(const char* name);
int WowLoadedCount();

// The entry points themselves.
// The flat pointer of `size` bytes at the address; null unless they lie in
// one block.
void* WowGetVdmPointerFix(std::uint32_t address, std::uint32_t size, int protected_mode);
void WowGetVdmPointerUnfix(std::uint32_t address);
// A zeroed block of 1 ... 65536 bytes: its address (offset 0) and its handle;
// 0 when it cannot be made.
std::uint32_t WowGlobalAllocLock16(std::uint16_t flags, std::uint32_t size, std::uint16_t* handle);
// Frees a block made by WowGlobalAllocLock16: 0 when freed, else the address.
std::uint32_t WowGlobalUnlockFree16(std::uint32_t address);
// The 16-bit handle standing for a 32-bit one (the same one every time);
// 0 for null or an unknown type.
std::uint16_t WowHandle16(void* handle, int type);

// The driver's side of the table.
void* WowHandle32(std::uint16_t handle, int type);
// The caller's memory as a block (not copied, not owned); 0 when it cannot be
// (no memory, more than 64 KiB).
std::uint32_t WowMapBlock(void* data, std::uint32_t size);
void WowUnmapBlock(std::uint32_t address);
// Fixes not yet unfixed, blocks in the table (tests).
int WowOutstandingFixes();
int WowBlockCount();

// ---- the driver -------------------------------------------------------------

struct DriverHandle;
// Opens "qxvsnd.drv" (any case) while a virtual device is in the device list;
// null otherwise.
DriverHandle* OpenDriver(const char* name, const char* section, std::intptr_t param);
// 2149: (16-bit window handle or 0, 0) -> 1; 2150: (message, parameter) ->
// 1 when it went to a client, 0 when no buffer has that address.
std::intptr_t SendDriverMessage(DriverHandle* driver, std::uint32_t message, std::intptr_t param1,
                                std::intptr_t param2);
int CloseDriver(DriverHandle* driver);
// Tests: opens fail while false.
void SetVirtualDriverOpenable(bool openable);
// The 16-bit handle of the registered window (0 none).
std::uint16_t VirtualDriverWindow();
// Driver handles not closed yet (tests).
int OpenDriverCount();
// Forgets the client, the registration and the whole 16:16 table (tests).
void ResetVirtualDriver();

// ---- the client's side (the wave-out calls on the virtual device) ------------

struct WaveHdr;
struct VirtualClient;
// One client at a time: null while another has the device open.
VirtualClient* VirtualClientOpen();
// A buffer goes to the registered window, or back at once without one.
// MMSYSERR_INVALPARAM for more than 64 KiB, MMSYSERR_NOMEM without room in
// the 16:16 table.
int VirtualClientWrite(VirtualClient* client, WaveHdr* header);
void VirtualClientPause(VirtualClient* client, bool paused);
// What the window answers to 1227 (0 without one).
std::uint64_t VirtualClientPosition(VirtualClient* client);
// Asks the window to forget every buffer; they are all done at once.
void VirtualClientReset(VirtualClient* client);
// Buffers written and not handed back yet.
int VirtualClientPending(const VirtualClient* client);
// WAVERR_STILLPLAYING while buffers are pending.
int VirtualClientClose(VirtualClient* client);

}  // namespace plat
