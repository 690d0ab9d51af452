// Sending a message to a window: the window's own procedure answers it at
// once, on the caller's thread, instead of the message waiting in the queue.
// A program registers the procedure of each window it makes.
#pragma once

#include <cstdint>

namespace plat {

class Window;

using WindowProcedure = std::intptr_t (*)(std::uint32_t message, std::uintptr_t w_param,
                                          std::intptr_t l_param);

// Null takes the window's procedure away.
void SetWindowProcedure(Window* window, WindowProcedure procedure);
// The procedure's answer; 0 when the window has none.
std::intptr_t SendWindowMessage(Window* window, std::uint32_t message, std::uintptr_t w_param,
                                std::intptr_t l_param);

}  // namespace plat
