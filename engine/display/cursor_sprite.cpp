#include "engine/display/cursor_sprite.h"

#include <array>
#include <cstring>

#include "engine/display/cursor.h"
#include "engine/display/events.h"
#include "engine/display/mouse.h"
#include "engine/display/pipeline_hooks.h"
#include "engine/display/rectlist.h"
#include "engine/display/sprite.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/mempool.h"
#include "engine/runtime/natives.h"

namespace {

struct SpriteState {
  // the frame's sprite
  Kept<Pict> picture;
  std::array<std::uint8_t, 256> table{};
  int count = 256;
  std::uint32_t stamp = 0;
  // the sprite shown last
  Kept<Pict> shownPicture;
  std::uint32_t shownStamp = 0;
  bool spriteShown = false;
  int mode = kSpriteNoCursor;
  bool drawnIntoFrame = false;
  bool moving = false;
  ShortRect cursorRect{0, 0, 639, 479};
};

// Kept to the end, as the cursor is (its pictures live in the memory pool).
SpriteState& State() {
  static SpriteState* s = new SpriteState;
  return *s;
}

void ChangeMode(int mode) {
  SpriteState& s = State();
  if (mode == s.mode) return;
  const int old = s.mode;
  s.mode = mode;
  if (old == kSpritePointerHeld) Mouse_SetEnginePosition(kPointerCentre);
  switch (mode) {
    case kSpriteNoCursor:
      VgaWin_SetMouseTracked(false);
      VgaWin_ReleasePointer();
      break;
    case kSpriteFollowsMouse:
      VgaWin_SetMouseTracked(true);
      VgaWin_ReleasePointer();
      VgaWin_PostMousePosition();
      break;
    default:
      VgaWin_SetMouseTracked(false);
      VgaWin_HoldPointer();
      break;
  }
}

void TakeDown() {
  SpriteState& s = State();
  SoftwareCursor& c = SoftwareCursor::instance();
  if (s.drawnIntoFrame) c.endRedraw();
  s.drawnIntoFrame = false;
  // the window's pixels go with the display: nothing to restore
  c.forget();
  s.spriteShown = false;
  s.shownPicture.release();
}

}  // namespace

void Sprite_SetFrameSprite(Pict* picture, const std::uint8_t* table, int count) {
  SpriteState& s = State();
  s.picture = picture;
  for (int i = 0; i < 256; ++i) s.table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  if (table) std::memcpy(s.table.data(), table, s.table.size());
  s.count = count;
  ++s.stamp;
}

void Sprite_DrawCursor(Pict* frame, RectList* dirty, int frameDrawn) {
  SpriteState& s = State();
  SoftwareCursor& c = SoftwareCursor::instance();
  if (!frame) {
    TakeDown();
    return;
  }
  if (frameDrawn) {
    const bool attached = static_cast<bool>(s.picture);
    // An object attached to the mouse keeps the mouse coming, whether it
    // shows as the cursor's picture or not (an actor steered by the mouse
    // holds the pointer and has no picture of its own there).
    const ScreenInput* screen = Events_currentScreen();
    const bool target = attached || (screen && screen->mouseTarget);
    ChangeMode(!dirty || !target ? kSpriteNoCursor
                                 : (Mouse_pointer().held ? kSpritePointerHeld : kSpriteFollowsMouse));
    if (attached && (!s.spriteShown || s.shownPicture.get() != s.picture.get() || s.shownStamp != s.stamp)) {
      const bool first = !s.spriteShown;
      c.setImage(s.picture.get(), s.table.data(), s.count, first);
      if (first) c.unsuppress();
      s.shownPicture = s.picture;
      s.shownStamp = s.stamp;
      s.spriteShown = true;
    } else if (!attached && s.spriteShown) {
      // Its picture belongs to no object now: it stays down, pointer moves
      // and all, until a sprite comes again (drawn over the window outside
      // the frames, it would be painted over and put back stale pixels).
      c.suppress();
      s.shownPicture.release();
      s.spriteShown = false;
    }
  }
  if (!dirty || !s.spriteShown || s.drawnIntoFrame) return;
  const PictRect b = c.bounds();
  const ShortRect r = ShortRect::fromEdges(b.left, b.top, b.right, b.bottom);
  if (r.isEmpty() || dirty->coveredBounds(r).isEmpty()) return;
  PictRect into = b;
  if (!c.redrawIn(&into, *frame)) return;
  s.drawnIntoFrame = true;
  dirty->add(ShortRect::fromEdges(into.left, into.top, into.right, into.bottom));
}

void Sprite_RestoreUnderCursor(Pict* frame) {
  SpriteState& s = State();
  if (s.drawnIntoFrame) {
    if (frame)
      SoftwareCursor::instance().restoreInto(*frame);
    else
      SoftwareCursor::instance().endRedraw();
    s.drawnIntoFrame = false;
  }
  if (!frame) return;
  VgaWin_CountFrame();
  VgaWin_UpdateCursor();
}

void Sprite_SetCursorRect(const ShortRect& rect) { State().cursorRect = rect; }
const ShortRect& Sprite_CursorRect() { return State().cursorRect; }

void Sprite_MoveCursor(PictPoint point) {
  SpriteState& s = State();
  if (s.moving) return;
  s.moving = true;
  const plat::ScreenPoint size = VgaWin_DisplaySize();
  if (size.x != 640 || size.y != 480) {
    point.x = static_cast<std::int32_t>(std::int64_t{point.x} * (size.x - 1) / 639);
    point.y = static_cast<std::int32_t>(std::int64_t{point.y} * (size.y - 1) / 479);
  }
  SoftwareCursor::instance().moveTo(point);
  s.moving = false;
}

void Sprite_InvalidateImage() { State().shownStamp = 0; }

void Sprite_HideForWait() {
  if (State().spriteShown) SoftwareCursor::instance().suppress();
}
void Sprite_ShowAfterWait() {
  if (State().spriteShown) SoftwareCursor::instance().unsuppress();
}

void Sprite_RemapSaved(const std::uint8_t* table) { SoftwareCursor::instance().remapSaved(table); }

int Sprite_CursorMode() { return State().mode; }
bool Sprite_CursorDrawnIntoFrame() { return State().drawnIntoFrame; }

void Sprite_ScanRoots() {
  SpriteState& s = State();
  MemPool::markWord(s.picture.get());
  MemPool::markWord(s.shownPicture.get());
  SoftwareCursor::instance().markRoots();
}

void Cursor_registerHooks() {
  DisplayCursorHooks& d = Display_cursorHooks();
  d.drawCursor = &Sprite_DrawCursor;
  d.restoreUnderCursor = &Sprite_RestoreUnderCursor;
  d.setScreenRect = &Sprite_SetCursorRect;
  d.remapSaved = &Sprite_RemapSaved;
  // the layer reports engine points, y counted upward
  Mouse_hooks().moveSoftwareCursor = [](ShortPoint p) { Sprite_MoveCursor({p.x, 479 - std::int32_t{p.y}}); };
  VgaWin_hooks().softwareWaitCursor = [](bool show) {
    if (show)
      Sprite_HideForWait();
    else
      Sprite_ShowAfterWait();
  };
  RootScanners_add("software cursor", &Sprite_ScanRoots);
  // sprite frobs feed the cursor and weigh their fraps
  Sprite_registerHooks();
}

void Sprite_resetForTesting() {
  SoftwareCursor::instance().resetForTesting();
  State() = SpriteState{};
}
