// The resource service of the player: the list of open data libraries,
// newest first, the block cache that reads them, and the bus's resource
// operations. A resource is found by id and four-character type in the
// newest library that has it; its bytes are loaded on demand and counted by
// references; every resource that comes or goes is announced with
// MSG_RESOURCE_LOADED and MSG_RESOURCE_UNLOADED.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bus.h"
#include "player/datalib/block_cache.h"
#include "player/datalib/data_library.h"
#include "player/datalib/flat_index.h"
#include "player/resource_provider.h"

namespace plat {
class DriveMap;
}

namespace datalib {

// Answers of TestLibrary; also the codes of MSG_LIBRARY_ERROR.
enum LibraryTest : std::int32_t {
  kLibraryOk = 0,
  kLibraryAlreadyOpen = 1,
  kLibraryNoPath = 2,
  kLibraryCannotOpen = 3,
};

class CPlayDoc final : public CSubscriber, public CResourceProvider {
 public:
  // Turns the Windows-style path a settings file gives into a host path.
  using PathResolver = std::function<std::optional<std::filesystem::path>(const std::string& path)>;

  CPlayDoc();
  ~CPlayDoc() override;
  CPlayDoc(const CPlayDoc&) = delete;
  CPlayDoc& operator=(const CPlayDoc&) = delete;

  // CSubscriber: MSG_RESOURCE_FIND, MSG_RESOURCE_RELEASE and
  // MSG_RESOURCE_LIBRARY.
  const char* GetName() override { return "PlayDoc"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // CResourceProvider: what the bus forwards.
  const void* GetResource(std::uint32_t id, std::uint32_t type) override;
  CResourceStream* OpenResourceStream(std::uint32_t id, std::uint32_t type) override;
  void ReleaseResource(std::uint32_t id, std::uint32_t type) override;
  std::uint32_t GetResourceSize(std::uint32_t id, std::uint32_t type) override;
  // The number of the library whose entry GetResource would answer with, or
  // 0 when none has it; for messages that name where a resource came from.
  std::int32_t LibraryOf(std::uint32_t id, std::uint32_t type);

  // Paths. Without a resolver the settings' text is used as a host path.
  void SetPathResolver(PathResolver resolver) { resolver_ = std::move(resolver); }
  // A resolver over a drive map, which must outlive the service.
  static PathResolver DriveMapResolver(const plat::DriveMap& map);

  // Libraries. Number 0 stands for the start library.
  std::int32_t StartLibraryNumber();
  std::optional<std::filesystem::path> LibraryPath(std::int32_t number);
  std::int32_t TestLibrary(std::int32_t number);
  // The library's number, or 0 when it is already open or cannot be opened.
  std::int32_t OpenLibrary(std::int32_t number, std::int32_t mode);
  // 1 when the library was open and is closed now, else 0.
  std::int32_t CloseLibrary(std::int32_t number);
  void CloseAllLibraries();
  // Closes (open false) or reopens (open true) the files of one library or,
  // for number 0, of all.
  void SetFilesOpen(std::int32_t number, bool open);
  bool IsOpen(std::int32_t number) const;
  CDataLibrary* Library(std::int32_t number) const;
  std::size_t LibraryCount() const { return libraries_.size(); }
  // The "ANIM" resource ids of a library's section 0, in directory order.
  std::vector<std::uint32_t> AnimIds(std::int32_t number) const;

  // Background reading with `msLeft` milliseconds to spare before the next
  // frame; ReadAheadUntil takes the frame's due time on the player's clock.
  void ReadAhead(std::uint32_t ms_left);
  void ReadAheadUntil(std::uint32_t next_frame_time);

  CDispatcher* Bus() const { return bus_; }
  CBlockCache& Cache() { return cache_; }
  // Sends a message when a bus is known; answers its result.
  MsgWord Send(MessageRecord* msg);

  // Internal: a closed section or library is deleted once no operation of
  // the service is running any more.
  void Retire(std::unique_ptr<CSectionBase> section);
  void Retire(std::unique_ptr<CDataLibrary> library);
  // Drops the notes of the references a closing section handed out.
  void ForgetSection(CSectionBase* section);
  // References handed out by GetResource and not given back yet.
  std::size_t OutstandingHandouts() const;
  // Answers every GetResource and ReleaseResource the general way, without
  // the short paths for resources whose bytes are in and releases that run
  // no handler. For checks that compare the two.
  void UseGeneralLookupOnly(bool on) { general_only_ = on; }

  class Busy {
   public:
    explicit Busy(CPlayDoc* doc) : doc_(doc) { ++doc_->busy_; }
    ~Busy() {
      if (--doc_->busy_ == 0 && (!doc_->retired_sections_.empty() || !doc_->retired_libraries_.empty()))
        doc_->Flush();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    CPlayDoc* doc_;
  };

 private:
  // Notes a reference handed out from `entry`; false, nothing noted, when
  // no more can be counted.
  bool RecordHandout(LibraryEntry* entry);
  // The library whose entry GetResource answers with, and the length of the
  // bytes it hands out (the first chunk); null and 0 when none gives any.
  CDataLibrary* Answering(std::uint32_t id, std::uint32_t type, std::uint32_t* length);
  static constexpr std::uint32_t kMaxHandouts =
      static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  // GetResource with every case handled: bytes loaded on demand, handlers
  // of what loading announces allowed to open and close libraries.
  const void* GetResourceGeneral(std::uint32_t id, std::uint32_t type);
  // ReleaseResource with every case handled: several holders, private
  // copies freed and announced, archives closed.
  void ReleaseResourceGeneral(std::uint32_t id, std::uint32_t type);
  // How many sections hold an entry of this id and type; the last one found
  // and its entry are set when there is any.
  std::size_t CountHolders(std::uint32_t id, std::uint32_t type, CSectionBase*& last,
                           LibraryEntry*& last_entry) const;
  // Drops one note of a reference handed out from `entry`, if it has one.
  void ForgetHandout(LibraryEntry* entry);
  void Flush();
  // The libraries whose files are open, newest first, into `out` (which
  // keeps a few in place); false when memory runs out.
  class LibraryList;
  struct Holder;
  class HolderList;
  bool Searchable(LibraryList* out) const;

  CDispatcher* bus_ = nullptr;
  CBlockCache cache_;
  std::vector<std::unique_ptr<CDataLibrary>> libraries_;  // newest first
  PathResolver resolver_;
  std::size_t handouts_live_ = 0;
  std::uint64_t handout_count_ = 0;  // numbers the hand-outs
  std::vector<std::unique_ptr<CSectionBase>> retired_sections_;
  std::vector<std::unique_ptr<CDataLibrary>> retired_libraries_;
  int busy_ = 0;
  bool general_only_ = false;
};

}  // namespace datalib
