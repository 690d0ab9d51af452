/*
 * Opens a library file and turns its directory entries into bytes in memory. Load hands out an
 * address that is already there, or picks a route by the entry's kind: the section's own ring, a
 * private copy, or a nested archive that becomes a further section. The bytes come through the
 * block cache, which calls OnBlockEvent during each read, and that passes the event to the section
 * owning the block. Sections and blocks can therefore close or vanish while a read runs, so the
 * code checks them again afterwards. Closed sections go to the document's Retire instead of being
 * destroyed on the spot.
 */
#include "player/datalib/data_library.h"

#include <algorithm>
#include <new>
#include <vector>

#include "common/msgids.h"
#include "platform/lowmem.h"
#include "player/datalib/play_doc.h"

namespace datalib {

namespace {
constexpr std::int32_t kStandAlonePriority = 5;
// Worth 4 points in the cache's score. Section 0 of a library opened with mode 3 has 12, so a
// nested block must be 9 frames older to be read ahead first.
constexpr std::int32_t kNestedPriority = 1;
}  // namespace

const char* LibraryFileProblem(CLibraryFile& file) {
  return LibraryLayoutProblem(file.Size(), [&file](std::uint64_t offset, void* bytes, std::size_t n) {
    return file.ReadAt(offset, bytes, n) == n;
  });
}

CDataLibrary::~CDataLibrary() {
  // Every section is closed before the first one is destroyed.
  for (auto& s : sections_) s->Close();
  sections_.clear();
}

CDispatcher* CDataLibrary::Bus() const { return doc_->Bus(); }
CBlockCache& CDataLibrary::Cache() const { return doc_->Cache(); }

bool CDataLibrary::Open(const std::filesystem::path& path, std::int32_t mode) {
  if (!file_.Open(path)) return false;
  // A file that does not hold what its header and directory say is refused
  // here, rather than read as far as it goes.
  if (LibraryFileProblem(file_)) {
    file_.Close();
    return false;
  }
  std::uint8_t h[kFileHeaderSize];
  if (file_.ReadAt(0, h, sizeof h) != sizeof h) {
    file_.Close();
    return false;
  }
  path_ = path;
  files_open_ = true;
  const std::uint64_t length = ParseFileHeader(h).SectionLength();
  // Stream offset 0 is the first byte after the file header. The ring has one byte more than the
  // section, so the whole section fits without wrapping.
  CCacheBlock* block = Cache().CreateBlock(&file_, kFileHeaderSize, length, length + 1, mode, this);
  if (!block) {
    file_.Close();
    files_open_ = false;
    return false;
  }
  // The section must be listed before any reading starts, because OnBlockEvent finds it by its
  // block.
  sections_.push_back(std::make_unique<CFileSection>(this, block, number_));
  if (mode > 4) ReadUntil(block, length);
  return true;
}

void CDataLibrary::CloseFiles() {
  file_.Close();
  files_open_ = false;
}

bool CDataLibrary::ReopenFiles(const std::filesystem::path& path) {
  // The blocks point to file_ itself and keep their own file positions. A read tried while the
  // file was closed changed neither, so unfinished blocks go on where they stopped.
  if (!file_.Open(path)) return false;
  path_ = path;
  files_open_ = true;
  return true;
}

void CDataLibrary::ReadUntil(CCacheBlock* block, std::uint64_t end) {
  CBlockCache& cache = Cache();
  // Contains comes before the block is touched, since the owner's reaction to the last read may
  // have freed it. A read of 0 bytes ends the loop: the ring is full, the stretch is over or the
  // file is closed.
  while (cache.Contains(block) && block->BytesRead() < end) {
    if (cache.Read(block, end - block->BytesRead()) == 0) break;
  }
}

void CDataLibrary::OnBlockEvent(CCacheBlock* block, int flag) {
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    CSectionBase* s = sections_[i].get();
    if (s->Block() != block) continue;
    if (flag == 0) {
      s->Update();
    } else {
      s->OnBlockGone();
    }
    // Leaves at once, because the section's reaction may have changed sections_.
    return;
  }
}

const void* CDataLibrary::Load(CSectionBase* s, LibraryEntry* e, std::uint32_t type,
                               CSectionBase** got_section, LibraryEntry** got_entry) {
  *got_section = s;
  *got_entry = e;
  // An entry of no bytes has nothing to hand out.
  if (e->file.length == 0) return nullptr;
  // Comes before the test for open files: an entry already in memory can still be handed out after
  // CloseFiles.
  if (e->address) return s->TakeReference(e) ? e->address : nullptr;
  if (s->Closing() || !files_open_) return nullptr;
  switch (e->Kind()) {
    case kKindStandAlone:
      return LoadStandAlone(s, e);
    case kKindNested:
      return LoadNested(s, e, type, got_section, got_entry);
    default:
      if (!s->EnsureBytes(e)) return nullptr;
      return s->TakeReference(e) ? e->address : nullptr;
  }
}

const void* CDataLibrary::LoadStandAlone(CSectionBase* s, LibraryEntry* e) {
  const std::uint64_t end = e->End();
  if (end > file_.Size()) return nullptr;
  CBlockCache& cache = Cache();
  // With a ring of length + 1 the bytes lie in one piece from the ring's start, so the ring itself
  // can become the resource. The block belongs to no section, so its events find no receiver.
  CCacheBlock* block = cache.CreateBlock(&file_, e->file.offset, e->file.length,
                                         std::uint64_t{e->file.length} + 1, kStandAlonePriority, this);
  if (!block) return nullptr;
  ReadUntil(block, e->file.length);
  std::uint8_t* bytes = nullptr;
  // Only bytes that really arrived make a resource.
  if (cache.Contains(block) && block->BytesRead() == e->file.length && !s->Closing() && !e->address)
    bytes = block->TakeBuffer();
  cache.FreeBlock(block);
  // The entry may have got its address from elsewhere during the read; then it only needs another
  // reference.
  if (!bytes) return e->address && s->TakeReference(e) ? e->address : nullptr;
  e->copy = bytes;
  e->address = bytes;
  e->private_copy = true;
  e->released = false;
  // The entry is complete, with its reference counted, before the message goes out, so a handler
  // that looks it up finds it loaded.
  ++e->refs;
  MessageBuf<3> m(MSG_RESOURCE_LOADED, IntWord(e->file.id), IntWord(0),
                  PtrWord(static_cast<CLibrarySection*>(s)));
  doc_->Send(&m);
  return e->address;
}

const void* CDataLibrary::LoadNested(CSectionBase* /*s*/, LibraryEntry* e, std::uint32_t type,
                                     CSectionBase** got_section, LibraryEntry** got_entry) {
  const std::uint64_t offset = e->file.offset;
  if (offset + kSectionHeaderSize > file_.Size()) return nullptr;
  std::uint8_t h[kSectionHeaderSize];
  if (file_.ReadAt(offset, h, sizeof h) != sizeof h) return nullptr;
  const SectionHeader header = ParseSectionHeader(h);
  const std::uint64_t length = std::min<std::uint64_t>(e->file.length, file_.Size() - offset);
  CCacheBlock* block =
      Cache().CreateBlock(&file_, offset, length, NestedRingSize(header), kNestedPriority, this);
  if (!block) return nullptr;
  // The new section is listed before its first read so that the events reach it. The out
  // parameters change only once the inner entry holds a reference; until then they name the outer
  // entry.
  sections_.push_back(std::make_unique<CNestedSection>(this, block, e->file.id, type, offset));
  CSectionBase* nested = sections_.back().get();
  // Header and directory at once.
  ReadUntil(block, kSectionHeaderSize);
  if (nested->Block() && nested->Header().dir_length != 0 && !nested->DirectoryLoaded())
    ReadUntil(block, std::uint64_t{kSectionHeaderSize} + nested->Header().dir_length);
  LibraryEntry* inner = nested->Closing() ? nullptr : nested->FindEntry(e->file.id, type);
  if (inner && nested->EnsureBytes(inner) && nested->TakeReference(inner)) {
    *got_section = nested;
    *got_entry = inner;
    return inner->address;
  }
  // An archive that cannot deliver what it was opened for is closed again
  // rather than left reading in the background.
  RemoveSection(nested);
  return nullptr;
}

std::uint32_t CDataLibrary::AnsweredLength(LibraryEntry* e, std::uint32_t type) {
  if (e->unanswered) return 0;
  if (e->Kind() == kKindNested) return NestedLength(e, type);
  return e->file.length;
}

std::uint32_t CDataLibrary::NestedLength(const LibraryEntry* e, std::uint32_t type) {
  const std::uint32_t id = e->file.id;
  auto inner_length = [](const LibraryEntry* inner) {
    return inner && inner->InSection() ? inner->file.length : 0;
  };
  // Every archive opened from this entry holds the same bytes; the request
  // answered from the latest.
  for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) {
    auto* n = dynamic_cast<CNestedSection*>(it->get());
    if (!n || n->Closing() || !n->DirectoryLoaded() || n->OwnerNumber() != static_cast<std::int32_t>(id) ||
        n->OwnerType() != type || n->FileOffset() != e->file.offset)
      continue;
    return inner_length(n->FindEntry(id, type));
  }
  // Not open: its header and directory, as opening it would read them.
  if (!files_open_ || e->file.length < kSectionHeaderSize) return 0;
  const std::uint64_t offset = e->file.offset;
  // The offset is tested first so that the subtraction cannot wrap. After this line, length is at
  // least kSectionHeaderSize, which the directory test below relies on.
  if (offset > file_.Size() || file_.Size() - offset < kSectionHeaderSize) return 0;
  const std::uint64_t length = std::min<std::uint64_t>(e->file.length, file_.Size() - offset);
  std::uint8_t h[kSectionHeaderSize];
  if (file_.ReadAt(offset, h, sizeof h) != sizeof h) return 0;
  const SectionHeader header = ParseSectionHeader(h);
  if (header.dir_length == 0 || header.dir_length > length - kSectionHeaderSize) return 0;
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(header.dir_length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (file_.ReadAt(offset + kSectionHeaderSize, bytes.data(), bytes.size()) != bytes.size()) return 0;
  const Directory dir = ParseDirectory(bytes.data(), bytes.size(), header.type_count);
  const std::int64_t i = dir.Find(id, type);
  if (i < 0) return 0;
  // The inner offset counts from the archive's start: offset 900 with length 200 ends at 1100, so
  // an archive of 1000 bytes answers 0.
  const DirEntry& inner = dir.entries[static_cast<std::size_t>(i)];
  // Bytes beyond the archive, or more than its ring keeps at once, never
  // arrive, and the request gets nothing from it.
  if ((inner.flags & kKindMask) >= kKindStandAlone || std::uint64_t{inner.offset} + inner.length > length ||
      inner.length > NestedRingSize(header))
    return 0;
  return inner.length;
}

void CDataLibrary::RemoveSection(CSectionBase* s) {
  // Closed while still listed, so that handlers of its announcements can
  // look its resources up one last time.
  auto listed = [&] {
    return std::find_if(sections_.begin(), sections_.end(), [&](const auto& p) { return p.get() == s; });
  };
  // A handler called from Close may ask for the same removal again; Closing turns that inner call
  // away.
  if (listed() == sections_.end() || s->Closing()) return;
  s->Close();
  // Handlers may have changed the list during Close, so an iterator from before it could be stale.
  auto it = listed();
  if (it == sections_.end()) return;
  std::unique_ptr<CSectionBase> gone = std::move(*it);
  sections_.erase(it);
  doc_->Retire(std::move(gone));
  Cache().Trim();
}

void CDataLibrary::CloseSections() {
  // Starts again from the front each time, so sections added or removed by handlers during Close
  // are taken into account.
  while (!sections_.empty()) {
    CSectionBase* s = sections_.front().get();
    s->Close();
    auto it = std::find_if(sections_.begin(), sections_.end(), [&](const auto& p) { return p.get() == s; });
    if (it == sections_.end()) continue;
    std::unique_ptr<CSectionBase> gone = std::move(*it);
    sections_.erase(it);
    doc_->Retire(std::move(gone));
  }
}

}  // namespace datalib
