// Data libraries come from the product's disc: open two or three from any
// bytes and walk every resource the way the product's components would,
// each module reading what it is handed with the size it is given.
//
// Input: the libraries' bytes, newest last, separated by "#LIB".
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "common/msgids.h"
#include "player/animation_engine.h"
#include "player/button_manager.h"
#include "player/data_table.h"
#include "player/datalib/play_doc.h"
#include "plugins/sprites/sprite_engine.h"
#include "testkit/doc_bus.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_screen_host.h"
#include "testkit/fake_settings.h"
#include "testkit/trace_capture.h"

namespace {

constexpr std::string_view kSeparator = "#LIB";
// Also bounds the splitting: the third part takes the rest of the input, so further separators
// stay inside it as plain data.
constexpr std::size_t kMaxLibraries = 3;

using testkit::DocBus;

// Sizes the message by the number of words and converts each to MsgWord. The message lives on the
// stack and the caller's locals are passed as pointers, so the answer is read right after the
// send.
template <class... W>
MsgWord Send(CDispatcher& bus, std::int32_t id, W... words) {
  MessageBuf<sizeof...(W)> m(id, static_cast<MsgWord>(words)...);
  return bus.Send(&m);
}

struct Key {
  std::uint32_t id, type;
};

// The keys of every open library's sections, at most 4096.
std::vector<Key> Keys(datalib::CPlayDoc& doc, const std::vector<std::int32_t>& numbers) {
  std::vector<Key> keys;
  for (std::int32_t number : numbers) {
    datalib::CDataLibrary* lib = doc.Library(number);
    if (!lib) continue;
    for (const auto& s : lib->Sections())
      for (const auto& list : s->Lists())
        s->ForEachInList(list, [&](std::uint32_t idx) {
          if (keys.size() < 4096) keys.push_back({s->Entries()[idx].file.id, list.type});
        });
  }
  return keys;
}

// Reads one resource as its modules do. Every byte of the size given is
// read: a size that is not the resource's reaches past its bytes.
void Read(CDispatcher& bus, const Key& k, std::vector<std::uint8_t>& scratch) {
  const auto* p = static_cast<const std::uint8_t*>(bus.GetResource(k.id, k.type));
  const std::uint32_t size = bus.GetResourceSize(k.id, k.type);
  // The bytes are copied to a heap buffer so that a memory checker sees each one read. The buffer
  // is shared between keys to save allocations, and the release is paired with a successful get.
  if (p) {
    scratch.resize(size);
    if (size > 0) std::memcpy(scratch.data(), p, size);
    bus.ReleaseResource(k.id, k.type);
  }
  const auto id = static_cast<std::int32_t>(k.id);
  if (k.type == FourCC("DTAB")) {
    std::int32_t w = 0, h = 0;
    if (Send(bus, MSG_TABLE_SIZE, id, PtrWord(&w), PtrWord(&h)) && w > 0 && h > 0) {
      // Asks for the last cell, the one furthest into the table's data: a table of 2 by 1 is asked
      // for (1, 0).
      Send(bus, MSG_TABLE_CELL, id, w - 1, h - 1);
      Send(bus, MSG_TABLE_TAG, id, w - 1, h - 1);
    }
  } else if (k.type == FourCC("ANIM")) {
    if (Send(bus, MSG_ANIM_START, id, 0, 0, 0))
      for (int i = 0; i < 3; ++i) Send(bus, MSG_ANIM_ADVANCE);
    // Sent even when the start was refused, and followed by one more advance, so the engine is
    // also driven with nothing playing.
    Send(bus, MSG_ANIM_STOP, id);
    Send(bus, MSG_ANIM_ADVANCE);
  } else if (k.type == FourCC("BMAP")) {
    std::int32_t w = 0, h = 0;
    Send(bus, MSG_GET_IMAGE_SIZE, id, PtrWord(&w), PtrWord(&h));
  } else if (k.type == FourCC("BUTN")) {
    Send(bus, MSG_RESOURCE_LOADED, id, static_cast<std::int32_t>(k.type), 0);
    Send(bus, MSG_RESOURCE_UNLOADED, id, static_cast<std::int32_t>(k.type), 0);
  }
}

void Walk(datalib::CPlayDoc& doc, DocBus& bus, const std::vector<std::int32_t>& numbers) {
  std::vector<std::uint8_t> scratch;
  // The second round takes a new snapshot, so it also visits sections that loading added in the
  // first, and it meets resources that may already be cached.
  for (std::size_t round = 0; round < 2; ++round) {
    // Sections may be added while resources load: walk a snapshot of keys.
    const std::vector<Key> keys = Keys(doc, numbers);
    for (const Key& k : keys) {
      Read(bus, k, scratch);
      if (auto* stock =
              static_cast<CLibrarySection*>(const_cast<void*>(doc.GetResource(k.id, FourCC("STOC"))))) {
        // A sound stock is itself a section, so its sounds are looked up inside it. The seed
        // corpus gives its nested archives a WAVE with id 1 for this lookup.
        if (LibraryEntry* e = stock->FindEntry(1, FourCC("WAVE"))) {
          std::unique_ptr<CResourceStream> st(stock->OpenStream(e));
          if (st && st->Lock(0, 64)) st->Unlock(0, 64);
        }
      }
      std::unique_ptr<CResourceStream> st(doc.OpenResourceStream(k.id, k.type));
      if (st) {
        const std::uint32_t total = st->Size();
        // At most 8192 bytes are locked, however large the stream says it is.
        const std::uint32_t end = total < 8192 ? total : 8192;
        if (end > 0) {
          // The volatile read cannot be optimised away, so the last byte of the locked range is
          // really touched.
          if (const auto* p = static_cast<const volatile std::uint8_t*>(st->Lock(0, end))) (void)p[end - 1];
          st->Unlock(0, end);
          // Locks again at the middle: 4096 and 4097 for a long stream, 0 and 1 when end is 1.
          if (st->Lock(end / 2, end / 2 + 1)) st->Unlock(end / 2, end / 2 + 1);
        }
        (void)st->HasNext();
      }
    }
    doc.ReadAhead(3);
    // Closes and reopens the files of the newest library, so the next round works after a
    // reopening. The list must not be empty here, which the caller checks.
    doc.SetFilesOpen(numbers.front(), false);
    doc.SetFilesOpen(numbers.front(), true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::SilenceReportedProblems();  // damaged resources would each say theirs
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; parts.size() < kMaxLibraries;) {
    // The first parts end at a separator, the third at the end of the input: A#LIBB#LIBC#LIBD
    // splits into A, B and C#LIBD. Empty input still gives one empty part.
    const std::size_t end = parts.size() + 1 == kMaxLibraries ? input.npos : input.find(kSeparator, at);
    parts.push_back(input.substr(at, end == input.npos ? input.npos : end - at));
    if (end == input.npos) break;
    at = end + kSeparator.size();
  }
  std::vector<int> fds;
  for (std::string_view part : parts) {
    const int fd = memfd_create("library", MFD_CLOEXEC);
    if (fd < 0) break;
    // write may take fewer bytes than asked, so it is repeated from where it stopped.
    for (std::size_t done = 0; done < part.size();) {
      const ssize_t n = write(fd, part.data() + done, part.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    fds.push_back(fd);
  }
  {
    // The scope makes the document and its components go away before the descriptors behind their
    // paths are closed.
    datalib::CPlayDoc doc;
    DocBus bus(doc);
    testkit::FakeSettings settings;
    // Library numbers start at 1, and each path names an in-memory file through /proc, so no file
    // on disk is needed.
    for (std::size_t i = 0; i < fds.size(); ++i)
      settings.Set("Libs", std::to_string(i + 1), "/proc/self/fd/" + std::to_string(fds[i]));
    settings.Install(bus);
    doc.Init(&bus);
    testkit::FakeScreenHost host(16, 16);
    host.Init(&bus);
    CSpriteSubscriber sprites;
    sprites.Init(&bus);
    CDataTable table;
    table.Init(&bus);
    CAnimationEngine anim;
    anim.Init(&bus);
    CButtonManager buttons;
    buttons.Init(&bus);
    // Half the inputs are read at once, half in the background.
    const std::int32_t mode = (size & 1) ? 5 : 2;
    std::vector<std::int32_t> open;  // newest first
    for (std::size_t i = 0; i < fds.size(); ++i) {
      const auto number = static_cast<std::int32_t>(i + 1);
      // Inserting at the front keeps the newest library first, as Walk expects. Libraries that
      // fail to open are left out of the walk.
      if (doc.OpenLibrary(number, mode) == number) open.insert(open.begin(), number);
    }
    if (!open.empty()) {
      for (int i = 0; i < 4; ++i) doc.ReadAhead(1);
      Walk(doc, bus, open);
      // Reads on while blocks remain cached, but at most 8 times so that the loop ends whatever
      // the input does. The second walk then starts from that changed cache.
      for (int i = 0; i < 8 && doc.Cache().BlockCount() > 0; ++i) doc.ReadAhead(20);
      Walk(doc, bus, open);
    }
    Send(bus, MSG_ANIM_STOP, 0);
    Send(bus, MSG_ANIM_ADVANCE);
    // The components are shut down in the reverse order of their Init, and the document they draw
    // resources from goes last.
    buttons.DeInit();
    anim.DeInit();
    table.DeInit();
    sprites.DeInit();
    host.DeInit();
    doc.CloseAllLibraries();
    doc.DeInit();
  }
  for (int fd : fds) close(fd);
  return 0;
}
