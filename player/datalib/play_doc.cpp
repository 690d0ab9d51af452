#include "player/datalib/play_doc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>

#include "common/msgids.h"
#include "platform/clock.h"
#include "platform/winpath.h"

namespace datalib {

namespace {
constexpr std::uint32_t kStoc = FourCC("STOC");
constexpr std::uint32_t kAnim = FourCC("ANIM");
constexpr std::size_t kPathBuffer = 260;
}  // namespace

CPlayDoc::CPlayDoc() = default;

CPlayDoc::~CPlayDoc() {
  {
    Busy busy(this);
    CloseAllLibraries();
  }
  retired_sections_.clear();
  retired_libraries_.clear();
}

bool CPlayDoc::Init(CDispatcher* bus) {
  if (!bus) return false;
  bus_ = bus;
  bus_->Subscribe(this, MSG_RESOURCE_FIND, MSG_RESOURCE_LIBRARY);
  return true;
}

void CPlayDoc::DeInit() {
  if (bus_) bus_->Unsubscribe(this, MSG_RESOURCE_FIND, MSG_RESOURCE_LIBRARY);
  // Libraries closed after this (at unloading) go silently.
  bus_ = nullptr;
}

int CPlayDoc::HandleMessage(MessageRecord* msg, MsgWord* result) {
  const auto id = static_cast<std::uint32_t>(msg->IntArg(0));
  const auto type = static_cast<std::uint32_t>(msg->IntArg(1));
  switch (msg->id) {
    case MSG_RESOURCE_FIND:
      *result = PtrWord(GetResource(id, type));
      return 1;
    case MSG_RESOURCE_RELEASE:
      ReleaseResource(id, type);
      return 1;
    case MSG_RESOURCE_LIBRARY:
      *result = LibraryOf(id, type);
      return 1;
    default:
      return 0;
  }
}

MsgWord CPlayDoc::Send(MessageRecord* msg) { return bus_ ? bus_->Send(msg) : 0; }

CPlayDoc::PathResolver CPlayDoc::DriveMapResolver(const plat::DriveMap& map) {
  return [&map](const std::string& path) { return map.Resolve(path); };
}

void CPlayDoc::Flush() {
  retired_sections_.clear();
  retired_libraries_.clear();
}

void CPlayDoc::Retire(std::unique_ptr<CSectionBase> section) {
  if (busy_ > 0) {
    retired_sections_.push_back(std::move(section));
  }
}

void CPlayDoc::Retire(std::unique_ptr<CDataLibrary> library) {
  if (busy_ > 0) {
    retired_libraries_.push_back(std::move(library));
  }
}

void CPlayDoc::ForgetSection(CSectionBase* section) {
  for (LibraryEntry& e : section->Entries()) {
    handouts_live_ -= e.handouts;
    e.handouts = 0;
  }
}

std::size_t CPlayDoc::OutstandingHandouts() const { return handouts_live_; }

// A list of libraries that needs no memory of its own for the usual few.
class CPlayDoc::LibraryList {
 public:
  bool Assign(const std::vector<std::unique_ptr<CDataLibrary>>& libraries) {
    n_ = 0;
    if (libraries.size() > kInPlace) {
      try {
        more_.resize(libraries.size());
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    CDataLibrary** to = libraries.size() > kInPlace ? more_.data() : in_place_;
    for (const auto& l : libraries)
      if (l->FilesOpen()) to[n_++] = l.get();
    items_ = to;
    return true;
  }
  CDataLibrary* const* begin() const { return items_; }
  CDataLibrary* const* end() const { return items_ + n_; }

 private:
  static constexpr std::size_t kInPlace = 8;
  CDataLibrary* in_place_[kInPlace];
  std::vector<CDataLibrary*> more_;
  CDataLibrary** items_ = in_place_;
  std::size_t n_ = 0;
};

bool CPlayDoc::Searchable(LibraryList* out) const { return out->Assign(libraries_); }

// ---- resource operations ----

const void* CPlayDoc::GetResource(std::uint32_t id, std::uint32_t type) {
  if (id == 0 || id > 0xFFFFu) return nullptr;
  if (type == kStoc || general_only_) return GetResourceGeneral(id, type);
  // The usual request: the newest library that has the resource has its
  // bytes in already, and taking a reference runs no handler, so nothing
  // can change the lists while they are walked and no list copy is needed.
  // Anything else (bytes to load, a reference that cannot be taken or
  // noted) goes the general way from the start, which answers the same.
  for (const auto& l : libraries_) {
    if (!l->FilesOpen()) continue;
    for (const auto& s : l->Sections()) {
      LibraryEntry* e = s->FindEntry(id, type);
      if (!e) continue;
      if (!e->address || e->handouts == kMaxHandouts || !s->TakeReference(e))
        return GetResourceGeneral(id, type);
      RecordHandout(e);
      e->unanswered = false;
      return e->address;
    }
  }
  return nullptr;
}

const void* CPlayDoc::GetResourceGeneral(std::uint32_t id, std::uint32_t type) {
  Busy busy(this);
  LibraryList libraries;
  if (!Searchable(&libraries)) return nullptr;
  if (type == kStoc) {
    // The sound stock of an animation: the nested archive itself.
    for (CDataLibrary* lib : libraries) {
      for (const auto& s : lib->Sections()) {
        if (!s->IsNested() || s->Closing() || s->OwnerNumber() != static_cast<std::int32_t>(id)) continue;
        LibraryEntry* e = s->FindEntry(id, kAnim);
        if (e && e->private_copy) return static_cast<CLibrarySection*>(s.get());
      }
    }
    return nullptr;
  }
  bool loaded_any = false;
  for (CDataLibrary* lib : libraries) {
    // The library may be closed by a handler while another one loads; keep
    // to the libraries that are still listed.
    if (loaded_any &&
        std::none_of(libraries_.begin(), libraries_.end(), [&](const auto& l) { return l.get() == lib; }))
      continue;
    CSectionBase* found = nullptr;
    LibraryEntry* entry = nullptr;
    for (const auto& s : lib->Sections()) {
      if ((entry = s->FindEntry(id, type)) != nullptr) {
        found = s.get();
        break;
      }
    }
    if (!found) continue;
    CSectionBase* holder = nullptr;
    LibraryEntry* held = nullptr;
    loaded_any = true;
    const void* p = lib->Load(found, entry, type, &holder, &held);
    // The size asked next must be that of what this answers: when this
    // library gives nothing, the next one answers the size as well.
    entry->unanswered = p == nullptr;
    // A section closed by a handler while it loaded has no bytes left to
    // give; one that is being closed forgets its hand-outs when it is done.
    if (p) {
      if (RecordHandout(held)) return p;
      // Not recorded, so not handed out: the reference goes back.
      if (holder->ReleaseEntry(held) == 1) holder->Library()->RemoveSection(holder);
      return nullptr;
    }
  }
  return nullptr;
}

CResourceStream* CPlayDoc::OpenResourceStream(std::uint32_t id, std::uint32_t type) {
  if (id == 0 || id > 0xFFFFu) return nullptr;
  Busy busy(this);
  LibraryList libraries;
  if (!Searchable(&libraries)) return nullptr;
  for (CDataLibrary* lib : libraries) {
    for (const auto& s : lib->Sections()) {
      LibraryEntry* e = s->FindEntry(id, type);
      if (!e) continue;
      if (s->Block() || e->Flags() == kFlagsStreamable || e->private_copy) return s->OpenStream(e);
      break;
    }
  }
  return nullptr;
}

std::uint32_t CPlayDoc::GetResourceSize(std::uint32_t id, std::uint32_t type) {
  std::uint32_t length = 0;
  Answering(id, type, &length);
  return length;
}

std::int32_t CPlayDoc::LibraryOf(std::uint32_t id, std::uint32_t type) {
  std::uint32_t length = 0;
  CDataLibrary* lib = Answering(id, type, &length);
  return lib ? lib->Number() : 0;
}

CDataLibrary* CPlayDoc::Answering(std::uint32_t id, std::uint32_t type, std::uint32_t* length) {
  *length = 0;
  if (id == 0 || id > 0xFFFFu) return nullptr;
  LibraryList libraries;
  if (!Searchable(&libraries)) return nullptr;
  // Asked in the order GetResource asks them: a library that would give
  // nothing (no bytes, a nested archive without the resource, bytes that
  // could not be loaded) passes to the next.
  for (CDataLibrary* lib : libraries) {
    for (const auto& s : lib->Sections()) {
      if (LibraryEntry* e = s->FindEntry(id, type)) {
        if ((*length = lib->AnsweredLength(e, type)) != 0) return lib;
        break;
      }
    }
  }
  return nullptr;
}

// Each reference handed out is noted on the entry that holds it: the entry
// a section's directory answers for the resource's id and type, so that a
// release finds the notes through the same look-up that finds the holders.
bool CPlayDoc::RecordHandout(LibraryEntry* entry) {
  if (entry->handouts == kMaxHandouts) return false;
  ++entry->handouts;
  entry->handed_at = ++handout_count_;
  ++handouts_live_;
  return true;
}

void CPlayDoc::ForgetHandout(LibraryEntry* entry) {
  if (entry->handouts == 0) return;
  --entry->handouts;
  --handouts_live_;
}

// The sections that hold an entry of one id and type, listed before any of
// them gives its reference back; the usual few need no memory of their own.
struct CPlayDoc::Holder {
  CDataLibrary* library;
  CSectionBase* section;
  LibraryEntry* entry;
};

class CPlayDoc::HolderList {
 public:
  // False when memory runs out.
  bool Add(const Holder& h) {
    if (n_ < kInPlace) {
      in_place_[n_++] = h;
      return true;
    }
    try {
      if (more_.empty()) more_.assign(in_place_, in_place_ + kInPlace);
      more_.push_back(h);
    } catch (const std::bad_alloc&) {
      return false;
    }
    ++n_;
    return true;
  }
  const Holder* begin() const { return n_ > kInPlace ? more_.data() : in_place_; }
  const Holder* end() const { return begin() + n_; }

 private:
  static constexpr std::size_t kInPlace = 8;
  Holder in_place_[kInPlace];
  std::vector<Holder> more_;
  std::size_t n_ = 0;
};

std::size_t CPlayDoc::CountHolders(std::uint32_t id, std::uint32_t type, CSectionBase*& last,
                                   LibraryEntry*& last_entry) const {
  std::size_t holding = 0;
  for (const auto& lib : libraries_)
    for (const auto& sec : lib->Sections())
      if (LibraryEntry* e = sec->FindEntry(id, type)) {
        last = sec.get();
        last_entry = e;
        ++holding;
      }
  return holding;
}

void CPlayDoc::ReleaseResource(std::uint32_t id, std::uint32_t type) {
  if (!general_only_) {
    // The usual release: one section holds the resource and giving its
    // reference back runs no handler.
    CSectionBase* only = nullptr;
    LibraryEntry* only_entry = nullptr;
    const std::size_t holding = CountHolders(id, type, only, only_entry);
    if (holding == 0) return;
    if (holding == 1) {
      if (only->Closing()) return;
      if (only->ReleaseQuietly(only_entry)) {
        ForgetHandout(only_entry);
        return;
      }
    }
  }
  ReleaseResourceGeneral(id, type);
}

void CPlayDoc::ReleaseResourceGeneral(std::uint32_t id, std::uint32_t type) {
  Busy busy(this);
  // Every section of every library that has an entry of this id and type
  // gives one reference back, libraries with their files closed included.
  // The sections are listed first: handlers of what a release announces may
  // open and close libraries meanwhile. Usually one section holds it, and
  // no list is needed.
  CSectionBase* only = nullptr;
  LibraryEntry* only_entry = nullptr;
  const std::size_t holding = CountHolders(id, type, only, only_entry);
  if (holding == 0) return;
  if (holding == 1) {
    if (only->Closing()) return;
    ForgetHandout(only_entry);
    if (only->ReleaseEntry(only_entry) == 1) only->Library()->RemoveSection(only);
    return;
  }
  HolderList holders;
  bool listed_all = true;
  for (const auto& lib : libraries_)
    for (const auto& sec : lib->Sections())
      if (LibraryEntry* e = sec->FindEntry(id, type))
        if (!holders.Add(Holder{lib.get(), sec.get(), e})) listed_all = false;
  if (!listed_all) {
    // No room for the list: at least the reference handed out last goes back.
    CSectionBase* sec = nullptr;
    LibraryEntry* latest = nullptr;
    for (const auto& lib : libraries_)
      for (const auto& s : lib->Sections())
        if (LibraryEntry* e = s->FindEntry(id, type))
          if (e->handouts != 0 && (!latest || e->handed_at > latest->handed_at)) {
            sec = s.get();
            latest = e;
          }
    if (!latest) return;
    ForgetHandout(latest);
    if (sec->ReleaseEntry(latest) == 1) sec->Library()->RemoveSection(sec);
    return;
  }
  bool first = true;
  for (const Holder& holder : holders) {
    CSectionBase* sec = holder.section;
    LibraryEntry* entry = holder.entry;
    // Nothing has run since the list was made until the first reference
    // goes back; after that, every holder is looked up again.
    if (!first) {
      const bool listed = std::any_of(libraries_.begin(), libraries_.end(),
                                      [&](const auto& l) { return l.get() == holder.library; }) &&
                          std::any_of(holder.library->Sections().begin(), holder.library->Sections().end(),
                                      [&](const auto& p) { return p.get() == sec; });
      entry = listed ? sec->FindEntry(id, type) : nullptr;
    }
    first = false;
    if (!entry || sec->Closing()) continue;
    ForgetHandout(entry);
    if (sec->ReleaseEntry(entry) == 1) holder.library->RemoveSection(sec);
  }
}

// ---- libraries ----

std::int32_t CPlayDoc::StartLibraryNumber() {
  MessageBuf<3> m(MSG_INI_GET_INT, PtrWord("Common"), PtrWord("StartUp"), IntWord(1));
  return bus_ ? static_cast<std::int32_t>(Send(&m)) : 1;
}

std::optional<std::filesystem::path> CPlayDoc::LibraryPath(std::int32_t number) {
  char buffer[kPathBuffer] = {};
  std::snprintf(buffer, sizeof buffer, "%d", number);
  // The key is written into the buffer that receives the answer.
  MessageBuf<5> m(MSG_INI_GET_PATH, PtrWord("Libs"), PtrWord(buffer), PtrWord(""), PtrWord(buffer),
                  IntWord(static_cast<std::int32_t>(kPathBuffer - 1)));
  if (Send(&m) == 0) return std::nullopt;
  buffer[kPathBuffer - 1] = 0;
  const std::string text(buffer, strnlen(buffer, kPathBuffer));
  if (text.empty()) return std::nullopt;
  if (resolver_) return resolver_(text);
  return std::filesystem::path(text);
}

bool CPlayDoc::IsOpen(std::int32_t number) const { return Library(number) != nullptr; }

CDataLibrary* CPlayDoc::Library(std::int32_t number) const {
  for (const auto& l : libraries_)
    if (l->Number() == number) return l.get();
  return nullptr;
}

std::int32_t CPlayDoc::TestLibrary(std::int32_t number) {
  if (number == 0) number = StartLibraryNumber();
  if (IsOpen(number)) return kLibraryAlreadyOpen;
  const auto path = LibraryPath(number);
  if (!path) return kLibraryNoPath;
  // A file that opens but is no library cannot be opened as one either.
  CLibraryFile f;
  if (!f.Open(*path)) return kLibraryCannotOpen;
  return LibraryFileProblem(f) ? kLibraryCannotOpen : kLibraryOk;
}

std::int32_t CPlayDoc::OpenLibrary(std::int32_t number, std::int32_t mode) {
  Busy busy(this);
  if (number == 0) number = StartLibraryNumber();
  if (IsOpen(number)) return 0;
  const auto path = LibraryPath(number);
  if (!path) return 0;
  libraries_.insert(libraries_.begin(), std::make_unique<CDataLibrary>(this, number));
  CDataLibrary* lib = libraries_.front().get();
  if (lib->Open(*path, mode)) return number;
  auto it = std::find_if(libraries_.begin(), libraries_.end(), [&](const auto& l) { return l.get() == lib; });
  if (it != libraries_.end()) {
    std::unique_ptr<CDataLibrary> gone = std::move(*it);
    libraries_.erase(it);
    gone->CloseSections();
    Retire(std::move(gone));
    cache_.Trim();
  }
  return 0;
}

std::int32_t CPlayDoc::CloseLibrary(std::int32_t number) {
  Busy busy(this);
  CDataLibrary* lib = Library(number);
  if (!lib) return 0;
  lib->CloseSections();
  cache_.Trim();
  auto it = std::find_if(libraries_.begin(), libraries_.end(), [&](const auto& l) { return l.get() == lib; });
  if (it == libraries_.end()) return 1;  // closed from a handler meanwhile
  std::unique_ptr<CDataLibrary> gone = std::move(*it);
  libraries_.erase(it);
  Retire(std::move(gone));
  return 1;
}

void CPlayDoc::CloseAllLibraries() {
  Busy busy(this);
  while (!libraries_.empty()) CloseLibrary(libraries_.front()->Number());
}

void CPlayDoc::SetFilesOpen(std::int32_t number, bool open) {
  Busy busy(this);
  const std::vector<CDataLibrary*> libs = [&] {
    std::vector<CDataLibrary*> v;
    for (const auto& l : libraries_)
      if (number == 0 || l->Number() == number) v.push_back(l.get());
    return v;
  }();
  for (CDataLibrary* lib : libs) {
    if (!Library(lib->Number())) continue;
    if (open) {
      if (lib->FilesOpen()) continue;
      const auto now = LibraryPath(lib->Number());
      if (!(now && lib->ReopenFiles(*now)) && !lib->ReopenFiles(lib->Path())) return;
    } else if (lib->FilesOpen()) {
      lib->CloseFiles();
    }
  }
}

std::vector<std::uint32_t> CPlayDoc::AnimIds(std::int32_t number) const {
  std::vector<std::uint32_t> ids;
  CDataLibrary* lib = Library(number);
  if (!lib || lib->Sections().empty()) return ids;
  const CSectionBase* s0 = lib->Sections().front().get();
  for (const auto& list : s0->Lists()) {
    if (list.type != kAnim) continue;
    auto& entries = const_cast<CSectionBase*>(s0)->Entries();
    std::unordered_set<std::uint32_t> seen;
    s0->ForEachInList(list, [&](std::uint32_t idx) {
      const std::uint32_t id = entries[idx].file.id;
      if (seen.insert(id).second) ids.push_back(id);
    });
    break;  // the first record of a type is the one that counts
  }
  return ids;
}

// ---- read-ahead ----

void CPlayDoc::ReadAhead(std::uint32_t ms_left) {
  Busy busy(this);
  cache_.ReadAhead(ms_left);
}

void CPlayDoc::ReadAheadUntil(std::uint32_t next_frame_time) {
  ReadAhead(next_frame_time - plat::TimeGetTime());
}

}  // namespace datalib
