// The files of a compiled program: the program chosen on the command line,
// the startup file (".inf": version, stamp, type table, main code stream,
// command table), the name file (".dna"), one code file per program file
// (".PAC" beside each ".ZUL") kept in the `opFiles` table, and the line
// tables that map code offsets back to source lines.
//
// Every file is untrusted: each size and count is checked against the
// bytes the file holds, and a bad file ends the program through the fatal
// path with the file's error text.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "engine/foundation/heapstring.h"
#include "engine/foundation/memcache.h"
#include "engine/foundation/refobject.h"

class ExecutionContext;
class Assoc;

// Where the program lives, kept for the whole run.
struct ProgramLocation {
  std::string fileName;   // the main program file, e.g. "START.ZUL"
  std::string directory;  // the folder or bale that holds it
  std::string path;       // the program file's full path; code-file keys are relative to it
};
const ProgramLocation& Startup_program();
// Sets the location directly (tests and tools; the command line does it in
// the engine).
void Startup_setProgram(const char* directory, const char* fileName, const char* path);
// The running program's own path, as an engine path: its bale lies beside it.
void Startup_setExecutablePath(const char* path);

// Chooses the program from the command line (its first word is the
// program's own name), then sets the home directory.
void Startup_ParseCommandLine(const char* commandLine, std::string* programDirectory);
void Startup_ChooseProgramFile(std::string* programDirectory, const char* argument);
// The command line's text after the program's own name, as the last
// Startup_ParseCommandLine saw it (the set form is for tests and tools).
const std::string& Startup_commandArguments();
void Startup_setCommandArguments(const std::string& text);

// Reads the startup file once; later calls return at once.
void Startup_ReadStartupFile();
bool Startup_startupFileRead();
std::int32_t Startup_stamp();
// An int32 at the next multiple of 4: the gap bytes must be zero (else
// "NMSF1: The startup file has the wrong format"). False when the bytes
// cannot be read.
bool Startup_ReadAlignedInt(std::istream& in, std::int32_t* out);
// Reads the name file once, for the name of `id` (named in its errors).
void Startup_ReadNameFile(std::int16_t id);

// One code stream's bytes, held in a purgeable cache block that is read
// again from its file when the cache has purged it.
class CodeFile : public RefObject {
 public:
  // `source` is the file the bytes come from, `fileOffset` where they start
  // in it.
  CodeFile(const char* path, const char* source, std::uint32_t startOffset, std::int64_t fileOffset,
           std::uint32_t size);
  ~CodeFile() override;

  std::uint32_t size() const { return size_; }
  std::uint32_t startOffset() const { return start_; }
  const HeapString& path() const { return path_; }
  // The bytes (reading them again when purged); null for an empty file.
  // Valid until the next cache allocation.
  const std::uint8_t* lockCode();
  MemCacheHandle& handle() { return code_; }

  // Fills the block from the file; false when the file no longer gives the
  // bytes. A file whose stamp is no longer the program's (rebuilt since it
  // was first read) ends the program as it would have at the first load.
  bool load();
  void setKey(const char* key);
  // The stamp of the file lies at that offset (none by default).
  void setStampAt(std::int64_t offset) { stampAt_ = offset; }

 private:
  MemCacheHandle code_;
  std::uint32_t size_;
  std::uint32_t start_;
  std::int64_t fileOffset_;
  std::int64_t stampAt_ = -1;
  HeapString path_;
  HeapString source_;
  HeapString key_;  // the opFiles key, null for the main stream
};

// A stretch of a code file: [start, end) in code offsets.
class CodeBlock : public RefObject {
 public:
  CodeBlock(CodeFile* file, std::uint32_t start, std::uint32_t end) : file(file), start(start), end(end) {}
  RefPtr<CodeFile> file;
  std::uint32_t start;
  std::uint32_t end;
};

void ProgramFiles_CodeFileName(std::string* key, const char* programFileName);
// The code file of a program file, loaded and entered in opFiles on first
// use.
RefPtr<CodeFile> ProgramFiles_Find(const char* programFileName);
RefPtr<CodeFile> ProgramFiles_Load(const char* key);
// The main code stream of the startup file.
CodeFile* ProgramFiles_mainCode();
std::size_t ProgramFiles_mainCodeSize();
// The opFiles table (null before the first code file).
Assoc* ProgramFiles_table();

// The line-table lookup: the source file and the byte offset in it of the
// statement at a code offset.
void CodeFiles_FindLine(CodeFile* file, std::uint32_t codeOffset, std::string* sourceName,
                        std::int32_t* sourceOffset);
// The line table's name for a code file's path ("A.PAC" gives "A.dPA").
std::string CodeFiles_LineTableName(const char* codePath);

// The full path of an existing file; false when there is none.
bool Paths_FindFile(const char* name, std::string* fullPath);
// A name relative to the folder of a base path, normalised; an absolute
// name unchanged.
void Paths_ResolveRelative(const char* name, const char* base, std::string* out);

// Native routines: allow a program file without a code file (it runs as
// empty code), or stop allowing it.
std::uint8_t CodeFiles_AllowMissingOn(ExecutionContext* context);
std::uint8_t CodeFiles_AllowMissingOff(ExecutionContext* context);
bool CodeFiles_allowMissing();

// Forgets the program's tables, names and code files (the location and the
// executable's path stay). Every code file must have been released. Tests
// that started a fresh memory pool say so: its scanners are gone. For tests
// and benchmarks.
void ProgramFiles_resetForTesting(bool freshPool = true);
