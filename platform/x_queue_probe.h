#pragma once
// The X library's own queue of a window's connection, asked without a call
// to the server: events it has read and not yet handed to SDL. Apart from
// the window code, which cannot see the X headers.

struct SDL_Window;

namespace plat {

struct XQueueProbe {
  void* library = nullptr;  // the loaded X library, held while the probe lives
  void* display = nullptr;
  void (*events_queued)() = nullptr;  // XEventsQueued, as found
};
// Empty (library null) under another video driver.
XQueueProbe XQueueProbeOf(SDL_Window* window);
void XQueueProbeRelease(XQueueProbe& probe);
// How many events the library holds read (without a call to the server);
// -1 when the probe has no X connection.
int XQueueProbeEvents(const XQueueProbe& probe);

}  // namespace plat
