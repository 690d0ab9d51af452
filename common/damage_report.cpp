#include "common/damage_report.h"

#include "common/msgids.h"
#include "platform/trace.h"

namespace {

// Set while the library of a resource is asked on the bus. Whoever answers
// that question may run into damage of its own (a script bound to the
// question that no library holds); what it says then names no library
// instead of asking again, so that the question cannot call itself.
thread_local bool asking_library = false;

struct AskingScope {
  AskingScope() { asking_library = true; }
  ~AskingScope() { asking_library = false; }
  AskingScope(const AskingScope&) = delete;
  AskingScope& operator=(const AskingScope&) = delete;
};

}  // namespace

bool DamageReports::Say(CDispatcher* bus, std::uint32_t type, std::uint32_t id, const char* why) noexcept {
  char what[5] = {};
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<char>((type >> (8 * i)) & 0xFF);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
    what[i] = plain ? c : '?';
  }
  std::int32_t library = 0;
  try {
    if (bus && !asking_library) {
      const AskingScope scope;
      MessageBuf<2> ask(MSG_RESOURCE_LIBRARY, IntWord(static_cast<std::int32_t>(id)),
                        IntWord(static_cast<std::int32_t>(type)));
      library = static_cast<std::int32_t>(bus->Send(&ask));
    }
    if (!said_.emplace(type, id, library, why).second) return false;
  } catch (...) {
    return false;  // no room to remember it: nothing is said rather than said again and again
  }
  if (library != 0)
    plat::ReportProblem("%s: %s (in %s resource %u of library %d)", who_, why, what, id, library);
  else
    plat::ReportProblem("%s: %s (in %s resource %u)", who_, why, what, id);
  return true;
}
