// The X server showing a window (its direct-rendering extensions, its
// connection's socket), asked apart from the window code: the X headers
// define names (CursorShape, None, Status) that clash with it.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include "platform/lazy_sdl.h"
#include "platform/x_queue_probe.h"

namespace plat {

// Declared in platform/sdl_window.h, which cannot be included beside the X
// headers.
bool XDirectRendering(SDL_Window* window);
int XConnectionFd(SDL_Window* window);

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// The X display showing `window`; null under another video driver.
Display* DisplayOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return nullptr;
  return info.info.x11.display;
}

}  // namespace
#endif

int XConnectionFd(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = DisplayOf(window);
  return display ? ConnectionNumber(display) : -1;
#else
  (void)window;
  return -1;
#endif
}

bool XDirectRendering(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = DisplayOf(window);
  if (!display) return true;
  // SDL has loaded the X library privately; the loaded copy is asked.
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x11) return true;
  using QueryExtension = int (*)(Display*, const char*, int*, int*, int*);
  const auto query = reinterpret_cast<QueryExtension>(dlsym(x11, "XQueryExtension"));
  bool direct = true;
  if (query) {
    int opcode = 0, event = 0, error = 0;
    direct = query(display, "DRI3", &opcode, &event, &error) != 0 ||
             query(display, "DRI2", &opcode, &event, &error) != 0;
  }
  dlclose(x11);
  return direct;
#else
  (void)window;
  return true;
#endif
}

XQueueProbe XQueueProbeOf(SDL_Window* window) {
  XQueueProbe probe;
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display = DisplayOf(window);
  if (!display) return probe;
  // held while the probe lives: SDL may unload its copy when video stops
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x11) return probe;
  auto* queued = reinterpret_cast<int (*)(Display*, int)>(dlsym(x11, "XEventsQueued"));
  if (!queued) {
    dlclose(x11);
    return probe;
  }
  probe.library = x11;
  probe.display = display;
  probe.events_queued = reinterpret_cast<void (*)()>(queued);
#else
  (void)window;
#endif
  return probe;
}

void XQueueProbeRelease(XQueueProbe& probe) {
  if (probe.library) dlclose(probe.library);
  probe = XQueueProbe{};
}

int XQueueProbeEvents(const XQueueProbe& probe) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!probe.display || !probe.events_queued) return -1;
  // Only the library's queue is asked: XFlush would read the socket as well
  // (with the X library over XCB it asks for the events that came), and
  // SDL sends what it asks of the server itself.
  auto* display = static_cast<Display*>(probe.display);
  return reinterpret_cast<int (*)(Display*, int)>(probe.events_queued)(display, QueuedAlready);
#else
  (void)probe;
  return -1;
#endif
}

}  // namespace plat
