/*
 * Moves text and pictures between scripts and the window service's clipboard. A copy native takes
 * its operands from the value stack, turns a bitmap or tile map into a packed 8-bit DIB, and Put
 * hands it over behind a BMP file header, together with the text if there is one. Outgoing text
 * passes through the local code page and ends as UTF-8; incoming text is decoded to UTF-16. An
 * empty DIB stands for a picture that could not be made. The text layout procedure is the state
 * kept between calls.
 */
#include "engine/display/clipboard.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/display/bitmap.h"
#include "engine/display/bitmap_value.h"
#include "engine/display/frame.h"
#include "engine/display/frap.h"
#include "engine/display/palette.h"
#include "engine/display/pict.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/charmap.h"
#include "engine/foundation/widetext.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/scripttext.h"

namespace {

// Bytes are stored low first whatever the host's byte order, as the BMP format requires.
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// DIB rows start on 4-byte boundaries: width 5 takes 8 bytes, width 8 stays 8.
std::uint32_t PaddedRow(std::uint32_t width) { return (width + 3) & ~3u; }

// The header and colour table of a w x h DIB in a zero-filled block; false
// when the size is out of bounds.
bool StartDib(std::int64_t w, std::int64_t h, const QuadPalette* palette, std::vector<std::uint8_t>* out) {
  if (w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF) return false;
  const std::uint64_t image = std::uint64_t(PaddedRow(std::uint32_t(w))) * std::uint64_t(h);
  // The limit counts the header too: 16384 x 16384 pixels are exactly 256 MB, so the 1064 bytes in
  // front make that size fail.
  if (image + kDibHeaderBytes > kDibMaxBytes) return false;
  out->assign(image + kDibHeaderBytes, 0);
  std::uint8_t* p = out->data();
  const std::int32_t colours = palette && palette->entries() ? std::clamp(palette->count(), 0, 256) : 0;
  Put32(p, 40);
  Put32(p + 4, std::uint32_t(w));
  // A positive height marks the rows as running from the bottom up, which is the order both DIB
  // makers write them in.
  Put32(p + 8, std::uint32_t(h));
  Put16(p + 12, 1);
  Put16(p + 14, 8);
  Put32(p + 16, 0);
  Put32(p + 20, std::uint32_t(image));
  // The table always has room for 256 entries, even when the palette holds fewer, so the pixels
  // start at 40 + 256 x 4 = 1064. The unused entries stay black from the zero fill.
  Put32(p + 32, 256);
  Put32(p + 36, std::uint32_t(colours));
  // blue, green, red, 0: the table's own order
  if (colours > 0) std::memcpy(p + 40, palette->entries(), std::size_t(colours) * 4);
  for (std::int32_t i = 0; i < colours; ++i) p[40 + i * 4 + 3] = 0;
  return true;
}

// The clipboard item of a bitmap (empty when none could be made).
std::vector<std::uint8_t> BitmapItem(Bitmap* bitmap) {
  std::vector<std::uint8_t> dib;
  if (!bitmap) return dib;
  RefPtr<Pict> picture;
  bitmap->picture(picture);
  RefPtr<Frap> frap;
  bitmap->frap(frap);
  // The DIB may already have its full size when a missing row makes the conversion fail, so it is
  // cleared; callers take an empty block as failure.
  if (!picture || !Clipboard_pictureDib(*picture, Palette_shownFull(frap.get()).get(), &dib)) dib.clear();
  return dib;
}

std::vector<std::uint8_t> TileMapItem(TileMap* map) {
  std::vector<std::uint8_t> dib;
  if (!map || !Clipboard_tileMapDib(*map, &dib)) dib.clear();
  return dib;
}

// Hands the items to the clipboard together; a failure changes nothing.
void Put(const std::string* text, const std::vector<std::uint8_t>& dib) {
  plat::Window* window = VgaWin_instance();
  if (!window) return;
  // With neither item the clipboard keeps what it has. An empty text still counts as an item,
  // since only a null pointer means none.
  if (!text && dib.empty()) return;
  // An empty DIB is passed on as it is; wrapping it would give a 14-byte file with no picture in
  // it.
  window->PutClipboard(text, dib.empty() ? dib : Clipboard_bmpFile(dib));
}

ScriptText* TextOperand(int k) { return ValueStack_Operand<ScriptText>(k, Types_string()); }

std::uint8_t HasText(ExecutionContext* context) {
  plat::Window* window = VgaWin_instance();
  return window && window->ClipboardHasText() ? Conditions_PushTrue(context) : Conditions_PushFalse(context);
}

std::uint8_t CopyText(ExecutionContext* context) {
  auto* text = TextOperand(0);
  if (!text) return 0;
  const std::string utf8 = Clipboard_textForDesktop(text->text());
  Put(&utf8, {});
  return context->returnNothingPop1();
}

std::uint8_t GetText(ExecutionContext*) {
  plat::Window* window = VgaWin_instance();
  std::string utf8;
  // No window, no text or a failed fetch all give the script an empty string rather than an error;
  // clearing also drops anything a failed fetch left behind.
  if (!window || !window->ClipboardHasText() || !window->GetClipboardText(&utf8)) utf8.clear();
  RefPtr<Thing> s(ScriptText_newWide(Clipboard_textFromDesktop(utf8)));
  return ValueStack_PushObject(s.get());
}

// Picture (and text) copies: `pictureAt`/`textAt` are operand positions
// from the top (-1: none).
std::uint8_t CopyPicture(ExecutionContext* context, bool tileMap, int pictureAt, int textAt) {
  std::vector<std::uint8_t> dib;
  if (tileMap) {
    auto* map = ValueStack_Operand<TileMap>(pictureAt, Types_tileMap());
    if (!map) return 0;
    dib = TileMapItem(map);
  } else {
    auto* value = ValueStack_Operand<BitmapValue>(pictureAt, Types_bitmapValue());
    if (!value) return 0;
    dib = BitmapItem(value->bitmap());
  }
  if (textAt < 0) {
    Put(nullptr, dib);
    return context->returnNothingPop1();
  }
  auto* text = TextOperand(textAt);
  // Both operands are checked before Put runs, so a wrong text operand leaves the clipboard
  // untouched.
  if (!text) return 0;
  // Either item failing abandons the copy.
  if (!dib.empty()) {
    const std::string utf8 = Clipboard_textForDesktop(text->text());
    Put(&utf8, dib);
  }
  // Both operands are popped even when no picture could be made; the script is not told that
  // nothing was copied.
  return context->returnNothingPop2();
}

// The operand named last lies on top of the stack: with bitmap and text, the text is at 0 and the
// bitmap at 1.
std::uint8_t CopyBitmap(ExecutionContext* c) { return CopyPicture(c, false, 0, -1); }
std::uint8_t CopyBitmapAndText(ExecutionContext* c) { return CopyPicture(c, false, 1, 0); }
std::uint8_t CopyTextAndBitmap(ExecutionContext* c) { return CopyPicture(c, false, 0, 1); }
std::uint8_t CopyTileMap(ExecutionContext* c) { return CopyPicture(c, true, 0, -1); }
std::uint8_t CopyTileMapAndText(ExecutionContext* c) { return CopyPicture(c, true, 1, 0); }
std::uint8_t CopyTextAndTileMap(ExecutionContext* c) { return CopyPicture(c, true, 0, 1); }

}  // namespace

// After a false answer the block may be partly filled and must not be used.
bool Clipboard_pictureDib(Pict& picture, const QuadPalette* palette, std::vector<std::uint8_t>* out) {
  const std::int32_t w = picture.width();
  const std::int32_t h = picture.height();
  if (!StartDib(w, h, palette, out)) return false;
  const std::uint32_t rowLength = PaddedRow(std::uint32_t(w));
  // A picture row shorter than the width is copied as far as it goes; the rest of the DIB row
  // keeps index 0.
  const std::int32_t bytes = std::min(w, picture.rowBytes());
  for (std::int32_t k = 0; k < h; ++k) {  // bottom row first
    const std::uint8_t* row = picture.row(h - 1 - k);
    if (!row) return false;
    std::memcpy(out->data() + kDibHeaderBytes + std::size_t(k) * rowLength, row, std::size_t(bytes));
  }
  return true;
}

// Measures the map from its tiles, then fills the DIB from the bottom row up, one run of tiles at
// a time. The list must keep tiles of equal y together, because a run ends at the first different
// y. The first tile's bitmap supplies the palette for the whole image.
bool Clipboard_tileMapDib(TileMap& map, std::vector<std::uint8_t>* out) {
  if (!map.load()) return false;
  TileMapTile* first = map.firstTile();
  if (!first || !first->bitmap) return false;
  std::int64_t w = 0, h = 0;
  for (TileMapTile* t = first; t; t = t->next.get()) {
    // Tile positions and sizes carry 8 fraction bits: x 2560 (10 pixels) plus width 8192 (32
    // pixels) gives a right edge of 42. The sum is made in 64 bits so that it cannot overflow.
    w = std::max<std::int64_t>(w, (std::int64_t(t->x) + t->width) >> 8);
    h = std::max<std::int64_t>(h, (std::int64_t(t->y) + t->height) >> 8);
  }
  RefPtr<Frap> frap;
  first->bitmap->bitmap()->frap(frap);
  if (!StartDib(w, h, Palette_shownFull(frap.get()).get(), out)) return false;
  const std::uint32_t rowLength = PaddedRow(std::uint32_t(w));
  std::int64_t dibRow = 0;
  TileMapTile* rowStart = first;
  while (rowStart && dibRow < h) {
    // The row: the run of tiles sharing the first one's y.
    TileMapTile* rowEnd = rowStart;
    while (rowEnd && rowEnd->y == rowStart->y) rowEnd = rowEnd->next.get();
    // The first tile of a run sets the height of the whole run.
    const std::int64_t rowHeight = rowStart->height >> 8;
    for (std::int64_t i = 0; i < rowHeight && dibRow < h; ++i, ++dibRow) {
      std::uint8_t* line = out->data() + kDibHeaderBytes + std::size_t(dibRow) * rowLength;
      // Tiles are placed side by side by their widths in list order; x counts only towards the
      // total width.
      std::int64_t column = 0;
      for (TileMapTile* t = rowStart; t != rowEnd; t = t->next.get()) {
        const std::int64_t tileWidth = t->width >> 8;
        RefPtr<Pict> picture;
        if (t->bitmap && t->bitmap->bitmap()) t->bitmap->bitmap()->picture(picture);
        // Only what lies inside both the tile's picture and the DIB.
        if (picture && i < picture->height()) {
          // Tile rows are read from the bottom as well, so i = 0 takes the picture's last row.
          const std::uint8_t* src = picture->row(picture->height() - 1 - std::int32_t(i));
          const std::int64_t n = std::min({tileWidth, std::int64_t(picture->width()), w - column});
          if (src && n > 0) std::memcpy(line + column, src, std::size_t(n));
        }
        // The column moves on even when a tile has no picture or too few rows, leaving index 0
        // there and keeping its neighbours in place.
        column += tileWidth;
        if (column >= w) break;
      }
    }
    // A run holds at least its first tile, so the outer loop moves on even when the run's height
    // is 0.
    rowStart = rowEnd;
  }
  return true;
}

std::vector<std::uint8_t> Clipboard_bmpFile(const std::vector<std::uint8_t>& dib) {
  std::vector<std::uint8_t> file(14 + dib.size(), 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file.data() + 2, std::uint32_t(file.size()));
  // The pixels start 14 + 1064 = 1078 bytes into the file.
  Put32(file.data() + 10, std::uint32_t(14 + kDibHeaderBytes));
  std::copy(dib.begin(), dib.end(), file.begin() + 14);
  return file;
}

namespace {
ClipboardTextLayout g_textLayout = nullptr;
}  // namespace

void Clipboard_setTextLayout(ClipboardTextLayout layout) { g_textLayout = layout; }

// Converts to the local code page and back to wide characters before making UTF-8, so that the
// result holds only what that page can express.
std::string Clipboard_textForDesktop(std::u16string_view text) {
  std::vector<char> local;
  if (g_textLayout) {
    const std::string laid = g_textLayout(text);
    local.assign(laid.begin(), laid.end());
    local.push_back(0);
  } else {
    std::vector<std::uint16_t> wide;
    wide.reserve(text.size() + 8);
    for (char16_t c : text) {
      if (c == u'\n') wide.push_back(u'\r');
      // Zero characters are left out, because the text is cut at the first zero further on.
      if (c != 0) wide.push_back(c);
    }
    wide.push_back(0);
    local.resize(LocalByteLength(wide.data(), wide.size()) + 1);
    UnicodeToLocal(local.data(), wide.data(), local.size());
  }
  std::vector<std::uint16_t> back(LocalCharCount(local.data(), local.size()) + 1);
  LocalToUnicode(back.data(), local.data(), back.size());
  std::string utf8(Utf8ByteLength(back.data(), back.size()) + 1, '\0');
  WideToUtf8(utf8.data(), back.data(), utf8.size());
  // The buffer was sized with room for terminators; this cuts the string at the first zero.
  utf8.resize(std::char_traits<char>::length(utf8.c_str()));
  return utf8;
}

std::u16string Clipboard_textFromDesktop(std::string_view utf8) {
  std::u16string out;
  // Each step consumes at least one byte and adds one unit, so the byte count is enough room.
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::uint16_t c = 0;
    const int n = Utf8DecodeNext(&c, utf8.data() + at, utf8.size() - at);
    if (n <= 0) break;
    // A decoded zero becomes the replacement character, so the script text never contains one.
    out.push_back(c == 0 ? char16_t(kReplacementChar) : char16_t(c));
    at += std::size_t(n);
  }
  return out;
}

void Display_registerClipboardNatives() {
  Natives_add("Clipboard_hasText", &HasText);
  Natives_add("Clipboard_copyText", &CopyText);
  Natives_add("Clipboard_getText", &GetText);
  Natives_add("Clipboard_copyBitmap", &CopyBitmap);
  Natives_add("Clipboard_copyBitmapAndText", &CopyBitmapAndText);
  Natives_add("Clipboard_copyTextAndBitmap", &CopyTextAndBitmap);
  Natives_add("Clipboard_copyTileMap", &CopyTileMap);
  Natives_add("Clipboard_copyTileMapAndText", &CopyTileMapAndText);
  Natives_add("Clipboard_copyTextAndTileMap", &CopyTextAndTileMap);
}
