#include "common/damage_report.h"

#include "common/msgids.h"
#include "platform/trace.h"

std::string TypeText(std::uint32_t type) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<char>((type >> (8 * i)) & 0xFF);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')
      text[static_cast<std::size_t>(i)] = c;
  }
  return text;
}

bool DamageReports::Say(CDispatcher* bus, std::uint32_t type, std::uint32_t id, const std::string& why) {
  std::int32_t library = 0;
  if (bus) {
    MessageBuf<2> ask(MSG_RESOURCE_LIBRARY, IntWord(static_cast<std::int32_t>(id)),
                      IntWord(static_cast<std::int32_t>(type)));
    library = static_cast<std::int32_t>(bus->Send(&ask));
  }
  if (!said_.emplace(type, id, library, why).second) return false;
  const std::string what = TypeText(type);
  if (library != 0)
    plat::ReportProblem("%s: %s (in %s resource %u of library %d)", who_, why.c_str(), what.c_str(), id,
                        library);
  else
    plat::ReportProblem("%s: %s (in %s resource %u)", who_, why.c_str(), what.c_str(), id);
  return true;
}
