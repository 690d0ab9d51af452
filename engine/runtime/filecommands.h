// The file layer's script commands: file handles for text files, file and
// folder tests, volume names and the disc door, the program folder, posting
// to another window, preloading and the hard-disk cache, copies and
// deletion. Every path a script gives goes through the engine's path
// resolution, so it stays on the mapped drives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/runtime/objects.h"

constexpr std::int16_t kFileHandleOpenNameId = -135;
constexpr std::int16_t kFileHandleEndNameId = -61;

// A text file opened by a script. Copies share the open file, which closes
// when the last of them goes. Lines end with CR LF in the file and with a
// line feed in the script, as text files of the product have them.
class FileHandle : public ThingValue {
 public:
  FileHandle();
  FileHandle(const FileHandle& other) = default;

  // Opens the file at a Windows-style path on the drive map for reading or
  // for writing (created or emptied); false when it cannot be opened.
  bool open(const std::string& path, bool write);
  bool isOpen() const { return file_ != nullptr; }
  bool atEnd() const { return *atEnd_; }
  // One line of at most 1023 bytes, its line feed included (a CR LF pair
  // reads as one line feed); false at the end of the file, which then sets
  // the end-of-file flag.
  bool readLine(std::string* line);
  // Writes the text (line feeds as CR LF); false when not open or refused.
  // The first failure of a file is logged with its name.
  bool write(const std::string& text);

  int stateValueMode(int mode, std::int16_t nameId) override;
  Thing* copy() override;

 private:
  std::shared_ptr<std::FILE> file_;
  std::shared_ptr<bool> atEnd_;
  // What copies share of a file open for writing: its name as the script
  // gave it, and whether a failure was logged.
  struct Written {
    std::string name;
    bool failed = false;
  };
  std::shared_ptr<Written> written_;
};

// A script string's characters as UTF-8, at most `limit` bytes (a
// character that does not fit whole is left out).
std::string FileCommands_utf8(const std::u16string& text, std::size_t limit);

// The lines that posting to another window logs (one per post).
// Table A.
std::uint8_t Volume_name(ExecutionContext* context);
std::uint8_t Volume_drive(ExecutionContext* context);
std::uint8_t System_programDirectory(ExecutionContext* context);
std::uint8_t File_exists(ExecutionContext* context);
std::uint8_t File_existsLiteral(ExecutionContext* context);
std::uint8_t File_notExists(ExecutionContext* context);
std::uint8_t File_notExistsLiteral(ExecutionContext* context);
std::uint8_t Directory_exists(ExecutionContext* context);
std::uint8_t Directory_notExists(ExecutionContext* context);
// Pushes a new list of strings: the words of the command line after the
// program's own name, split at blanks and line feeds.
std::uint8_t System_commandWords(ExecutionContext* context);
std::uint8_t FileHandle_openRead(ExecutionContext* context);
std::uint8_t FileHandle_openWrite(ExecutionContext* context);
std::uint8_t FileHandle_write(ExecutionContext* context);
std::uint8_t FileHandle_writeLineEnd(ExecutionContext* context);
std::uint8_t FileHandle_readLine(ExecutionContext* context);
std::uint8_t Window_postUser0(ExecutionContext* context);
std::uint8_t Window_postUser1(ExecutionContext* context);
std::uint8_t Window_postUser2(ExecutionContext* context);
std::uint8_t Window_postUser(ExecutionContext* context);
// Table B.
std::uint8_t Preload_pathLiteral(ExecutionContext* context);
std::uint8_t Preload_pathString(ExecutionContext* context);
std::uint8_t Preload_excludeLiteral(ExecutionContext* context);
std::uint8_t Preload_setLargestFile(ExecutionContext* context);
std::uint8_t Preload_treeLiteral(ExecutionContext* context);
std::uint8_t Preload_autoDirectoriesOn(ExecutionContext* context);
std::uint8_t Preload_autoDirectoriesOff(ExecutionContext* context);
std::uint8_t Preload_autoFilesOn(ExecutionContext* context);
std::uint8_t Preload_autoFilesOff(ExecutionContext* context);
std::uint8_t Preload_anyDriveOff(ExecutionContext* context);
std::uint8_t Preload_anyDriveOn(ExecutionContext* context);
std::uint8_t Preload_addExtraPathString(ExecutionContext* context);
std::uint8_t Cache_setBufferSize(ExecutionContext* context);
std::uint8_t Drive_isCdRom(ExecutionContext* context);
std::uint8_t Cache_logStatistics(ExecutionContext* context);
std::uint8_t Cache_logTree(ExecutionContext* context);
std::uint8_t Cache_logSwapList(ExecutionContext* context);
std::uint8_t Cache_logNothing(ExecutionContext* context);
std::uint8_t Cache_purge(ExecutionContext* context);
std::uint8_t File_copy(ExecutionContext* context);
std::uint8_t File_copyReserved(ExecutionContext* context);
std::uint8_t Bale_copyCommand(ExecutionContext* context);
std::uint8_t File_deleteMatching(ExecutionContext* context);
std::uint8_t Messages_export(ExecutionContext* context);
// Table C.
std::uint8_t Volume_isMountedNo(ExecutionContext* context);
std::uint8_t Volume_isMountedYes(ExecutionContext* context);
std::uint8_t Volume_nothing(ExecutionContext* context);
std::uint8_t Cd_openDoor(ExecutionContext* context);
std::uint8_t Volume_ignore(ExecutionContext* context);

// The buffer size the last accepted Cache_setBufferSize gave (4096 at start).
std::int32_t FileCommands_bufferSize();

const TypeRecord* Types_fileHandle();
