#define KF_LAZY_DEFINING
#include "platform/lazy_sdl.h"

#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>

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

namespace {

int NameOne(dl_phdr_info* info, std::size_t /*size*/, void* names) {
  if (info->dlpi_name && info->dlpi_name[0])
    static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
  return 0;
}

// Pinned after the walk, not during it: the walk holds the loader's list
// lock, and a dlopen there waits for the loader's own lock, which another
// thread's dlopen may hold while it waits for the list.
void PinLoadedLibraries() {
  std::vector<std::string> names;
  dl_iterate_phdr(&NameOne, &names);
  for (const std::string& name : names) dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

int InitSubSystem(Uint32 flags) {
  if (flags & SDL_INIT_AUDIO) {
    for (const char* file : {"libpulse.so.0", "libasound.so.2", "libpipewire-0.3.so.0", "libsndio.so.7"})
      dlopen(file, RTLD_LAZY | RTLD_NODELETE);
  }
  const int status = Api().SDL_InitSubSystem(flags);
  PinLoadedLibraries();
  return status;
}

void QuitSubSystem(Uint32 flags) {
  PinLoadedLibraries();
  Api().SDL_QuitSubSystem(flags);
}

void DestroyRenderer(SDL_Renderer* renderer) {
  PinLoadedLibraries();
  Api().SDL_DestroyRenderer(renderer);
}

void DestroyWindow(SDL_Window* window) {
  PinLoadedLibraries();
  Api().SDL_DestroyWindow(window);
}

void CloseAudioDevice(SDL_AudioDeviceID device) {
  PinLoadedLibraries();
  Api().SDL_CloseAudioDevice(device);
}

}  // namespace plat::lazy_sdl
