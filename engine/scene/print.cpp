/*
 * Carries out the script's print commands on one printer device context kept in a shared state. A
 * start opens the context, the cancel dialog and the document and sets the page mapping. The
 * picture, metafile and text commands then turn page points into printer pixels and draw on that
 * context, and the end command sends the page or aborts it. Outside a document the drawing
 * commands still check their main operands but draw nothing. Text runs through a string box layout
 * whose walker measures and draws each character with the printer's font. A second walker collects
 * the laid out characters as plain text.
 */
#include "engine/scene/print.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include <strings.h>

#include "engine/display/bitmap.h"
#include "engine/display/bitmap_value.h"
#include "engine/display/cancel_dialog.h"
#include "engine/display/clipboard.h"
#include "engine/display/frame.h"
#include "engine/display/frap.h"
#include "engine/display/palette.h"
#include "engine/foundation/charmap.h"
#include "engine/foundation/diag.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/messages.h"
#include "engine/foundation/settings.h"
#include "engine/foundation/widetext.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/scene/metafile.h"
#include "engine/scene/string.h"
#include "engine/scene/stringpoint.h"
#include "platform/msgbox.h"

namespace {

// Counted in bytes of the local code page, not in characters, because ToLocal applies it after
// measuring the converted text.
constexpr std::size_t kTitleMax = 80;
constexpr std::size_t kFaceMax = 31;
// Page units: 1/25.6 mm, so 32512 of them are 50 inches.
constexpr double kPageExtent = 32512;
constexpr int kDefaultPoints = 12;

// 16-bit text in the local code page (at most `limit` bytes, 0 for no limit).
std::string ToLocal(std::u16string_view text, std::size_t limit = 0) {
  std::vector<std::uint16_t> wide(text.begin(), text.end());
  wide.push_back(0);
  std::size_t n = LocalByteLength(wide.data(), wide.size());
  if (limit) n = std::min(n, limit);
  std::vector<char> local(n + 1, '\0');
  UnicodeToLocal(local.data(), wide.data(), local.size());
  // Built from a C string, so the result ends at the first zero byte and none of the buffer's
  // padding is counted in its length.
  return std::string(local.data());
}

// Local code page text as 16-bit characters.
std::u16string FromLocal(const char* local) {
  std::u16string text;
  if (!local) return text;
  // One unit per byte plus one for the terminator; the loop below stops at the first zero, so
  // unused units never reach the result.
  std::vector<std::uint16_t> wide(std::strlen(local) + 1, 0);
  LocalToUnicode(wide.data(), local, wide.size());
  for (std::uint16_t ch : wide) {
    if (!ch) break;
    text.push_back(char16_t(ch));
  }
  return text;
}

// Local code page text as UTF-8 (for fonts and titles).
std::string LocalToUtf8(const char* local) {
  if (!local) return {};
  const std::size_t n = std::strlen(local);
  std::vector<std::uint16_t> wide(n + 1, 0);
  LocalToUnicode(wide.data(), local, wide.size());
  std::string utf8(Utf8ByteLength(wide.data(), wide.size()) + 1, '\0');
  WideToUtf8(utf8.data(), wide.data(), utf8.size());
  // The buffer was made one byte longer than measured; without this cut the string would carry
  // zero bytes inside its length and compare unequal to the same name without them.
  utf8.resize(std::strlen(utf8.c_str()));
  return utf8;
}

// A character as the printer shows it: through the local code page; empty
// for control codes and characters the code page lacks.
std::string PrintedChar(std::uint16_t code) {
  if (code < 32) return {};
  // The code goes to the code page and back, so what is measured and drawn is the code page's form
  // of the character. GdiTextWalker gives an empty result no width and draws nothing for it, which
  // keeps layout and output in step.
  const std::uint16_t wide[2] = {code, 0};
  char local[4] = {};
  UnicodeToLocal(local, wide, sizeof local);
  if (!local[0]) return {};
  std::uint16_t back[4] = {};
  LocalToUnicode(back, local, 4);
  if (!back[0]) return {};
  char utf8[8] = {};
  WideToUtf8(utf8, back, sizeof utf8);
  return utf8;
}

// ---- print state -------------------------------------------------------------------------------

struct PrintState {
  // File destinations by path: a device context keeps using its service.
  std::map<std::string, std::unique_ptr<plat::PrintService>> fileServices;
  // Kept between documents: a setup replaces it and a start reuses it. The page size commands read
  // it even when no document is open.
  std::unique_ptr<plat::PrinterDC> dc;
  std::string remembered;  // the destination the last setup chose
  std::string title;       // local code page
  // Cleared by the next start, not by the end of the document, so a script can still ask after the
  // end whether printing was cancelled.
  bool aborted = false;
  bool dialog = false;
  bool printing = false;  // from a start that showed the dialog to the end
  bool exitHandler = false;
  // The first index is 1 for bold plus 2 for italic, the second the header level, so bold italic
  // text of level 2 uses [3][2]. Pens set by the script and pens filled in by RegisterStylePens
  // share the table until the document ends.
  std::array<std::array<Kept<Pen>, kStyleMaxHeaderLevel + 1>, 4> stylePens;  // across every step
};

PrintState& State() {
  static PrintState* s = new PrintState();  // lives past the exit handlers
  return *s;
}

// The service documents go to: a PDF file when the settings name one.
plat::PrintService& Service() {
  PrintState& s = State();
  // Read again on each call, so a changed setting takes effect with the next context made. An
  // empty value counts as no file.
  const char* file = IniSect_read("PrintToFile");
  if (file && *file) {
    std::unique_ptr<plat::PrintService>& service = s.fileServices[file];
    if (!service) service = plat::PrintService_file(file);
    return *service;
  }
  return plat::CurrentPrintService();
}

// A device context of the remembered destination, else of the default one.
std::unique_ptr<plat::PrinterDC> PrinterDC(std::string* name) {
  plat::PrintService& service = Service();
  // A remembered destination is used without asking for the default. The result is null when
  // nothing is remembered and the service has no default.
  std::string device = State().remembered;
  if (device.empty() && !service.DefaultDestination(&device)) return nullptr;
  if (name) *name = device;
  return plat::PrinterDC::Create(service, device);
}

void DeletePrinterDC(void*) { State().dc.reset(); }

// Drawing code asks this before it touches the context, so after a true answer State().dc may be
// used without a null check.
bool InDocument() { return State().dc && State().dc->inDocument(); }

void Warn(const char* key, const char* caption, unsigned icon) {
  plat::ShowMessageBox(Msg_get(key), Msg_get(caption), icon);
}

// Ends the dialog and tells the user the outcome. After a cancel the dialog is already closed and
// the cancel message is shown whatever `error` says; otherwise a message appears only for an
// error.
void Finish(bool error) {
  PrintState& s = State();
  if (!s.aborted) {
    s.dialog = false;
    CancelDialog_close();
    if (error) Warn("PRERROR", "ERROR", plat::MB_ICONWARNING);
  } else {
    Warn("PRCANUSR", "PRINTING", plat::MB_ICONINFORMATION);
  }
}

// Page units to printer pixels: 50 inches of the page on 32512 units (8128
// and a quarter of the dots an inch above 600), the origin at the
// printable area's bottom-left corner, y upwards.
void SetPageMapping(plat::PrinterDC& dc) {
  const plat::PrinterGeometry& g = dc.geometry();
  // At 600 dots an inch a page unit is 50 x 600 / 32512 = 0.923 pixels. At 1200 both sides are
  // quartered, 50 x 300 / 8128 = 1.845 pixels, the same ratio as 50 x 1200 / 32512.
  const bool fine = g.dotsPerInchX > 600 || g.dotsPerInchY > 600;
  const double window = fine ? kPageExtent / 4 : kPageExtent;
  const double dx = fine ? g.dotsPerInchX / 4 : g.dotsPerInchX;
  const double dy = fine ? g.dotsPerInchY / 4 : g.dotsPerInchY;
  dc.SetPageMapping(50 * dx / window, -50 * dy / window, 0, dc.vertRes());
}

}  // namespace

// Without a context left by a setup or an earlier document, one is made here. If that fails the
// user is warned and the flags keep their old values. A null title leaves the document untitled
// and the dialog shows the general printing text instead.
void Print_startDocument(const std::u16string* title) {
  PrintState& s = State();
  s.title = title ? ToLocal(*title, kTitleMax) : std::string();
  if (!s.dc) {
    s.dc = PrinterDC(nullptr);
    if (!s.dc) {
      Warn("PRINIT", "ERROR", plat::MB_ICONWARNING);
      return;
    }
  }
  // The context outlives many documents, so the handler that releases it is added once; the flag
  // stops each further start from adding it again.
  if (!s.exitHandler) {
    s.exitHandler = true;
    Diag_addExitHandler(&DeletePrinterDC, nullptr, 50);
  }
  // These flags are set before the dialog opens because Print_cancelPressed ignores a press while
  // `dialog` is false. Clearing `aborted` keeps an earlier cancel from ending this document.
  s.aborted = false;
  s.dialog = true;
  s.printing = true;
  CancelDialog_open(s.title.empty() ? Msg_get("PRINTING") : s.title, Msg_get("PRCANBUT"), Msg_get("CANCEL"),
                    &Print_cancelPressed);
  if (!s.dc->StartDoc(LocalToUtf8(s.title.c_str()))) {
    Finish(true);
    // printing goes on only when a document was open before
    s.printing = InDocument();
    return;
  }
  // Set once the document is open; pictures, metafiles, text boxes and font heights all go through
  // this mapping.
  SetPageMapping(*s.dc);
}

namespace {

// The rectangle spanned by two page points, in printer pixels.
struct DeviceRect {
  double x, y, w, h;
};
// The mapping turns y over, so the point with the larger page y has the smaller device y. Taking
// minimum and absolute difference gives a top-left corner and a size that is not negative for any
// two opposite corners. The caller must have checked InDocument().
DeviceRect ToDevice(double x0, double y0, double x1, double y1) {
  plat::PrinterDC& dc = *State().dc;
  dc.PageToDevice(&x0, &y0);
  dc.PageToDevice(&x1, &y1);
  return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
}

// ---- pictures ----------------------------------------------------------------------------------

// A bitmap over the page rectangle from p to p + size, upright.
void PrintDib(Bitmap* bitmap, double px, double py, double sw, double sh) {
  // A missing bitmap, a bitmap without a picture and an empty picture are passed over quietly,
  // with no message and nothing drawn.
  if (!bitmap) return;
  RefPtr<Pict> picture;
  bitmap->picture(picture);
  if (!picture || picture->width() <= 0 || picture->height() <= 0) return;
  RefPtr<Frap> frap;
  bitmap->frap(frap);
  // the colours the user sees for the pixels (those of the screen's palette
  // and the static colours as the window shows them)
  const RefPtr<QuadPalette> palette = Palette_shownFull(frap.get());
  // Every index starts as opaque black, so a pixel whose index lies beyond the palette's count
  // prints black and not clear. Entries are alpha, red, green, blue from the top byte down.
  std::array<std::uint32_t, 256> colours{};
  for (int i = 0; i < 256; ++i) colours[std::size_t(i)] = 0xFF000000u;
  if (palette && palette->entries()) {
    const int n = std::clamp(palette->count(), 0, 256);
    for (int i = 0; i < n; ++i) {
      const std::uint8_t* c = palette->entries() + i * 4;  // blue, green, red, 0
      colours[std::size_t(i)] = 0xFF000000u | std::uint32_t(c[2]) << 16 | std::uint32_t(c[1]) << 8 | c[0];
    }
  }
  // This must follow the palette loop, which may have given index 255 an opaque colour. Zero alpha
  // lets the page show through those pixels.
  if (bitmap->isTransparent()) colours[255] = 0;
  const int w = picture->width(), h = picture->height();
  // Rows are packed without padding: in a picture 10 wide, the pixel at x 3, y 2 goes to element
  // 23.
  std::vector<std::uint32_t> pixels(std::size_t(w) * std::size_t(h));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = picture->row(y);
    if (!row) return;
    for (int x = 0; x < w; ++x) pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = colours[row[x]];
  }
  const DeviceRect r = ToDevice(px, py, px + sw, py + sh);
  State().dc->StretchPicture(r.x, r.y, r.w, r.h, w, h, pixels.data());
}

// What to print of a picture: a size from a far corner, a width or a height.
enum class SizeBy { kCorner, kWidth, kHeight };

// Operands count from the top of the stack, 0 being the last one given. A missing entry gives
// null, and since a dynamic_cast of null is null, callers test for presence and kind in one step.
Thing* OperandValue(int k) {
  Entry* e = ValueStack_At(k);
  return e ? e->value() : nullptr;
}

bool Point(int k, std::int32_t* x, std::int32_t* y) {
  auto* c = dynamic_cast<CoordinateValue*>(OperandValue(k));
  if (!c || c->dimensions() < 2) return false;
  *x = c->component(0);
  *y = c->component(1);
  return true;
}

// The page size of a picture of w x h pixels from the last operand.
bool PageSize(SizeBy by, std::int32_t px, std::int32_t py, double w, double h, double* sw, double* sh) {
  // The size is signed: a corner at (100, 50) seen from a position of (300, 200) gives -200 by
  // -150, and ToDevice later sorts the corners out. The picture's own proportions play no part
  // here.
  if (by == SizeBy::kCorner) {
    std::int32_t cx = 0, cy = 0;
    if (!Point(0, &cx, &cy)) return false;
    *sw = double(cx) - px;
    *sh = double(cy) - py;
    return true;
  }
  std::int32_t d = 0;
  if (!Coordinate_ComponentFrom(OperandValue(0), &d)) return false;
  // The missing side follows from the picture's proportions, so an empty picture is refused before
  // it can divide by zero. A 200 x 100 picture printed 50 wide becomes 50 x 25; printed 50 high it
  // becomes 100 x 50.
  if (w <= 0 || h <= 0) return false;
  if (by == SizeBy::kWidth) {
    *sw = d;
    *sh = d * h / w;
  } else {
    *sh = d;
    *sw = d * w / h;
  }
  return true;
}

// The operands are the picture, its position and, on top, the size. Picture and position are
// checked before the document test, so wrong ones are reported even when nothing would print; the
// size is looked at only once there is something to print on.
std::uint8_t PrintPicture(ExecutionContext* context, SizeBy by) {
  Thing* source = OperandValue(2);
  auto* value = dynamic_cast<BitmapValue*>(source);
  auto* map = dynamic_cast<TileMap*>(source);
  std::int32_t px = 0, py = 0;
  if ((!value && !map) || !Point(1, &px, &py)) {
    Engine_setCurrentMessage("must be a bitmap or a tile map and a position");
    return 0;
  }
  if (!InDocument()) return context->returnAssignedPop1();
  // A printer that cannot take bitmaps costs the user a warning but is no script error: the
  // command still returns normally.
  if (!State().dc->geometry().canPrintBitmaps) {
    Warn("PRBITMAP", "WARNING", plat::MB_ICONWARNING);
    return context->returnAssignedPop1();
  }
  double w = 0, h = 0;
  if (value) {
    RefPtr<Pict> picture;
    if (value->bitmap()) value->bitmap()->picture(picture);
    if (picture) {
      w = picture->width();
      h = picture->height();
    }
  } else {
    if (!map->load()) return context->returnAssignedPop1();
    // The map's size is the furthest right and top edge of its tiles. Tile numbers carry 8
    // fraction bits: x 2560 and width 16384 give 18944 >> 8 = 74, that is 10 + 64. The 64-bit sum
    // keeps large values from overflowing.
    for (TileMapTile* t = map->firstTile(); t; t = t->next.get()) {
      w = std::max(w, double((std::int64_t(t->x) + t->width) >> 8));
      h = std::max(h, double((std::int64_t(t->y) + t->height) >> 8));
    }
  }
  double sw = 0, sh = 0;
  if (!PageSize(by, px, py, w, h, &sw, &sh)) return 0;
  if (value) {
    PrintDib(value->bitmap(), px, py, sw, sh);
  } else if (w > 0 && h > 0) {
    // Tiles in order: along a row, and a tile at x 0 starts the next row above.
    const double kx = sw / w, ky = sh / h;
    // Tiles are laid edge to edge; of their own positions only an x of 0 matters. With a map 128
    // wide printed 256 wide, kx is 2, so tiles of 64 pixels start at px and px + 128, and the next
    // tile with x 0 returns to px.
    double x = px, y = py, rowHeight = 0;
    bool first = true;
    for (TileMapTile* t = map->firstTile(); t; t = t->next.get()) {
      const double tw = (t->width >> 8) * kx, th = (t->height >> 8) * ky;
      if (!first && t->x == 0) {
        x = px;
        // rowHeight is the height of the tile just before, the last one in the finished row. Page
        // y grows upwards, so adding it moves up the page.
        y += rowHeight;
      }
      // A tile without a bitmap draws nothing but still takes up its width, so the tiles after it
      // keep their places.
      if (t->bitmap) PrintDib(t->bitmap->bitmap(), x, y, tw, th);
      x += tw;
      rowHeight = th;
      first = false;
    }
  }
  return context->returnAssignedPop1();
}

// ---- metafiles ---------------------------------------------------------------------------------

std::uint8_t PrintMetafile(ExecutionContext* context, SizeBy by, bool ownSize) {
  // With the metafile's own size there is no size operand, so position and metafile sit one place
  // nearer the top. The two kinds of return below differ for the same reason.
  const int at = ownSize ? 1 : 2;
  auto* metafile = dynamic_cast<Metafile*>(OperandValue(at));
  std::int32_t px = 0, py = 0;
  if (!metafile || !Point(at - 1, &px, &py)) {
    Engine_setCurrentMessage("must be a metafile and a position");
    return 0;
  }
  if (!InDocument()) return ownSize ? context->returnAssigned() : context->returnAssignedPop1();
  plat::HMETAFILE handle = metafile->load();
  // These stand when the metafile prints at its own size; otherwise PageSize overwrites both from
  // the size operand.
  double sw = metafile->width(), sh = metafile->height();
  if (!ownSize && !PageSize(by, px, py, metafile->width(), metafile->height(), &sw, &sh)) return 0;
  if (handle) {
    // The metafile upright over the page rectangle.
    const DeviceRect r = ToDevice(px, py, px + sw, py + sh);
    // A placeable metafile brings its own box, which is fitted to the rectangle. Any other gets a
    // box of the rectangle's size in pixels, each side held to 32767, the largest signed 16-bit
    // value.
    const MetafileHeaders& hd = metafile->headers();
    const plat::MetaPlayState state =
        hd.placeable ? plat::MetaPlayState_forBox(hd.left, hd.top, hd.right, hd.bottom, r.x, r.y, r.w, r.h)
                     : plat::MetaPlayState_forBox(0, 0, int(std::min(r.w, 32767.0)),
                                                  int(std::min(r.h, 32767.0)), r.x, r.y, r.w, r.h);
    std::unique_ptr<plat::MetaTarget> target = plat::MetaTarget_cairo(State().dc->context());
    plat::PlayMetaFile(*target, handle, state);
  }
  return ownSize ? context->returnAssigned() : context->returnAssignedPop1();
}

// ---- text --------------------------------------------------------------------------------------

// The style pen table filled where empty with pens of the pen's face, each
// filled slot serving its style in the box.
void RegisterStylePens(StringBoxLayout& box, Pen* pen) {
  // A pen that is not a printer pen has no point size or face to pass on, so the style pens then
  // use the default size and no face.
  auto* printer = dynamic_cast<PrinterPen*>(pen);
  const std::int32_t size = printer ? printer->size() : kDefaultPoints;
  const char* face = printer ? printer->faceName() : nullptr;
  auto& table = State().stylePens;
  auto fill = [&](int style, int level, std::int32_t points, bool bold, bool italic) {
    Kept<Pen>& slot = table[std::size_t(style)][std::size_t(level)];
    // A filled slot is left alone, so a pen the script set wins. Pens made for an earlier text box
    // of the same document also stay: after a first box at 12 points, bold text in a later box at
    // 20 points still uses the 12-point pen.
    if (slot) return;
    RefPtr<PrinterPen> p(new PrinterPen(points, face));
    p->setBold(bold);
    p->setItalic(italic);
    slot = p.get();
  };
  // Slot [0][0] is not filled here, so unstyled text uses the box's own pen unless the script has
  // set one for it.
  fill(1, 0, size, true, false);
  fill(2, 0, size, false, true);
  fill(3, 0, size, true, true);
  // Points added for levels 1 to 6: a 12-point pen gives headings of 18, 17, 16, 15, 14 and 13
  // points, the first two bold.
  const int headers[6] = {6, 5, 4, 3, 2, 1};
  for (int level = 1; level <= kStyleMaxHeaderLevel; ++level) {
    // a script's size may be the largest there is: the headings stay at it
    const std::int64_t points = std::int64_t(size) + headers[level - 1];
    fill(0, level, std::int32_t(std::min<std::int64_t>(points, std::numeric_limits<std::int32_t>::max())),
         level <= 2, false);
  }
  // Walks the whole table, not just the slots filled above, because the script may have set pens
  // for combinations such as a bold heading. Slots still empty are skipped and get no
  // registration.
  for (int style = 0; style < 4; ++style) {
    for (int level = 0; level <= kStyleMaxHeaderLevel; ++level) {
      Pen* p = table[std::size_t(style)][std::size_t(level)].get();
      if (!p) continue;
      StyleBits bits;
      bits.bold = (style & 1) ? 1 : 0;
      bits.italic = (style & 2) ? 1 : 0;
      bits.header = std::uint8_t(level);
      box.setPenForStyle(p, bits, 0);
    }
  }
}

// Operand k: the text (a string or a string point), with a, b and the pen
// resolved by the caller.
std::uint8_t PrintText(ExecutionContext* context, int textAt, Pen* pen) {
  // `textAt` is how deep the text lies, with the two corners right above it: 2 when no pen
  // operands follow, 3 after a size or a pen, 4 after a size and a face.
  Thing* text = OperandValue(textAt);
  std::int32_t ax = 0, ay = 0, bx = 0, by = 0;
  auto* point = dynamic_cast<StringPoint*>(text);
  if ((!point && !ScriptText_is(text)) || !Point(textAt - 1, &ax, &ay) || !Point(textAt - 2, &bx, &by) ||
      !pen) {
    Engine_setCurrentMessage("must be a string or a string point, two corners and a pen");
    return 0;
  }
  if (InDocument()) {
    // A string point prints its own string. Plain script text is wrapped in a temporary String,
    // which this reference holds until the box has been printed.
    RefPtr<String> string;
    if (point) {
      string = point->string();
    } else if (auto* s = dynamic_cast<String*>(text)) {
      string = s;
    } else {
      string = new String(static_cast<ScriptText*>(text)->text());
    }
    if (string) Print_textBoxAt(string.get(), point, ax, ay, bx, by, pen);
  }
  return context->returnAssignedPop1();
}

std::uint8_t Print_text(ExecutionContext* c) {
  RefPtr<Pen> pen(new PrinterPen(kDefaultPoints, nullptr));
  return PrintText(c, 2, pen.get());
}

bool IntegerOperand(int k, std::int32_t* out) {
  auto* q = dynamic_cast<Quantity*>(OperandValue(k));
  if (!q) return false;
  *out = q->integer();
  return true;
}

std::uint8_t Print_textSized(ExecutionContext* c) {
  std::int32_t size = 0;
  if (!IntegerOperand(0, &size)) {
    Engine_setCurrentMessage("must be a number");
    return 0;
  }
  RefPtr<Pen> pen(new PrinterPen(size, nullptr));
  return PrintText(c, 3, pen.get());
}

// A new printer pen of the operands (size, face) on top; null (with the
// message set) for operands of other kinds.
PrinterPen* NewPenOfSizeAndFace() {
  // Returns a fresh object that the caller must take into a RefPtr; both callers do so at once,
  // before testing for null.
  std::int32_t size = 0;
  Thing* face = OperandValue(0);
  if (!IntegerOperand(1, &size) || !ScriptText_is(face)) {
    Engine_setCurrentMessage("must be a number and a string");
    return nullptr;
  }
  return new PrinterPen(size, ToLocal(static_cast<ScriptText*>(face)->text()).c_str());
}

std::uint8_t Print_textFace(ExecutionContext* c) {
  RefPtr<Pen> pen(NewPenOfSizeAndFace());
  return pen ? PrintText(c, 4, pen.get()) : 0;
}

std::uint8_t Print_textWithPen(ExecutionContext* c) {
  // A missing operand or one of another kind leaves this null, and PrintText then reports it
  // together with the other operand errors.
  auto* pen = dynamic_cast<Pen*>(OperandValue(0));
  return PrintText(c, 3, pen);
}

std::uint8_t Print_setStylePen(ExecutionContext* c) {
  auto* style = dynamic_cast<Style*>(OperandValue(1));
  auto* pen = dynamic_cast<Pen*>(OperandValue(0));
  if (!style || !pen) {
    Engine_setCurrentMessage("must be a style and a pen");
    return 0;
  }
  const StyleBits& bits = style->bits();
  const int index = bits.bold && bits.italic ? 3 : bits.bold ? 1 : bits.italic ? 2 : 0;
  // A style can hold a level above 6, which would index past the row, so such a style stores
  // nothing and the command still returns normally. A pen stored for the plain style at level 0 is
  // used for unstyled text.
  if (bits.header <= kStyleMaxHeaderLevel) State().stylePens[std::size_t(index)][bits.header] = pen;
  return c->returnAssigned();
}

// ---- the document natives ---------------------------------------------------------------------

std::uint8_t Print_hasPrinter(ExecutionContext* c) {
  // Tries out a context and drops it straight away; the one in the shared state is left as it was.
  return PrinterDC(nullptr) ? Conditions_PushTrue(c) : Conditions_PushFalse(c);
}

std::uint8_t Print_printerName(ExecutionContext*) {
  std::string name = State().remembered;
  if (name.empty() && !Service().DefaultDestination(&name)) name.clear();
  RefPtr<Thing> s(ScriptText_newWide(FromLocal(name.c_str())));
  return ValueStack_PushObject(s.get());
}

// No setup dialog: the default destination is taken.
std::uint8_t Print_setup(ExecutionContext* c) {
  std::string name;
  plat::PrintService& service = Service();
  std::unique_ptr<plat::PrinterDC> dc;
  if (service.DefaultDestination(&name)) dc = plat::PrinterDC::Create(service, name);
  if (!dc) return Conditions_PushFalse(c);
  // Reached only once the new context exists, so a failed setup leaves the old context and
  // destination in use. Doing this during a document discards that document's context, and
  // Print_endDocument then reports an error.
  State().dc = std::move(dc);
  State().remembered = name;
  return Conditions_PushTrue(c);
}

std::uint8_t Print_wasCancelled(ExecutionContext* c) {
  return State().aborted ? Conditions_PushTrue(c) : Conditions_PushFalse(c);
}

std::uint8_t Print_properties(ExecutionContext* c) {
  Warn("PRSETOPT", "ERROR", plat::MB_ICONWARNING);
  return c->returnNothing();
}

std::uint8_t Print_startDoc(ExecutionContext* c) {
  Print_startDocument(nullptr);
  return c->returnNothing();
}

std::uint8_t Print_startDocTitled(ExecutionContext* c) {
  Thing* title = OperandValue(0);
  if (!ScriptText_is(title)) {
    Engine_setCurrentMessage("must be a string");
    return 0;
  }
  const std::u16string text = static_cast<ScriptText*>(title)->text();
  Print_startDocument(&text);
  return c->returnNothingPop1();
}

std::uint8_t Print_endDoc(ExecutionContext* c) {
  Print_endDocument();
  return c->returnNothing();
}

// Millimetres of the page, 0 without a printer.
std::uint8_t PushMillimetres(std::int32_t mm) {
  RefPtr<Thing> q(UnitQuantity_NewInteger(QuantityKind::kDistance, mm));
  return ValueStack_PushObject(q.get());
}

std::uint8_t Print_pageWidth(ExecutionContext*) {
  return PushMillimetres(State().dc ? State().dc->horzSizeMm() : 0);
}
std::uint8_t Print_pageHeight(ExecutionContext*) {
  return PushMillimetres(State().dc ? State().dc->vertSizeMm() : 0);
}

std::int32_t PaperSize(bool width) {
  plat::PrinterDC* dc = State().dc.get();
  if (!dc) return 0;
  int pw = 0, ph = 0;
  if (!dc->physicalSize(&pw, &ph)) return 0;
  const std::int64_t res = width ? dc->horzRes() : dc->vertRes();
  // With no printable pixels there is no scale to work from and the division below would be by
  // zero, so a fixed 100 is answered.
  if (res == 0) return 100;
  const std::int64_t mm = width ? dc->horzSizeMm() : dc->vertSizeMm();
  // Scales the printable size up to the whole sheet: 203 mm over 4800 pixels and a sheet of 5100
  // pixels give 203 x 5100 / 4800 = 215, the fraction dropped. The 64-bit `mm` keeps the product
  // from overflowing.
  return std::int32_t(mm * (width ? pw : ph) / res);
}

std::uint8_t Print_paperWidth(ExecutionContext*) { return PushMillimetres(PaperSize(true)); }
std::uint8_t Print_paperHeight(ExecutionContext*) { return PushMillimetres(PaperSize(false)); }

std::uint8_t Print_bitmapToCorner(ExecutionContext* c) { return PrintPicture(c, SizeBy::kCorner); }
std::uint8_t Print_bitmapWidth(ExecutionContext* c) { return PrintPicture(c, SizeBy::kWidth); }
std::uint8_t Print_bitmapHeight(ExecutionContext* c) { return PrintPicture(c, SizeBy::kHeight); }
std::uint8_t Print_metafile(ExecutionContext* c) { return PrintMetafile(c, SizeBy::kCorner, true); }
std::uint8_t Print_metafileToCorner(ExecutionContext* c) { return PrintMetafile(c, SizeBy::kCorner, false); }
std::uint8_t Print_metafileWidth(ExecutionContext* c) { return PrintMetafile(c, SizeBy::kWidth, false); }
std::uint8_t Print_metafileHeight(ExecutionContext* c) { return PrintMetafile(c, SizeBy::kHeight, false); }

// PrinterPen_new (size, face).
std::uint8_t PrinterPen_new(ExecutionContext*) {
  RefPtr<Thing> pen(NewPenOfSizeAndFace());
  return pen ? ValueStack_DropAndReplaceTop(pen.get()) : 0;
}

// ---- printer pen properties ------------------------------------------------------------------

void SetPrinterPenFace(RefObject* owner, std::int16_t, RefObject* value) {
  // Runs when a script assigns to the property made in PrinterPen::getBuiltinProperty, which
  // passes the pen itself as owner; that is what the static_cast relies on. There is no return
  // value, so a wrong kind is reported through the current message and the pen stays unchanged.
  auto* text = dynamic_cast<ScriptText*>(value);
  if (!text) {
    Engine_setCurrentMessage("must be a string");
    return;
  }
  static_cast<PrinterPen*>(owner)->setFace(ToLocal(text->text()).c_str());
}

void SetPrinterPenSize(RefObject* owner, std::int16_t, RefObject* value) {
  auto* number = dynamic_cast<Quantity*>(value);
  if (!number) {
    Engine_setCurrentMessage("must be a number");
    return;
  }
  static_cast<PrinterPen*>(owner)->setSize(number->integer());
}

}  // namespace

// ---- the printer pen ---------------------------------------------------------------------------

const TypeRecord* Types_printerPen() {
  static constexpr EngineTypeHandle kType("PrinterPen");
  return kType.get();
}

// Black text on a clear background (a page shows through).
PrinterPen::PrinterPen(std::int32_t size, const char* face)
    : Pen(nullptr, Rgba{0, 0, 0, 255}, Rgba{0, 0, 0, 0}), size_(size) {
  setType(Types_printerPen());
  if (face) faceName_ = HeapString(std::string(face).substr(0, kFaceMax).c_str());
  makeFont();
}

PrinterPen::PrinterPen(const PrinterPen& other)
    : Pen(other), faceName_(other.faceName_), size_(other.size_), bold_(other.bold_), italic_(other.italic_) {
  // The font and page height are not copied but worked out again from the copied face, size and
  // flags.
  makeFont();
}

// Like the other setters it must end in makeFont, because the font and page height are derived
// values and would otherwise keep describing the old pen.
void PrinterPen::setSize(std::int32_t size) {
  size_ = size;
  makeFont();
}

void PrinterPen::setFace(const char* face) {
  faceName_ = face ? HeapString(std::string(face).substr(0, kFaceMax).c_str()) : HeapString();
  makeFont();
}

void PrinterPen::setBold(bool on) {
  bold_ = on;
  makeFont();
}

void PrinterPen::setItalic(bool on) {
  italic_ = on;
  makeFont();
}

// Points become page units (9.03 a point); the family names choose
// fontconfig's generic families, any other face is looked up by name.
void PrinterPen::makeFont() {
  static const struct {
    const char* name;
    const char* family;
  } kFamilies[] = {{"MODERN", "monospace"},
                   {"SWISS", "sans-serif"},
                   {"ROMAN", "serif"},
                   {"SCRIPT", "cursive"},
                   {"DECORATIVE", "fantasy"}};
  // Starting from an empty font drops the family of an earlier face, so a pen whose face was
  // cleared falls back to the default family.
  font_ = plat::PrinterFont{};
  const char* face = faceName_.c_str();
  if (face && *face) {
    font_.family = LocalToUtf8(face);
    for (const auto& f : kFamilies)
      if (strcasecmp(face, f.name) == 0) font_.family = f.family;
  }
  // A size of 0 means the default of 12 points. A negative size gives the same height as its
  // positive value through the abs below.
  const std::int32_t points = size_ != 0 ? size_ : kDefaultPoints;
  // Whole-number division: 12 points give 12 x 65024 / 7200 = 108 page units, about 4.2 mm. The
  // 64-bit product holds even for the largest 32-bit size. Pixels are left to FontOf, which knows
  // the printer.
  pageHeight_ = std::abs(double(std::int64_t(points) * 65024 / 7200));
  font_.bold = bold_;
  font_.italic = italic_;
}

int PrinterPen::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId == kStyleBoldStateId || nameId == kStyleItalicStateId) {
    bool& flag = nameId == kStyleBoldStateId ? bold_ : italic_;
    const int answer = StateValue_ApplyToFlag(mode, &flag);
    // For modes 0 and 1 the font is rebuilt at once, so that a changed flag shows in the next text
    // drawn with the pen.
    if (mode == 0 || mode == 1) makeFont();
    return answer;
  }
  return Pen::stateValueMode(mode, nameId);
}

Entry* PrinterPen::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kPrinterPenFaceId || nameId == kPrinterPenSizeId) return getBuiltinProperty(nameId);
  return Pen::getMember(nameId, typeNumber);
}

Entry* PrinterPen::getBuiltinProperty(std::int16_t nameId) {
  if (nameId == kPrinterPenFaceId) {
    RefPtr<Thing> v(ScriptText_newWide(FromLocal(faceName_.c_str())));
    // The value is made from the face as it is now; an assignment reaches the pen through the
    // setter handed over here, which also rebuilds the font.
    return Values_FreshProperty(this, nameId, v.get(), &SetPrinterPenFace);
  }
  if (nameId == kPrinterPenSizeId) {
    RefPtr<Thing> v(NumberValue_NewInteger(size_));
    return Values_FreshProperty(this, nameId, v.get(), &SetPrinterPenSize);
  }
  return Pen::getBuiltinProperty(nameId);
}

Thing* PrinterPen::copy() { return new PrinterPen(*this); }

// ---- walkers -----------------------------------------------------------------------------------

namespace {

// The printer font of a pen, its height in printer pixels.
plat::PrinterFont FontOf(Pen& pen, plat::PrinterDC& dc) {
  auto* printer = dynamic_cast<PrinterPen*>(&pen);
  plat::PrinterFont font = printer ? printer->printerFont() : plat::PrinterFont{};
  const double height = printer ? printer->pageHeight() : double(std::int64_t(kDefaultPoints) * 65024 / 7200);
  // Maps two points one text height apart and takes their distance, which cancels the mapping's
  // origin and its upside-down y. At 600 dots an inch 108 units come to 99.7 pixels.
  double x0 = 0, y0 = 0, x1 = 0, y1 = height;
  dc.PageToDevice(&x0, &y0);
  dc.PageToDevice(&x1, &y1);
  font.pixelHeight = std::abs(y1 - y0);
  return font;
}

bool SameFont(const plat::PrinterFont& a, const plat::PrinterFont& b) {
  return a.family == b.family && a.pixelHeight == b.pixelHeight && a.bold == b.bold && a.italic == b.italic;
}

// Alpha is dropped here; drawChar looks at it separately to decide whether a background is
// painted.
std::uint32_t Rgb(Rgba c) { return std::uint32_t(c.red) << 16 | std::uint32_t(c.green) << 8 | c.blue; }

}  // namespace

void GdiTextWalker::begin(StringBoxLayout&) {
  last_ = nullptr;
  selected_ = false;
}

void GdiTextWalker::end(StringBoxLayout&) {
  if (selected_) dc_.SelectFont(before_);
  selected_ = false;
  last_ = nullptr;
}

// Makes the pen's font current before anything is measured or drawn, and keeps `ascent_` and
// `descent_` matching it. Different pens with equal fonts share one selection, which saves a
// SelectFont at each change of style.
void GdiTextWalker::select(Pen& pen) {
  // Recognises the pen by its address alone, so a pen altered in the middle of a walk would go on
  // using its earlier font.
  if (last_ == &pen && selected_) return;
  const plat::PrinterFont font = FontOf(pen, dc_);
  // Taken once per walk, before `current_` is overwritten, so that end() can put the earlier font
  // back.
  if (!selected_) before_ = current_;
  if (!selected_ || !SameFont(font, current_)) {
    dc_.SelectFont(font);
    current_ = font;
    dc_.FontExtents(&ascent_, &descent_);
  }
  selected_ = true;
  last_ = &pen;
}

void GdiTextWalker::drawChar(std::uint16_t code, PictPoint at, Pen& pen) {
  const std::string text = PrintedChar(code);
  if (text.empty()) return;
  select(pen);
  const Rgba bg = pen.backgroundColor();
  // `at` is relative to the box and lies on the base line; subtracting the ascent gives the top of
  // the text, so select() must have run first. The background is painted only when fully opaque,
  // and the clear one of a new printer pen leaves the page visible.
  dc_.TextOut(double(origin_.x) + at.x, double(origin_.y) + at.y - ascent_, text, Rgb(pen.textColor()),
              bg.alpha == 255, Rgb(bg));
}

std::int32_t GdiTextWalker::charWidth(std::uint16_t code, Pen& pen) {
  const std::string text = PrintedChar(code);
  if (text.empty()) return 0;
  select(pen);
  // The layout works in whole pixels, so each width is rounded to the nearest one.
  return std::int32_t(std::lround(dc_.TextWidth(text)));
}

// Depends on the font alone and not on the character. Both values are rounded up so that a line is
// never lower than its font.
PenLineExtent GdiTextWalker::charExtent(std::uint16_t, Pen& pen) {
  select(pen);
  return {std::int32_t(std::ceil(ascent_)), std::int32_t(std::ceil(descent_))};
}

// `lastY_` is the height of the last line written, 0 meaning none yet. If the first character is
// at y 8 and the next at y 24, the loop steps from 8 to 16 to 24 and writes two line ends before
// that character. A character on the same line adds none.
void TextExportWalker::drawChar(std::uint16_t code, PictPoint at, Pen&) {
  // A line feed for every line moved down (bounded: a line is 8 units).
  if (lastY_ != 0) {
    int lines = 0;
    while (at.y > lastY_ && lines < (1 << 20)) {
      chars_.push_back(13);
      chars_.push_back(10);
      lastY_ += 8;
      ++lines;
    }
  } else {
    lastY_ = at.y;
  }
  chars_.push_back(code);
}

// The collected text becomes readable only here, once the terminator is added and the whole is
// converted. Clearing the buffer and `lastY_` lets the walker be used for another layout.
void TextExportWalker::end(StringBoxLayout&) {
  chars_.push_back(0);
  std::vector<char> local(LocalByteLength(chars_.data(), chars_.size()) + 1, '\0');
  UnicodeToLocal(local.data(), chars_.data(), local.size());
  text_ = local.data();
  chars_.clear();
  lastY_ = 0;
}

std::string StringBox_exportText(StringBoxLayout& box) {
  TextExportWalker walker;
  // The largest area there is keeps the box's width from breaking lines and its height from
  // cutting the text. The caller's box keeps this size afterwards.
  box.setAreaSize(0x7FFFFFFF, 0x7FFFFFFF);
  box.layoutWith(walker);
  return walker.text();
}

std::string StringBox_textOf(std::u16string_view text) {
  RefPtr<String> string(new String(std::u16string(text)));
  RefPtr<Pen> pen(new Pen());
  StringBoxLayout box(string.get(), pen.get());
  return StringBox_exportText(box);
}

void Print_textBoxAt(String* string, StringPoint* point, std::int32_t ax, std::int32_t ay, std::int32_t bx,
                     std::int32_t by, Pen* pen) {
  if (!InDocument() || !string || !pen) return;
  const DeviceRect r = ToDevice(ax, ay, bx, by);
  StringBoxLayout box(string, pen);
  // Capped at 1e9 because converting a double beyond the 32-bit range to an integer is undefined;
  // the walker's origin is clamped for the same reason.
  box.setAreaSize(std::int32_t(std::min(r.w, 1e9)), std::int32_t(std::min(r.h, 1e9)));
  // A string point makes the box start at its position, and after the layout it takes the box's
  // view start back, so any move made there reaches the script's point.
  if (point) box.setViewStart(std::int32_t(point->pos().at()));
  // Must come before the layout, which needs the style pens to measure and draw styled text.
  RegisterStylePens(box, pen);
  GdiTextWalker walker(*State().dc, PictPoint{std::int32_t(std::lround(std::clamp(r.x, -1e9, 1e9))),
                                              std::int32_t(std::lround(std::clamp(r.y, -1e9, 1e9)))});
  box.layoutWith(walker);
  if (point) point->pos().position = box.viewStart().position;
}

void Print_endDocument() {
  PrintState& s = State();
  if (InDocument()) {
    // the page goes out: Cancel pressed meanwhile is seen first
    CancelDialog_pump();
    if (s.aborted) {
      // The driver stops at the page's end: nothing goes to the printer.
      s.dc->AbortDoc();
      Finish(false);
    } else {
      // EndDoc is tried only if the page went out; a failure of either ends in the error message.
      Finish(!(s.dc->NewPage() && s.dc->EndDoc()));
    }
  } else if (s.printing) {
    // printing, but the context's document is gone (a print setup gave a
    // new context meanwhile): the page cannot end, printing ends with the
    // error, or with the Cancel pressed before
    Finish(true);
  }
  s.printing = false;
  // Dropped on every path, even when nothing was printing. A start does not clear the table, so
  // pens the script sets before a document apply to it and are gone after its end.
  for (auto& row : s.stylePens)
    for (auto& slot : row) slot = nullptr;
}

void Print_bitmapAt(Bitmap* bitmap, std::int32_t x, std::int32_t y, double width, double height) {
  if (InDocument()) PrintDib(bitmap, x, y, width, height);
}

// ---- the dialog and registration ---------------------------------------------------------------

bool Print_dialogShown() { return State().dialog; }

// Only notes the cancel: the document stays open and drawing goes on until Print_endDocument sees
// the flag and aborts it. With `dialog` cleared, a second press does nothing.
void Print_cancelPressed() {
  PrintState& s = State();
  if (!s.dialog) return;
  s.aborted = true;
  s.dialog = false;
  CancelDialog_close();
}

void Print_resetForTesting() {
  CancelDialog_resetForTesting();
  PrintState& s = State();
  // The context goes before the file services, because it keeps using the service it was made
  // from. `exitHandler` is left set since the handler stays registered.
  s.dc.reset();
  s.fileServices.clear();
  s.remembered.clear();
  s.title.clear();
  s.aborted = false;
  s.dialog = false;
  s.printing = false;
  for (auto& row : s.stylePens)
    for (auto& slot : row) slot = nullptr;
}

void Print_registerNatives() {
  // the clipboard's text goes out as a string box shows it
  Clipboard_setTextLayout(&StringBox_textOf);
  Natives_add("Print_hasPrinter", &Print_hasPrinter);
  Natives_add("Print_printerName", &Print_printerName);
  Natives_add("Print_setup", &Print_setup);
  Natives_add("Print_wasCancelled", &Print_wasCancelled);
  Natives_add("Print_properties", &Print_properties);
  Natives_add("Print_startDoc", &Print_startDoc);
  Natives_add("Print_startDocTitled", &Print_startDocTitled);
  Natives_add("Print_endDoc", &Print_endDoc);
  Natives_add("Print_pageWidth", &Print_pageWidth);
  Natives_add("Print_pageHeight", &Print_pageHeight);
  Natives_add("Print_paperWidth", &Print_paperWidth);
  Natives_add("Print_paperHeight", &Print_paperHeight);
  Natives_add("Print_bitmapToCorner", &Print_bitmapToCorner);
  Natives_add("Print_bitmapWidth", &Print_bitmapWidth);
  Natives_add("Print_bitmapHeight", &Print_bitmapHeight);
  Natives_add("Print_text", &Print_text);
  Natives_add("Print_textSized", &Print_textSized);
  Natives_add("Print_textFace", &Print_textFace);
  Natives_add("Print_textWithPen", &Print_textWithPen);
  Natives_add("Print_setStylePen", &Print_setStylePen);
  Natives_add("Print_metafile", &Print_metafile);
  Natives_add("Print_metafileToCorner", &Print_metafileToCorner);
  Natives_add("Print_metafileWidth", &Print_metafileWidth);
  Natives_add("Print_metafileHeight", &Print_metafileHeight);
  Natives_add("PrinterPen_new", &PrinterPen_new);
}
