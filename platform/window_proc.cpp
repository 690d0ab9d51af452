/*
 * Maps each window pointer to its procedure in one shared table, which registering edits and
 * sending looks up.
 */
#include "platform/window_proc.h"

#include <map>

namespace plat {

namespace {

std::map<Window*, WindowProcedure>& Procedures() {
  // Built on first use, so registering works even during static initialisation.
  static std::map<Window*, WindowProcedure> procedures;
  return procedures;
}

}  // namespace

void SetWindowProcedure(Window* window, WindowProcedure procedure) {
  if (!window) return;
  if (procedure)
    Procedures()[window] = procedure;
  else
    Procedures().erase(window);
}

std::intptr_t SendWindowMessage(Window* window, std::uint32_t message, std::uintptr_t w_param,
                                std::intptr_t l_param) {
  // Unlike operator[], find adds no null entry for an unregistered window.
  const auto it = Procedures().find(window);
  if (it == Procedures().end()) return 0;
  return it->second(message, w_param, l_param);
}

}  // namespace plat
