// libSDL2-2.0.so.0, opened on first use (platform/lazy_library.h): the functions
// we call, and each name made a call through the table.
#pragma once

#include <SDL.h>

// SDL_syswm.h brings the X headers, whose names clash with the window
// code; its one function is declared here (a source that needs the rest
// includes SDL_syswm.h before this header).
struct SDL_SysWMinfo;
// C linkage and these exact types match SDL's own declaration, so a source that did include
// SDL_syswm.h first just sees the function declared twice. It has to stand above the macros: once
// SDL_GetWindowWMInfo is one, a declaration of that name turns into a call expression and no
// longer compiles, which is also why SDL_syswm.h cannot come after this header.
extern "C" SDL_bool SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info);

#include "platform/lazy_library.h"

// Each name here needs a matching macro further down. A name listed without one is still called
// directly and needs SDL at link time; a macro without an entry here names a table member that
// does not exist. The functions with wrappers are listed too, since the wrappers reach SDL through
// the same table.
#define KF_SDL2_FUNCTIONS(X)            \
  X(SDL_AddTimer)                       \
  X(SDL_CaptureMouse)                   \
  X(SDL_ClearQueuedAudio)               \
  X(SDL_CloseAudioDevice)               \
  X(SDL_CreateCursor)                   \
  X(SDL_CreateRGBSurfaceWithFormatFrom) \
  X(SDL_CreateRenderer)                 \
  X(SDL_CreateSystemCursor)             \
  X(SDL_CreateTexture)                  \
  X(SDL_CreateWindow)                   \
  X(SDL_DestroyRenderer)                \
  X(SDL_DestroyTexture)                 \
  X(SDL_DestroyWindow)                  \
  X(SDL_FreeCursor)                     \
  X(SDL_FreeSurface)                    \
  X(SDL_GetClipboardText)               \
  X(SDL_GetCurrentVideoDriver)          \
  X(SDL_GetDesktopDisplayMode)          \
  X(SDL_GetDisplayBounds)               \
  X(SDL_GetDisplayMode)                 \
  X(SDL_GetDisplayUsableBounds)         \
  X(SDL_GetError)                       \
  X(SDL_GetHint)                        \
  X(SDL_GetKeyboardState)               \
  X(SDL_GetModState)                    \
  X(SDL_GetMouseFocus)                  \
  X(SDL_GetMouseState)                  \
  X(SDL_GetNumDisplayModes)             \
  X(SDL_GetQueuedAudioSize)             \
  X(SDL_GetRendererInfo)                \
  X(SDL_GetRendererOutputSize)          \
  X(SDL_GetWindowDisplayIndex)          \
  X(SDL_GetWindowSize)                  \
  X(SDL_GetWindowWMInfo)                \
  X(SDL_HasClipboardText)               \
  X(SDL_HasEvents)                      \
  X(SDL_HideWindow)                     \
  X(SDL_InitSubSystem)                  \
  X(SDL_LockTexture)                    \
  X(SDL_MinimizeWindow)                 \
  X(SDL_OpenAudioDevice)                \
  X(SDL_PauseAudioDevice)               \
  X(SDL_PeepEvents)                     \
  X(SDL_PixelFormatEnumToMasks)         \
  X(SDL_PollEvent)                      \
  X(SDL_PumpEvents)                     \
  X(SDL_PushEvent)                      \
  X(SDL_LockAudioDevice)                \
  X(SDL_QueueAudio)                     \
  X(SDL_UnlockAudioDevice)              \
  X(SDL_QuitSubSystem)                  \
  X(SDL_RaiseWindow)                    \
  X(SDL_RegisterEvents)                 \
  X(SDL_RemoveTimer)                    \
  X(SDL_RenderClear)                    \
  X(SDL_RenderCopy)                     \
  X(SDL_RenderPresent)                  \
  X(SDL_RenderSetLogicalSize)           \
  X(SDL_RestoreWindow)                  \
  X(SDL_SetClipboardText)               \
  X(SDL_SetCursor)                      \
  X(SDL_SetHint)                        \
  X(SDL_SetRenderDrawColor)             \
  X(SDL_SetWindowFullscreen)            \
  X(SDL_SetWindowIcon)                  \
  X(SDL_SetWindowKeyboardGrab)          \
  X(SDL_SetWindowPosition)              \
  X(SDL_SetWindowSize)                  \
  X(SDL_SetWindowTitle)                 \
  X(SDL_ShowCursor)                     \
  X(SDL_ShowMessageBox)                 \
  X(SDL_ShowWindow)                     \
  X(SDL_StartTextInput)                 \
  X(SDL_UnlockTexture)                  \
  X(SDL_WaitEventTimeout)               \
  X(SDL_WarpMouseInWindow)              \
  X(SDL_WasInit)                        \
  X(SDL_free)

// Expanded before the macros below exist, so the list still yields the plain SDL names.
KF_LAZY_LIBRARY_DECLARE(plat::lazy_sdl, KF_SDL2_FUNCTIONS)

namespace plat::lazy_sdl {
// Asks whether the library is available before touching the table, so it can answer even when SDL
// could not be opened. In that case the text lives in a string of the calling thread and is
// overwritten by that thread's next such call: copy it to keep it.
const char* LastError();
// SDL opens its own drivers (ALSA, PulseAudio, X11, GL...) and closes them
// when a subsystem, window or device goes: these calls first keep every
// library then loaded for the life of the process, as when they were linked
// in, so what such a library allocated never lies in memory that is gone.
void QuitSubSystem(Uint32 flags);
// Its sound drivers' libraries are opened to stay before the sound starts:
// SDL tries them in turn and closes those that fail.
int InitSubSystem(Uint32 flags);
// Pins by listing the names of the loaded libraries, then reopening each with RTLD_NOLOAD and
// RTLD_NODELETE: nothing new is loaded, and what is there stays. This has to come before SDL's
// call, which may already unload a driver.
void DestroyRenderer(SDL_Renderer* renderer);
// The list is taken afresh on each call, so libraries loaded since the last pinning are covered as
// well.
void DestroyWindow(SDL_Window* window);
// Opening a device can bring in further libraries after InitSubSystem has done its pinning, such
// as ALSA plug-ins; this call catches them before the device goes.
void CloseAudioDevice(SDL_AudioDeviceID device);
}  // namespace plat::lazy_sdl

// The source defining the table sees the names as they are.
#ifndef KF_LAZY_DEFINING
#define SDL_AddTimer (::plat::lazy_sdl::Api().SDL_AddTimer)
// The name inside the replacement is not expanded again, so SDL_CaptureMouse(SDL_TRUE) becomes
// (::plat::lazy_sdl::Api().SDL_CaptureMouse)(SDL_TRUE) and stops there.
#define SDL_CaptureMouse (::plat::lazy_sdl::Api().SDL_CaptureMouse)
#define SDL_ClearQueuedAudio (::plat::lazy_sdl::Api().SDL_ClearQueuedAudio)
// Goes to the wrapper, not the table: a direct table call would close the device without pinning
// first.
#define SDL_CloseAudioDevice ::plat::lazy_sdl::CloseAudioDevice
#define SDL_CreateCursor (::plat::lazy_sdl::Api().SDL_CreateCursor)
#define SDL_CreateRGBSurfaceWithFormatFrom (::plat::lazy_sdl::Api().SDL_CreateRGBSurfaceWithFormatFrom)
#define SDL_CreateRenderer (::plat::lazy_sdl::Api().SDL_CreateRenderer)
#define SDL_CreateSystemCursor (::plat::lazy_sdl::Api().SDL_CreateSystemCursor)
#define SDL_CreateTexture (::plat::lazy_sdl::Api().SDL_CreateTexture)
// Creating needs no wrapper, as what it loads is pinned when DestroyWindow starts. The
// preprocessor matches whole names only: SDL_CreateWindowFrom, which is not listed, would remain a
// direct call.
#define SDL_CreateWindow (::plat::lazy_sdl::Api().SDL_CreateWindow)
#define SDL_DestroyRenderer ::plat::lazy_sdl::DestroyRenderer
// Straight through the table, unlike the renderer's and window's destruction: it does not pin.
#define SDL_DestroyTexture (::plat::lazy_sdl::Api().SDL_DestroyTexture)
#define SDL_DestroyWindow ::plat::lazy_sdl::DestroyWindow
#define SDL_FreeCursor (::plat::lazy_sdl::Api().SDL_FreeCursor)
#define SDL_FreeSurface (::plat::lazy_sdl::Api().SDL_FreeSurface)
// The returned text is SDL's allocation and goes back through SDL_free, which is in the table for
// such memory.
#define SDL_GetClipboardText (::plat::lazy_sdl::Api().SDL_GetClipboardText)
#define SDL_GetCurrentVideoDriver (::plat::lazy_sdl::Api().SDL_GetCurrentVideoDriver)
#define SDL_GetDesktopDisplayMode (::plat::lazy_sdl::Api().SDL_GetDesktopDisplayMode)
#define SDL_GetDisplayBounds (::plat::lazy_sdl::Api().SDL_GetDisplayBounds)
#define SDL_GetDisplayMode (::plat::lazy_sdl::Api().SDL_GetDisplayMode)
#define SDL_GetDisplayUsableBounds (::plat::lazy_sdl::Api().SDL_GetDisplayUsableBounds)
#define SDL_GetHint (::plat::lazy_sdl::Api().SDL_GetHint)
#define SDL_GetKeyboardState (::plat::lazy_sdl::Api().SDL_GetKeyboardState)
#define SDL_GetModState (::plat::lazy_sdl::Api().SDL_GetModState)
#define SDL_GetMouseFocus (::plat::lazy_sdl::Api().SDL_GetMouseFocus)
#define SDL_GetMouseState (::plat::lazy_sdl::Api().SDL_GetMouseState)
#define SDL_GetNumDisplayModes (::plat::lazy_sdl::Api().SDL_GetNumDisplayModes)
#define SDL_GetQueuedAudioSize (::plat::lazy_sdl::Api().SDL_GetQueuedAudioSize)
#define SDL_GetRendererInfo (::plat::lazy_sdl::Api().SDL_GetRendererInfo)
#define SDL_GetRendererOutputSize (::plat::lazy_sdl::Api().SDL_GetRendererOutputSize)
#define SDL_GetWindowDisplayIndex (::plat::lazy_sdl::Api().SDL_GetWindowDisplayIndex)
#define SDL_GetWindowSize (::plat::lazy_sdl::Api().SDL_GetWindowSize)
#define SDL_GetWindowWMInfo (::plat::lazy_sdl::Api().SDL_GetWindowWMInfo)
#define SDL_HasClipboardText (::plat::lazy_sdl::Api().SDL_HasClipboardText)
#define SDL_HasEvents (::plat::lazy_sdl::Api().SDL_HasEvents)
#define SDL_HideWindow (::plat::lazy_sdl::Api().SDL_HideWindow)
// With SDL_INIT_VIDEO | SDL_INIT_AUDIO the wrapper first tries to open the four sound libraries,
// and one that is absent is simply passed over; with SDL_INIT_VIDEO alone it skips them. Either
// way it pins after SDL's call, even a failed one, and returns SDL's status unchanged.
#define SDL_InitSubSystem ::plat::lazy_sdl::InitSubSystem
#define SDL_LockTexture (::plat::lazy_sdl::Api().SDL_LockTexture)
#define SDL_MinimizeWindow (::plat::lazy_sdl::Api().SDL_MinimizeWindow)
#define SDL_OpenAudioDevice (::plat::lazy_sdl::Api().SDL_OpenAudioDevice)
#define SDL_PauseAudioDevice (::plat::lazy_sdl::Api().SDL_PauseAudioDevice)
// SDL's own header macros are redirected too, because they expand where they are used:
// SDL_QuitRequested() calls SDL_PumpEvents and SDL_PeepEvents, and both then go through the table.
#define SDL_PeepEvents (::plat::lazy_sdl::Api().SDL_PeepEvents)
#define SDL_PixelFormatEnumToMasks (::plat::lazy_sdl::Api().SDL_PixelFormatEnumToMasks)
#define SDL_PollEvent (::plat::lazy_sdl::Api().SDL_PollEvent)
#define SDL_PumpEvents (::plat::lazy_sdl::Api().SDL_PumpEvents)
#define SDL_PushEvent (::plat::lazy_sdl::Api().SDL_PushEvent)
#define SDL_LockAudioDevice (::plat::lazy_sdl::Api().SDL_LockAudioDevice)
#define SDL_QueueAudio (::plat::lazy_sdl::Api().SDL_QueueAudio)
#define SDL_UnlockAudioDevice (::plat::lazy_sdl::Api().SDL_UnlockAudioDevice)
// SDL_Quit has no entry, so shutting down goes through this wrapper; calling SDL_Quit directly
// would skip the pinning and need SDL at link time.
#define SDL_QuitSubSystem ::plat::lazy_sdl::QuitSubSystem
#define SDL_RaiseWindow (::plat::lazy_sdl::Api().SDL_RaiseWindow)
#define SDL_RegisterEvents (::plat::lazy_sdl::Api().SDL_RegisterEvents)
#define SDL_RemoveTimer (::plat::lazy_sdl::Api().SDL_RemoveTimer)
#define SDL_RenderClear (::plat::lazy_sdl::Api().SDL_RenderClear)
#define SDL_RenderCopy (::plat::lazy_sdl::Api().SDL_RenderCopy)
#define SDL_RenderPresent (::plat::lazy_sdl::Api().SDL_RenderPresent)
#define SDL_RenderSetLogicalSize (::plat::lazy_sdl::Api().SDL_RenderSetLogicalSize)
#define SDL_RestoreWindow (::plat::lazy_sdl::Api().SDL_RestoreWindow)
#define SDL_SetClipboardText (::plat::lazy_sdl::Api().SDL_SetClipboardText)
#define SDL_SetCursor (::plat::lazy_sdl::Api().SDL_SetCursor)
// Usable before SDL_InitSubSystem, which matters for hints that SDL reads while a subsystem
// starts.
#define SDL_SetHint (::plat::lazy_sdl::Api().SDL_SetHint)
#define SDL_SetRenderDrawColor (::plat::lazy_sdl::Api().SDL_SetRenderDrawColor)
#define SDL_SetWindowFullscreen (::plat::lazy_sdl::Api().SDL_SetWindowFullscreen)
#define SDL_SetWindowIcon (::plat::lazy_sdl::Api().SDL_SetWindowIcon)
#define SDL_SetWindowKeyboardGrab (::plat::lazy_sdl::Api().SDL_SetWindowKeyboardGrab)
#define SDL_SetWindowPosition (::plat::lazy_sdl::Api().SDL_SetWindowPosition)
#define SDL_SetWindowSize (::plat::lazy_sdl::Api().SDL_SetWindowSize)
#define SDL_SetWindowTitle (::plat::lazy_sdl::Api().SDL_SetWindowTitle)
#define SDL_ShowCursor (::plat::lazy_sdl::Api().SDL_ShowCursor)
#define SDL_ShowMessageBox (::plat::lazy_sdl::Api().SDL_ShowMessageBox)
#define SDL_ShowWindow (::plat::lazy_sdl::Api().SDL_ShowWindow)
#define SDL_StartTextInput (::plat::lazy_sdl::Api().SDL_StartTextInput)
#define SDL_UnlockTexture (::plat::lazy_sdl::Api().SDL_UnlockTexture)
#define SDL_WaitEventTimeout (::plat::lazy_sdl::Api().SDL_WaitEventTimeout)
#define SDL_WarpMouseInWindow (::plat::lazy_sdl::Api().SDL_WarpMouseInWindow)
#define SDL_WasInit (::plat::lazy_sdl::Api().SDL_WasInit)
// Memory that SDL allocated must be released here and not with the program's free, since SDL may
// use another allocator.
#define SDL_free (::plat::lazy_sdl::Api().SDL_free)
// SDL's reason for a failure; the reason SDL could not be loaded when it
// was not.
#define SDL_GetError() (::plat::lazy_sdl::LastError())
#endif
