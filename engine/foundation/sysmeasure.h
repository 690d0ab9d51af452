// Measures of the machine (memory, free disk space, drive speed, how much
// room a copied file really takes) and two small system services of the
// file layer: whether a drive is a disc drive, and a DOS-style directory
// search ("DIR\*.*") over folders on the mapped drives and inside bales.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class XfPath;

// Disc drives are the drives that the engine's drive map marks as discs.
// Drive number 0 is A.
bool Xf_isCdRomDrive(int driveNumber);
bool Xf_isCdRomDriveLetter(char letter);

// Free bytes available on the drive of a letter, computed in 64 bits; 0 for
// a drive that is not mapped or cannot be asked.
std::uint64_t Xf_driveFreeSpace(char driveLetter);
// Tests put their own figures in place of the system's; null puts the
// system back. `ok` false means the drive cannot be asked.
using Xf_FreeSpaceProbe = std::uint64_t (*)(char driveLetter, bool* ok);
void Xf_setFreeSpaceProbe(Xf_FreeSpaceProbe probe);

// Attribute bits of a search entry.
namespace dosattr {
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;
}  // namespace dosattr

// A search in progress and its current entry. On disk, names beginning
// with "." (other than "." and "..") are hidden, files without write
// permission read-only, and anything that is neither a regular file nor a
// folder (devices, pipes, sockets, dangling links) a system entry.
struct DosFind {
  std::uint8_t attributes = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint64_t size = 0;
  std::string name;  // the entry's full name

  struct Entry {
    std::uint8_t attributes;
    std::uint16_t time, date;
    std::uint64_t size;
    std::string name;
  };
  std::vector<Entry> entries;  // what the search found, taken at its start
  std::size_t next = 0;
  std::uint8_t mask = 0;
  bool open = false;
};

// 0 when an entry was found, 1 when none.
int DosFind_first(const char* pattern, int attributeMask, DosFind* record);
// The same search of a folder given as a path (a literal one is taken as it
// stands) with a name pattern.
int DosFind_first(const XfPath& folder, const char* namePattern, int attributeMask, DosFind* record);
int DosFind_next(DosFind* record);
// 0 when a search was open and is now closed.
int DosFind_close(DosFind* record);

// DOS wildcard match without regard to case: '*' any run of characters, '?'
// one character (or none at the end of a name part); "*.*" also matches
// names without a dot.
bool Dos_matchPattern(const char* pattern, const char* name);

// Total physical memory in bytes.
std::int64_t System_totalMemory();
// Free bytes on the drive of the path after resolution (the current drive
// when the path names none).
std::uint64_t System_freeSpace(const char* path);
// Bytes per second read from a test file of at least 3 MB; 0 with the
// engine's current message set when the file cannot be used.
std::int64_t System_driveReadSpeed(const char* path);
// How much free space a copy of (up to 1 MB of) the source file takes in
// the destination folder, per byte copied; 1.0 when it cannot be measured.
double System_diskUsageRatio(const char* destinationDirectory, const char* sourceFile);
// The wait that lets the volume account for written data (3000 ms unless
// a test shortens it).
void System_setSettleMilliseconds(std::uint32_t ms);
