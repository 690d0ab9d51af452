// Playing a movie straight onto the screen, and the capture it may leave.
#include "engine/media/screen_play.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/display/bitmap_value.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/frame.h"
#include "engine/display/render.h"
#include "engine/display/screen.h"
#include "engine/display/vgawin.h"
#include "engine/display/vgawin_desktop.h"
#include "engine/foundation/callproc.h"
#include "engine/foundation/errors.h"
#include "engine/media/movie.h"
#include "engine/media/waveout.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"
#include "platform/window.h"

CapturedBitmap::CapturedBitmap(Pict* picture, Frap* frap)
    : Bitmap(PictPoint{picture->width(), picture->height()}), pict_(picture), frap_(frap) {}

void CapturedBitmap::destroy(int flags) {
  pict_ = nullptr;
  frap_ = nullptr;
  Bitmap::destroy(flags);
}

const TypeRecord* CapturedBitmap::typeRecord() { return Types_capturedBitmap(); }

void CapturedBitmap::picture(RefPtr<Pict>& out) { out = pict_; }

void CapturedBitmap::frap(RefPtr<Frap>& out) { out = frap_; }

const TypeRecord* Types_capturedBitmap() { return EngineType<"CapturedBitmap">(); }

// ---- the movie's side ---------------------------------------------------------------

void Movie::startAtOnce() {
  markToStart();
  begin();
}

void Movie::resetAfterScreenPlay() {
  releaseSlots();
  passes_ = 1;
  restart(true);
}

std::int64_t Movie::usUntilDue() const { return std::max<std::int64_t>(0, dueUs_ - nowUs()); }

namespace {

constexpr std::uint32_t kWmQuit = 0x0012;
// The longest wait between two passes of the loop (ms).
constexpr int kLongestWait = 50;

bool IsClose(const plat::WinMessage& m) { return m.message == plat::WM_CLOSE || m.message == kWmQuit; }
bool IsInput(const plat::WinMessage& m) {
  return (m.message >= plat::WM_KEYDOWN && m.message <= plat::WM_KEYLAST) ||
         (m.message >= plat::WM_MOUSEMOVE && m.message <= plat::WM_MOUSELAST);
}

// The window's messages while the loop runs: input and a close request stay
// in the queue, in their order, for after the loop (a key press keeps its
// text); the rest before a close request (activation among them) are taken
// out and handled at once. False once a close request waits.
bool HandleWindowMessages(plat::Window* window) {
  bool closing = false;
  const std::vector<plat::WinMessage> taken = window->TakeMessages([&closing](const plat::WinMessage& m) {
    closing = closing || IsClose(m);
    return !closing && !IsInput(m);
  });
  for (const plat::WinMessage& m : taken) VgaWin_WindowProc(m.message, m.w_param, m.l_param);
  return !closing;
}

// Copies one rectangle of the screen picture to the window, the cursor
// drawn over it.
void Show(const ShortRect& area) {
  RectList one;
  one.add(area);
  Display_Flush(one, 1);
}

// A changed rectangle of the movie (rows counted from its bottom) on the
// screen.
ShortRect OnScreen(const ShortRect& r, const ShortRect& area) {
  const int h = area.bottom - area.top + 1;
  return ShortRect::fromEdges(std::int64_t{area.left} + r.left, std::int64_t{area.top} + (h - 1 - r.bottom),
                              std::int64_t{area.left} + r.right, std::int64_t{area.top} + (h - 1 - r.top));
}

void ScreenLoop(Movie* movie, MovieBitmap* bitmap, const ShortRect& area, int base) {
  bitmap->setScreenState();
  BitCan* screen = Display_screenCanvas();
  if (!movie->playing() || !movie->deferred() || !screen || Display_PaletteReduced() || !VgaWin_Active()) {
    if (RectList* rects = bitmap->changedRects()) rects->clear();
    WaveOut_Resume();
    movie->advance(true, PictPoint{0, 0}, 0, false);
    return;
  }
  RefPtr<MovieBitmap> hold(bitmap);
  plat::Window* window = VgaWin_Window();
  const bool captured = window && !VgaWin_Captured();
  if (captured) window->SetCapture(true);
  const std::int32_t startIndex = movie->frameIndex();
  std::int32_t seen = 0;
  for (bool first = true; bitmap->movie() == movie; first = false) {
    if (first || bitmap->version() != seen) {
      const std::int32_t passIndex = movie->frameIndex();
      bitmap->setOverride(screen);
      movie->advance(true, PictPoint{area.left, area.top}, base, true);
      bitmap->setOverride(nullptr);
      if (passIndex >= startIndex) {
        if (RectList* rects = bitmap->changedRects()) {
          for (const ShortRect& r : *rects) Show(OnScreen(r, area));
          rects->clear();
        } else {
          Show(area);
        }
      }
      WaveOut_Resume();
      seen = bitmap->version();
    }
    // a movie that stopped without letting go of its bitmap (a frame that
    // could not be decoded) has nothing more to show
    if (bitmap->movie() != movie || !movie->playing()) break;
    movie->advance(false, PictPoint{0, 0}, 0, false);
    VgaWin_RestartWaitTimer();
    Callproc_runAll();
    window = VgaWin_Window();
    if (window && !HandleWindowMessages(window)) break;
    if (!VgaWin_Active()) break;
    if (window && bitmap->movie() == movie && bitmap->version() == seen) {
      // nothing fell due: wait for the next frame or a new message (input
      // that waits for the loop's end does not end the wait)
      const std::int64_t ms = (movie->usUntilDue() + 999) / 1000;
      window->WaitNewMessage(static_cast<int>(std::clamp<std::int64_t>(ms, 1, kLongestWait)));
    }
  }
  window = VgaWin_Window();
  if (captured && window && !VgaWin_Captured()) window->SetCapture(false);
}

// The movie's area on the screen, or the refusal.
const char* Place(Movie* movie, Point centre, ShortRect* area, int* base) {
  MovieBitmap* bitmap = movie->bitmap();
  if (!Display_screenCanvas() || !dynamic_cast<Screen*>(Display_currentDisplay()))
    return "Can't play movie until display has been initialized.";
  if (!bitmap || bitmap->isTransparent()) return "Cannot use a transparent movie.";
  RefPtr<Frap> frap;
  bitmap->frap(frap);
  // a movie without colours of its own shows its indexes as they are
  if (frap && frap->mode != Frap::kFull && frap->mode != Frap::kWholeScreen)
    return "Movie doesn't use an already on-screen full palette.";
  *base = frap ? frap->base : 0;
  const Rect& b = bitmap->bounds();
  const PictPoint size{b.right - b.left + 1, b.bottom - b.top + 1};
  if (size.x <= 0 || size.y <= 0 || size.x % 4 != 0 || size.y % 2 != 0)
    return "Movie isn't a multiple of 4 pixels wide and 2 pixels tall.";
  const ShortRect& s = Display_screenRect();
  const std::int64_t left = std::int64_t{centre.x} - size.x / 2;
  const std::int64_t top = (std::int64_t{s.bottom} + 1 - centre.y) - size.y / 2;
  const std::int64_t right = left + size.x - 1;
  const std::int64_t bottom = top + size.y - 1;
  if (left < s.left || top < s.top || right > s.right || bottom > s.bottom)
    return "Movie can't be clipped by edges of screen.";
  *area = ShortRect::fromEdges(left, top, right, bottom);
  return nullptr;
}

// Every s-th pixel of every s-th row of the area, less the colour base.
RefPtr<Bitmap> Capture(MovieBitmap* bitmap, const ShortRect& area, int base, std::int32_t s) {
  const std::int32_t w = (area.right - area.left + 1) / s;
  const std::int32_t h = (area.bottom - area.top + 1) / s;
  BitCan* screen = Display_screenCanvas();
  Pict* from = screen ? screen->picture() : nullptr;
  if (w <= 0 || h <= 0 || !from || !from->hasBlock()) return nullptr;
  RefPtr<Pict> pict(new Pict(w, h));
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = from->row(area.top + y * s) + area.left;
    std::uint8_t* dst = pict->row(y);
    for (std::int32_t x = 0; x < w; ++x) dst[x] = static_cast<std::uint8_t>(src[x * s] - base);
  }
  RefPtr<Frap> frap;
  bitmap->frap(frap);
  return RefPtr<Bitmap>(new CapturedBitmap(pict.get(), frap.get()));
}

bool PointOperand(int k, Point* out) {
  auto* c = ValueStack_Operand<Coordinate2D>(k, Types_coordinate2D());
  if (!c) return false;
  // 24.8 to whole pixels
  *out = Point{c->component(0) >> 8, c->component(1) >> 8};
  return true;
}

template <int Mode>
std::uint8_t PlayOnScreen(ExecutionContext* context) {
  Point centre;
  if (!PointOperand(0, &centre)) return 0;
  Movie* movie = ValueStack_Operand<Movie>(1, Types_movie());
  if (!movie || !Movie_PlayOnScreen(movie, centre, Mode, 0, nullptr)) return 0;
  return context->returnNothingPop2();
}

std::uint8_t PlayOnScreenAndCapture(ExecutionContext*) {
  std::int32_t scale = 0;
  if (!ValueStack_IntegerOperand(0, &scale)) return 0;
  Point centre;
  if (!PointOperand(1, &centre)) return 0;
  Movie* movie = ValueStack_Operand<Movie>(2, Types_movie());
  if (!movie) return 0;
  if (scale < 1) {
    Engine_setCurrentMessage("Scale factor must be > 0.");
    return 0;
  }
  RefPtr<Bitmap> capture;
  if (!Movie_PlayOnScreen(movie, centre, 1, scale, &capture)) return 0;
  RefPtr<Thing> value(capture ? BitmapValue_New(capture.get()) : nullptr);
  return ValueStack_Drop2AndReplaceTop(value.get());
}

}  // namespace

namespace {

// A frame that cannot be decoded ends the play as the script's error.
std::string ReadError(Movie* movie) { return "Error reading from " + movie->fileName() + "."; }

bool Refuse(Movie* movie, const ShortRect& area, const std::string& message) {
  Display_InvalidateRect(area);
  movie->resetAfterScreenPlay();
  Engine_setCurrentMessage(message);
  return false;
}

}  // namespace

bool Movie_PlayOnScreen(Movie* movie, Point centre, int mode, std::int32_t scale, RefPtr<Bitmap>* capture) {
  if (movie->loaded()) {
    Engine_setCurrentMessage("Must appear before commands which cause movie loading.");
    return false;
  }
  RefPtr<Movie> hold(movie);
  movie->setScreenMode(mode);
  movie->load();
  movie->markDeferred();
  RefPtr<MovieBitmap> bitmap(movie->bitmap());
  ShortRect area;
  int base = 0;
  if (const char* refusal = Place(movie, centre, &area, &base)) {
    movie->resetAfterScreenPlay();
    Engine_setCurrentMessage(refusal);
    return false;
  }
  // frame 0 is next in the stream (an interleaved one cannot go back to it)
  if (mode == 2 && movie->source()->nextFrame(Display_screenCanvas()->picture(),
                                              PictPoint{area.left, area.top}, base, nullptr) != 0)
    return Refuse(movie, area, ReadError(movie));
  if (mode == 2) Show(area);
  movie->startAtOnce();
  ScreenLoop(movie, bitmap.get(), area, base);
  if (movie->decodeFailed()) return Refuse(movie, area, ReadError(movie));
  if (capture && scale >= 1) *capture = Capture(bitmap.get(), area, base, scale);
  Display_InvalidateRect(area);
  movie->resetAfterScreenPlay();
  return true;
}

void ScreenPlay_registerNatives() {
  Natives_add("Movie_playOnScreen", &PlayOnScreen<1>);
  Natives_add("Movie_playOnScreenShowingFirst", &PlayOnScreen<2>);
  Natives_add("Movie_playOnScreenAndCapture", &PlayOnScreenAndCapture);
}
