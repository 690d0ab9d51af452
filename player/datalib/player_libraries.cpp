#include "player/datalib/player_libraries.h"

#include "platform/winpath.h"

namespace datalib {

namespace {
// The mode the start library opens with: read in the background.
constexpr std::int32_t kStartMode = 5;
}  // namespace

CPlayerLibraries::CPlayerLibraries() {
  // The drive map is the program's at the time of each open, set by the host.
  doc_.SetPathResolver([](const std::string& path) { return plat::CurrentDriveMap().Resolve(path); });
  requests_.SetAfterClose([this] { LibraryClosed(); });
}

bool CPlayerLibraries::Attach(CDispatcher* bus) { return doc_.Init(bus); }

void CPlayerLibraries::Detach() { doc_.DeInit(); }

bool CPlayerLibraries::OpenStartLibrary() { return doc_.OpenLibrary(0, kStartMode) != 0; }

void CPlayerLibraries::CloseAll() { doc_.CloseAllLibraries(); }

void CPlayerLibraries::ReadAhead(std::uint32_t ms_left) { doc_.ReadAhead(ms_left); }

void CPlayerLibraries::HandleRequest(MessageRecord* msg, MsgWord* result) {
  requests_.HandleMessage(msg, result);
}

}  // namespace datalib
