// Data libraries come from the product's disc: open one from any bytes and
// walk every resource the way the product's components would.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "common/msgids.h"
#include "player/datalib/play_doc.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_settings.h"

namespace {

void Walk(datalib::CPlayDoc& doc, std::int32_t number) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
  for (std::size_t round = 0; round < 2; ++round) {
    datalib::CDataLibrary* lib = doc.Library(number);
    if (!lib) return;
    // Sections may be added while resources load: walk a snapshot of keys.
    struct Key {
      std::uint32_t id, type;
      bool nested;
    };
    std::vector<Key> keys;
    for (const auto& s : lib->Sections())
      for (const auto& list : s->Lists())
        s->ForEachInList(list, [&](std::uint32_t idx) {
          if (keys.size() >= 4096) return;
          const std::uint32_t id = s->Entries()[idx].file.id;
          // The entry that answers is the one the first section holding the key has.
          bool nested = false;
          for (const auto& t : lib->Sections())
            if (LibraryEntry* e = t->FindEntry(id, list.type)) {
              nested = e->Kind() == datalib::kKindNested;
              break;
            }
          keys.push_back({id, list.type, nested});
        });
    for (const auto& [id, type, nested] : keys) {
      // The size is that of the first chunk; a nested archive answers with
      // the resource inside it, whose size the archive's entry does not give.
      const std::uint32_t size = doc.GetResourceSize(id, type);
      if (const auto* p = static_cast<const volatile std::uint8_t*>(doc.GetResource(id, type))) {
        if (size > 0 && !nested) (void)p[size - 1];
        got.emplace_back(id, type);
      }
      if (auto* stock =
              static_cast<CLibrarySection*>(const_cast<void*>(doc.GetResource(id, FourCC("STOC"))))) {
        if (LibraryEntry* e = stock->FindEntry(1, FourCC("WAVE"))) {
          std::unique_ptr<CResourceStream> st(stock->OpenStream(e));
          if (st && st->Lock(0, 64)) st->Unlock(0, 64);
        }
      }
      std::unique_ptr<CResourceStream> st(doc.OpenResourceStream(id, type));
      if (st) {
        const std::uint32_t total = st->Size();
        const std::uint32_t end = total < 8192 ? total : 8192;
        if (end > 0) {
          if (const auto* p = static_cast<const volatile std::uint8_t*>(st->Lock(0, end))) (void)p[end - 1];
          st->Unlock(0, end);
          if (st->Lock(end / 2, end / 2 + 1)) st->Unlock(end / 2, end / 2 + 1);
        }
        (void)st->HasNext();
      }
    }
    doc.ReadAhead(3);
    doc.SetFilesOpen(number, false);
    doc.SetFilesOpen(number, true);
    if (round == 0) {
      for (auto it = got.rbegin(); it != got.rend(); ++it) doc.ReleaseResource(it->first, it->second);
      got.clear();
    }
  }
  for (auto it = got.rbegin(); it != got.rend(); ++it) doc.ReleaseResource(it->first, it->second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("library", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  {
    testkit::FakeBus bus;
    testkit::FakeSettings settings;
    settings.Set("Libs", "1", "/proc/self/fd/" + std::to_string(fd));
    settings.Install(bus);
    datalib::CPlayDoc doc;
    doc.Init(&bus);
    // Half the inputs are read at once, half in the background.
    const std::int32_t mode = (size & 1) ? 5 : 2;
    if (doc.OpenLibrary(1, mode) == 1) {
      for (int i = 0; i < 4; ++i) doc.ReadAhead(1);
      Walk(doc, 1);
      for (int i = 0; i < 8 && doc.Cache().BlockCount() > 0; ++i) doc.ReadAhead(20);
      Walk(doc, 1);
    }
    doc.CloseAllLibraries();
    doc.DeInit();
  }
  close(fd);
  return 0;
}
