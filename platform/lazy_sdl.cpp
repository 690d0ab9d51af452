#define KF_LAZY_DEFINING
#include "platform/lazy_sdl.h"

KF_LAZY_LIBRARY_DEFINE(plat::lazy_sdl, KF_SDL2_FUNCTIONS, "sdl", "libSDL2-2.0.so.0",
                       "the window, sound output and message boxes")

namespace plat::lazy_sdl {

const char* LastError() {
  std::string error;
  if (Library().Available(&error)) return g_table.SDL_GetError();
  thread_local std::string text;
  text = error;
  return text.c_str();
}

}  // namespace plat::lazy_sdl
