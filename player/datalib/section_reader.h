// The sections of an open data library: section 0 (CFileSection) and the
// nested archives opened from it (CNestedSection), with the streams that
// read a resource chunk by chunk. The directory is parsed into entries of
// our own; what the reader learns at run time (addresses, reference counts,
// private copies) never lives in bytes that came from the file.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "common/bus.h"
#include "common/library_section_interface.h"
#include "player/datalib/block_cache.h"
#include "player/datalib/library_format.h"

namespace datalib {
class CDataLibrary;
class CSectionBase;
class CSectionStream;
}  // namespace datalib

struct LibraryEntry {
  datalib::DirEntry file;                 // as the directory gives it
  const std::uint8_t* address = nullptr;  // the loaded bytes, or null
  std::uint8_t* copy = nullptr;           // a private copy this entry owns
  std::uint32_t refs = 0;
  bool private_copy = false;  // flag bit 5 at run time
  bool released = false;      // flag bit 6 at run time
  std::uint32_t mark = 0;     // the walk over the lists that last passed it
  // References the resource service handed out from this entry and not yet
  // given back, and the number of the latest such hand-out.
  std::uint32_t handouts = 0;
  std::uint64_t handed_at = 0;
  // The last request for this entry got no bytes from it (they could not be
  // loaded): the next library answered in its place, and answers the size.
  bool unanswered = false;

  unsigned Kind() const { return file.flags & datalib::kKindMask; }
  bool InSection() const { return Kind() < datalib::kKindStandAlone; }
  // The flags word with the run-time bits as the reader keeps them.
  std::uint16_t Flags() const {
    std::uint16_t f =
        file.flags & static_cast<std::uint16_t>(~(datalib::kFlagPrivateCopy | datalib::kFlagReleased));
    if (private_copy) f |= datalib::kFlagPrivateCopy;
    if (released) f |= datalib::kFlagReleased;
    return f;
  }
  std::uint64_t End() const { return std::uint64_t{file.offset} + file.length; }
};

namespace datalib {

class CSectionBase : public CLibrarySection {
 public:
  CSectionBase(CDataLibrary* library, CCacheBlock* block, std::int32_t owner_number);
  ~CSectionBase() override;

  int ReleaseEntry(LibraryEntry* entry) override;
  // Gives back one reference of an entry this section's directory answered,
  // when that needs nothing announced and closes nothing (the bytes stay);
  // false, nothing done, otherwise: ReleaseEntry then does it.
  bool ReleaseQuietly(LibraryEntry* entry) {
    if (nested_ || entry->refs == 0 || (entry->refs == 1 && entry->private_copy)) return false;
    if (--entry->refs == 0 && block_) entry->released = true;
    return true;
  }
  CResourceStream* OpenStream(LibraryEntry* entry) override;
  // Final and inline: every resource request asks each section.
  LibraryEntry* FindEntry(std::uint32_t id, std::uint32_t type) final {
    if (!loaded_) return nullptr;
    const std::int64_t i = dir_.Find(id, type);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)];
  }
  LibraryEntry* NextChunk(LibraryEntry* entry) override;
  void Update() override;

  virtual bool IsNested() const = 0;

  std::int32_t OwnerNumber() const { return owner_; }
  CCacheBlock* Block() const { return block_; }
  bool DirectoryLoaded() const { return loaded_; }
  bool Closing() const { return closing_; }
  CDataLibrary* Library() const { return library_; }
  const SectionHeader& Header() const { return header_; }
  bool Owns(const LibraryEntry* e) const {
    return e && !entries_.empty() && e >= entries_.data() && e < entries_.data() + entries_.size();
  }
  const std::vector<DirTypeList>& Lists() const { return dir_.lists; }
  // Calls f(entry index) for each entry of a list, in order.
  template <class F>
  void ForEachInList(const DirTypeList& list, F&& f) const {
    dir_.ForEach(list, std::forward<F>(f));
  }
  std::vector<LibraryEntry>& Entries() { return entries_; }

  // Reads on until the entry's bytes are in (as far as the ring lets it);
  // answers whether the entry has an address.
  bool EnsureBytes(LibraryEntry* e);
  // One more reference; bytes that wrap around the ring are copied out first.
  bool TakeReference(LibraryEntry* e) {
    if (!e->address) return false;
    if (!e->copy && block_ && block_->HasBuffer() && e->address >= block_->Ring() &&
        e->address < block_->Ring() + block_->RingSize() && block_->Wraps(e->file.offset, e->file.length)) {
      if (!MakeCopy(*e)) return false;
    }
    if (e->refs == std::numeric_limits<std::uint32_t>::max()) return false;
    ++e->refs;
    e->released = false;  // wanted again: the ring must keep it
    return true;
  }
  // Announces every loaded entry as unloaded and frees what the section
  // holds. The object itself is deleted later by the resource service.
  void Close();
  // The block is about to be freed.
  void OnBlockGone();
  void AddStream(CSectionStream* s) { streams_.insert(s); }
  void RemoveStream(CSectionStream* s) { streams_.erase(s); }

 protected:
  void Announce(std::int32_t msg, std::uint16_t id, std::uint32_t type);
  // Whether an in-section entry's bytes have all arrived and its first byte
  // is still in the ring. An entry of no bytes has none to arrive: it never
  // gets an address, which would be that of the bytes after it.
  bool Arrived(const LibraryEntry& e) const {
    return block_ && e.InSection() && e.file.length != 0 && e.End() <= block_->BytesRead() &&
           block_->Intact(e.file.offset);
  }
  bool MakeCopy(LibraryEntry& e);
  // Walks every list in directory order, each entry once: a list that runs
  // into entries an earlier list of this walk passed stops there, since
  // those are handled already. f(type, entry) answers false to stop the list.
  template <class F>
  void Walk(F&& f, bool closing_too = false) {
    const std::uint32_t pass = ++pass_;
    for (std::size_t l = 0; l < dir_.lists.size(); ++l) {
      const std::uint32_t type = dir_.lists[l].type;
      for (std::int32_t i = dir_.lists[l].first; i >= 0;) {
        LibraryEntry& e = entries_[static_cast<std::size_t>(i)];
        if (e.mark == pass) break;
        e.mark = pass;
        const std::int32_t follow = e.file.follow;
        if (!f(type, e) || (closing_ && !closing_too)) return;
        i = follow;
      }
    }
  }

  CDataLibrary* library_;
  CCacheBlock* block_;
  std::int32_t owner_;
  SectionHeader header_;
  bool header_known_ = false;
  bool loaded_ = false;
  bool closing_ = false;
  Directory dir_;
  std::vector<LibraryEntry> entries_;
  std::set<CSectionStream*> streams_;
  std::uint32_t pass_ = 0;
  bool nested_ = false;  // a nested archive, whose own resource's release closes it
};

class CFileSection final : public CSectionBase {
 public:
  using CSectionBase::CSectionBase;
  ~CFileSection() override;
  void Attach() override;
  void Detach() override;
  bool IsNested() const override { return false; }
  bool HasTakenOver() const { return buffer_ != nullptr; }

 private:
  friend class CSectionBase;
  std::uint8_t* buffer_ = nullptr;  // the whole section, once read
};

class CNestedSection final : public CSectionBase {
 public:
  CNestedSection(CDataLibrary* library, CCacheBlock* block, std::int32_t owner_number,
                 std::uint32_t owner_type, std::uint64_t file_offset)
      : CSectionBase(library, block, owner_number), owner_type_(owner_type), file_offset_(file_offset) {
    nested_ = true;
  }
  void Attach() override;
  void Detach() override {}
  int ReleaseEntry(LibraryEntry* entry) override;
  bool IsNested() const override { return true; }
  std::uint32_t OwnerType() const { return owner_type_; }
  // Where the archive starts in the library file.
  std::uint64_t FileOffset() const { return file_offset_; }

 private:
  std::uint32_t owner_type_;
  std::uint64_t file_offset_;
};

// A resource read chunk by chunk. It counts the references it took, and its
// Unlock gives back only those.
class CSectionStream final : public CResourceStream {
 public:
  CSectionStream(CSectionBase* section, LibraryEntry* first);
  ~CSectionStream() override;
  const void* Lock(std::uint32_t from, std::uint32_t to) override;
  void Unlock(std::uint32_t from, std::uint32_t to) override;
  std::uint32_t Size() override;
  bool HasNext() override;

  // The section is going away; the stream answers nothing from now on.
  void Detach() { section_ = nullptr; }
  std::uint32_t HeldReferences(const LibraryEntry* e) const;

 private:
  LibraryEntry* Chunk(std::int32_t index) const;
  bool Hold(LibraryEntry* e);
  void Drop(LibraryEntry* e, bool all);

  CSectionBase* section_;
  std::uint32_t first_;  // index of the first chunk in the section
  std::uint8_t* copy_ = nullptr;
  std::map<std::uint32_t, std::uint32_t> held_;  // chunk index -> references taken
};

}  // namespace datalib
