// One open data library: its file, its section 0 and the nested archives
// opened from it, newest last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "player/datalib/block_cache.h"
#include "player/datalib/section_reader.h"

class CDispatcher;

namespace datalib {

// Why an open library file does not hold what its header and directory say
// (LibraryLayoutProblem on its bytes), or nullptr.
const char* LibraryFileProblem(CLibraryFile& file);

class CPlayDoc;

class CDataLibrary final : public CBlockOwner {
 public:
  CDataLibrary(CPlayDoc* doc, std::int32_t number) : doc_(doc), number_(number) {}
  ~CDataLibrary();
  CDataLibrary(const CDataLibrary&) = delete;
  CDataLibrary& operator=(const CDataLibrary&) = delete;

  // Opens the file, checks its header and starts reading section 0 with the
  // mode as priority; modes above 4 read the whole section at once.
  bool Open(const std::filesystem::path& path, std::int32_t mode);

  std::int32_t Number() const { return number_; }
  bool FilesOpen() const { return files_open_; }
  const std::filesystem::path& Path() const { return path_; }
  void CloseFiles();
  bool ReopenFiles(const std::filesystem::path& path);

  CPlayDoc* Doc() const { return doc_; }
  CDispatcher* Bus() const;
  CBlockCache& Cache() const;
  CLibraryFile& File() { return file_; }
  const std::vector<std::unique_ptr<CSectionBase>>& Sections() const { return sections_; }

  // Loads an entry found in section s and takes one reference on it. A
  // nested archive answers with the entry inside it: *gotSection and
  // *gotEntry say which entry holds the reference.
  const void* Load(CSectionBase* s, LibraryEntry* e, std::uint32_t type, CSectionBase** got_section,
                   LibraryEntry** got_entry);
  // The bytes a request for entry e (the one its first section holding the
  // resource has) gets from this library: the entry's first chunk, or for a
  // nested archive the first chunk of the resource inside it; 0 when the
  // request gets nothing here (no bytes, bytes that could not be loaded the
  // last time it was asked).
  std::uint32_t AnsweredLength(LibraryEntry* e, std::uint32_t type);
  // Takes a section out of the list and closes it.
  void RemoveSection(CSectionBase* s);
  // Closes every section in list order.
  void CloseSections();

  void OnBlockEvent(CCacheBlock* block, int flag) override;

 private:
  const void* LoadStandAlone(CSectionBase* s, LibraryEntry* e);
  const void* LoadNested(CSectionBase* s, LibraryEntry* e, std::uint32_t type, CSectionBase** got_section,
                         LibraryEntry** got_entry);
  // The length of the resource (id, type) inside the nested archive that
  // entry e points to, read from an archive already open or from the file.
  std::uint32_t NestedLength(const LibraryEntry* e, std::uint32_t type);
  // Reads a block on until `end` bytes have arrived or nothing more comes.
  void ReadUntil(CCacheBlock* block, std::uint64_t end);

  CPlayDoc* doc_;
  std::int32_t number_;
  CLibraryFile file_;
  std::filesystem::path path_;
  bool files_open_ = false;
  std::vector<std::unique_ptr<CSectionBase>> sections_;
};

}  // namespace datalib
