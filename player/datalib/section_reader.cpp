/*
 * Turns the bytes a cache block brings in into resource entries with addresses, and reads those
 * entries through streams. Update parses the header, then the directory, then lets Attach give an
 * address to each entry whose bytes have arrived; EnsureBytes reads on when a request comes
 * sooner. Section 0 ends by keeping the whole buffer, while a nested archive lets the ring move
 * past entries that were given back. Announcements run handlers that may close the section, so
 * closing_, block_ and a stream's section_ are tested again after calls that can announce.
 */
#include "player/datalib/section_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "player/datalib/data_library.h"
#include "player/datalib/play_doc.h"

namespace datalib {

// ---- CSectionBase ----

CSectionBase::CSectionBase(CDataLibrary* library, CCacheBlock* block, std::int32_t owner_number)
    : library_(library), block_(block), owner_(owner_number) {}

CSectionBase::~CSectionBase() {
  // Sections are closed before they are deleted; this only catches a
  // section that never got that far, and must not announce anything.
  for (auto& e : entries_) plat::LowFree(e.copy);
  // A stream may outlive its section; without this its destructor would call RemoveStream on a
  // deleted object.
  for (CSectionStream* s : streams_) s->Detach();
}

void CSectionBase::Announce(std::int32_t msg, std::uint16_t id, std::uint32_t type) {
  MessageBuf<3> m(msg, IntWord(id), IntWord(static_cast<std::int32_t>(type)),
                  PtrWord(static_cast<CLibrarySection*>(this)));
  library_->Doc()->Send(&m);
}

LibraryEntry* CSectionBase::NextChunk(LibraryEntry* entry) {
  if (!Owns(entry) || entry->file.next < 0) return nullptr;
  return &entries_[static_cast<std::size_t>(entry->file.next)];
}

CResourceStream* CSectionBase::OpenStream(LibraryEntry* entry) {
  if (!Owns(entry) || closing_) return nullptr;
  return new CSectionStream(this, entry);
}

// Can be called again as more bytes arrive: each call goes as far as the bytes allow and leaves
// the rest to a later one. Until loaded_ is set, FindEntry answers null for every id.
void CSectionBase::Update() {
  if (closing_) return;
  if (loaded_) {
    Attach();
  } else if (block_) {
    if (!header_known_ && block_->BytesRead() >= kSectionHeaderSize) {
      std::uint8_t h[kSectionHeaderSize];
      if (block_->RingCopy(h, 0, sizeof h)) {
        header_ = ParseSectionHeader(h);
        header_known_ = true;
      }
    }
    // The directory is parsed in one go, so all of it must be in the ring at once. A directory
    // length of 0 never passes, and such a section stays without entries.
    if (header_known_ && header_.dir_length != 0 && block_->Holds(kSectionHeaderSize, header_.dir_length)) {
      std::vector<std::uint8_t> bytes(header_.dir_length);
      if (block_->RingCopy(bytes.data(), kSectionHeaderSize, header_.dir_length)) {
        dir_ = ParseDirectory(bytes.data(), bytes.size(), header_.type_count);
        entries_.resize(dir_.entries.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) {
          entries_[i].file = dir_.entries[i];
          // Bit 5 asks a nested archive for a private copy; bit 6 belongs to
          // the reader. Neither is taken from section 0.
          if (IsNested()) entries_[i].private_copy = (entries_[i].file.flags & kFlagPrivateCopy) != 0;
        }
        // Set before Attach, because handlers of its announcements look resources up through
        // FindEntry, which needs loaded_.
        loaded_ = true;
        Attach();
      }
    }
  }
  if (!closing_ && block_ && block_->BytesLeft() == 0) Detach();
}

// Gives the entry bytes of its own in one piece, which later movement of the ring cannot touch. On
// failure the entry is left as it was, since an older copy is freed only after the new one is
// filled.
bool CSectionBase::MakeCopy(LibraryEntry& e) {
  auto* c = static_cast<std::uint8_t*>(plat::LowAlloc(e.file.length));
  if (!c) return false;
  if (!block_->RingCopy(c, e.file.offset, e.file.length)) {
    plat::LowFree(c);
    return false;
  }
  plat::LowFree(e.copy);
  e.copy = c;
  e.address = c;
  e.private_copy = true;
  return true;
}

bool CSectionBase::EnsureBytes(LibraryEntry* e) {
  if (e->address) return true;
  if (closing_ || !e->InSection()) return false;
  // An entry at offset 1000 with length 200 ends at 1200; with 1100 bytes read, the loop asks the
  // cache for the 100 still missing. It gives up when a read brings nothing.
  if (block_ && e->End() > block_->BytesRead()) {
    CBlockCache& cache = library_->Cache();
    while (!closing_ && !e->address && block_ && cache.Contains(block_) && e->End() > block_->BytesRead()) {
      // References given back since the last read may free room in the ring.
      if (block_->FreeSpace() == 0 && loaded_) {
        Attach();
        if (closing_ || !block_) break;
      }
      if (cache.Read(block_, e->End() - block_->BytesRead()) == 0) break;
    }
  }
  // The bytes may be in already without an address, for example after a nested entry was released.
  // Arrived fails if the ring has since overwritten the first byte, and the answer is then false.
  if (!closing_ && !e->address && Arrived(*e) && loaded_) Attach();
  return e->address != nullptr && !closing_;
}

// Only the last reference has an effect beyond the count. A private copy is announced and freed at
// once; bytes in the ring are only marked released, and the next Attach of a nested archive drops
// the address and frees the room.
int CSectionBase::ReleaseEntry(LibraryEntry* entry) {
  if (!Owns(entry) || entry->refs == 0) return 0;
  if (--entry->refs != 0) return 0;
  if (entry->private_copy) {
    const bool had = entry->address != nullptr;
    if (had) Announce(MSG_RESOURCE_UNLOADED, entry->file.id, 0);
    if (entry->refs != 0) return 0;  // taken again while it was announced
    plat::LowFree(entry->copy);
    entry->copy = nullptr;
    entry->address = nullptr;
    entry->private_copy = false;
    entry->released = true;
  } else if (block_) {
    entry->released = true;
  }
  return 0;
}

void CSectionBase::OnBlockGone() {
  CCacheBlock* gone = block_;
  block_ = nullptr;
  if (!gone || !gone->HasBuffer()) return;
  // Addresses into the ring die with it.
  const std::uint8_t* lo = gone->Ring();
  const std::uint8_t* hi = lo + gone->RingSize();
  // Private copies lie outside the ring and keep their addresses.
  for (auto& e : entries_)
    if (!e.copy && e.address >= lo && e.address < hi) e.address = nullptr;
}

void CSectionBase::Close() {
  if (closing_) return;
  // Set first, so that a handler that closes the section again during the announcements returns at
  // once. The walk below must therefore be told to go on while closing.
  closing_ = true;
  library_->Doc()->ForgetSection(this);
  Walk(
      [&](std::uint32_t type, LibraryEntry& e) {
        if (!e.address) return true;
        // Handlers may still look the resource up while it is announced.
        Announce(MSG_RESOURCE_UNLOADED, e.file.id, type);
        plat::LowFree(e.copy);
        e.copy = nullptr;
        e.address = nullptr;
        e.private_copy = false;
        return true;
      },
      true);
  for (auto& e : entries_) {  // copies made by references taken during the announcements
    plat::LowFree(e.copy);
    e.copy = nullptr;
    e.address = nullptr;
  }
  for (CSectionStream* s : streams_) s->Detach();
  streams_.clear();
  // Handlers may have taken new references during the announcements; the notes of those go too.
  library_->Doc()->ForgetSection(this);
  // The buffer goes only after the announcements, during which handlers could still read from it.
  if (auto* f = dynamic_cast<CFileSection*>(this)) {
    plat::LowFree(f->buffer_);
    f->buffer_ = nullptr;
  }
  if (CCacheBlock* b = block_) {
    // Cleared before the block is freed, so that a call to OnBlockGone from there finds nothing to
    // do.
    block_ = nullptr;
    library_->Cache().FreeBlock(b);
  }
}

// ---- CFileSection ----

CFileSection::~CFileSection() { plat::LowFree(buffer_); }

void CFileSection::Attach() {
  if (!block_ || !block_->HasBuffer()) return;
  Walk([&](std::uint32_t type, LibraryEntry& e) {
    if (e.address || !Arrived(e)) return true;
    // The address is set before the announcement, so that a handler asking for the resource
    // already gets its bytes.
    e.address = block_->PointerAt(e.file.offset);
    e.unanswered = false;  // a request now gets these bytes
    Announce(MSG_RESOURCE_LOADED, e.file.id, type);
    return block_ && block_->HasBuffer();
  });
}

void CFileSection::Detach() {
  if (!block_) return;
  MessageBuf<1> m(MSG_LIBRARY_DATA_READY, IntWord(owner_));
  library_->Doc()->Send(&m);
  // Handlers of the message may have closed the section or detached it already; taking the buffer
  // then would use a block that is gone.
  if (closing_ || !block_ || buffer_) return;
  // The whole section is in: keep its buffer, so that every address stays.
  buffer_ = block_->TakeBuffer();
  block_ = nullptr;
}

// ---- CNestedSection ----

void CNestedSection::Attach() {
  if (!block_ || !block_->HasBuffer()) return;
  Walk([&](std::uint32_t, LibraryEntry& e) {
    if (e.address || !Arrived(e)) return true;
    // If the copy fails, the entry has no address and still counts as needed below, so the ring
    // keeps its bytes for another try.
    if (e.private_copy) {
      MakeCopy(e);
    } else {
      e.address = block_->PointerAt(e.file.offset);
    }
    if (e.address) e.unanswered = false;
    return true;
  });
  // The ring keeps every byte from the first entry still needed. A list that
  // runs into one walked before adds nothing new.
  std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
  // Answering false ends the whole walk, so the release point is the offset of the first entry in
  // walk order that is still needed. With entries at 100, 300 and 500 and only the first released,
  // it is 300. If none is needed, everything read so far may go.
  Walk([&](std::uint32_t, LibraryEntry& e) {
    if (e.released) {
      if (!e.copy) e.address = nullptr;
      return true;
    }
    if (e.copy && e.address) return true;
    if (!e.InSection()) return true;  // its bytes are elsewhere in the file
    lowest = std::min<std::uint64_t>(lowest, e.file.offset);
    return false;
  });
  block_->SetRelease(lowest == std::numeric_limits<std::uint64_t>::max() ? block_->BytesRead() : lowest);
}

int CNestedSection::ReleaseEntry(LibraryEntry* entry) {
  // The answer 1 tells the caller to close the archive; the reference count is left alone.
  if (!Owns(entry)) return 0;
  // Giving back the archive's own resource closes the archive.
  if (loaded_ && entry == FindEntry(static_cast<std::uint32_t>(owner_), owner_type_)) return 1;
  return CSectionBase::ReleaseEntry(entry);
}

// ---- CSectionStream ----

CSectionStream::CSectionStream(CSectionBase* section, LibraryEntry* first)
    : section_(section), first_(static_cast<std::uint32_t>(first - section->Entries().data())) {
  section_->AddStream(this);
}

CSectionStream::~CSectionStream() {
  if (section_) section_->RemoveStream(this);
  plat::LowFree(copy_);
}

LibraryEntry* CSectionStream::Chunk(std::int32_t index) const {
  if (!section_ || index < 0) return nullptr;
  auto& v = section_->Entries();
  return static_cast<std::size_t>(index) < v.size() ? &v[static_cast<std::size_t>(index)] : nullptr;
}

std::uint32_t CSectionStream::Size() {
  std::uint64_t total = 0;
  for (LibraryEntry* c = Chunk(static_cast<std::int32_t>(first_)); c; c = Chunk(c->file.next))
    total += c->file.length;
  // The sum is kept in 64 bits and capped: two chunks of 3000000000 bytes answer 4294967295
  // instead of wrapping to a small number.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
}

bool CSectionStream::HasNext() {
  LibraryEntry* c = Chunk(static_cast<std::int32_t>(first_));
  return c && c->file.next >= 0;
}

bool CSectionStream::Hold(LibraryEntry* e) {
  // EnsureBytes can announce, and a handler that closes the section detaches this stream, hence
  // the second test of section_.
  if (!section_ || !section_->EnsureBytes(e) || !section_ || !section_->TakeReference(e)) return false;
  ++held_[static_cast<std::uint32_t>(e - section_->Entries().data())];
  return true;
}

void CSectionStream::Drop(LibraryEntry* e, bool all) {
  if (!section_) return;
  const auto key = static_cast<std::uint32_t>(e - section_->Entries().data());
  auto it = held_.find(key);
  if (it == held_.end()) return;
  std::uint32_t n = all ? it->second : 1;
  // The note is taken off before the references are given back, because ReleaseEntry may run
  // handlers that use this stream again.
  if ((it->second -= n) == 0) held_.erase(it);
  while (n-- > 0 && section_) section_->ReleaseEntry(e);
}

std::uint32_t CSectionStream::HeldReferences(const LibraryEntry* e) const {
  if (!section_) return 0;
  auto it = held_.find(static_cast<std::uint32_t>(e - section_->Entries().data()));
  return it == held_.end() ? 0 : it->second;
}

// A range inside one chunk is answered with a pointer into the chunk; any other is gathered in
// copy_. With two chunks of 100 bytes, 120 to 150 points 20 bytes into the second, while 80 to 150
// copies 20 bytes from the first and 50 from the second. A range ending exactly at a chunk's end
// is copied too.
const void* CSectionStream::Lock(std::uint32_t from, std::uint32_t to) {
  if (!section_ || to <= from) return nullptr;
  // Delays the deletion of sections and libraries that handlers close during this call until it
  // has ended.
  CPlayDoc::Busy busy(section_->Library()->Doc());
  std::uint64_t start = 0;
  LibraryEntry* c = Chunk(static_cast<std::int32_t>(first_));
  while (c && from >= start + c->file.length) {
    start += c->file.length;
    c = Chunk(c->file.next);
  }
  if (!c) return nullptr;
  if (to < start + c->file.length) {
    if (!Hold(c) || !section_) return nullptr;
    return c->address + (from - start);
  }
  // A pointer to gathered bytes holds only until the next Lock that gathers, or until the stream
  // is deleted.
  plat::LowFree(copy_);
  copy_ = static_cast<std::uint8_t*>(plat::LowAlloc(to - from));
  if (!copy_) return nullptr;
  std::int32_t index = static_cast<std::int32_t>(c - section_->Entries().data());
  while (section_ && (c = Chunk(index)) != nullptr && start < to) {
    // Noted before Hold, after which the section may be closed; Chunk then answers null and the
    // loop ends.
    const std::int32_t next = c->file.next;
    const std::uint64_t end = start + c->file.length;
    if (Hold(c) && section_) {
      const std::uint64_t lo = std::max<std::uint64_t>(from, start);
      const std::uint64_t hi = std::min<std::uint64_t>(to, end);
      if (hi > lo) std::memcpy(copy_ + (lo - from), c->address + (lo - start), hi - lo);
    }
    start = end;
    index = next;
  }
  return section_ ? copy_ : nullptr;
}

// With two chunks of 100 bytes, Unlock of 0 to 150 gives back all references to the first chunk of
// a streamed resource and keeps the second, which is not used up. Otherwise each chunk the range
// touches loses one reference. Drop ignores chunks this stream does not hold.
void CSectionStream::Unlock(std::uint32_t from, std::uint32_t to) {
  if (!section_) return;
  CPlayDoc::Busy busy(section_->Library()->Doc());
  LibraryEntry* first = Chunk(static_cast<std::int32_t>(first_));
  if (!first) return;
  // The first chunk's flag decides for the whole chain.
  const bool streamed = (first->file.flags & kFlagStreamed) != 0;
  std::uint64_t start = 0;
  LibraryEntry* c = first;
  while (c && from >= start + c->file.length) {
    start += c->file.length;
    c = Chunk(c->file.next);
  }
  std::int32_t index = c ? static_cast<std::int32_t>(c - section_->Entries().data()) : -1;
  while (section_ && (c = Chunk(index)) != nullptr) {
    const std::uint64_t end = start + c->file.length;
    index = c->file.next;
    if (streamed) {
      // A used-up chunk of a streamed resource goes at once.
      if (end > to) break;
      Drop(c, true);
    } else {
      if (start >= to) break;
      Drop(c, false);
    }
    start = end;
  }
}

}  // namespace datalib
