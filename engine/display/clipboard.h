// Text and pictures exchanged with other programs through the window
// service's clipboard: text as UTF-8 (the characters that the local code
// page holds), pictures as packed 8-bit DIBs handed over as BMP files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Pict;
class TileMap;
class QuadPalette;

// The header and colour table of a packed DIB.
constexpr std::size_t kDibHeaderBytes = 1064;
// A larger DIB is not made.
constexpr std::uint64_t kDibMaxBytes = 256u << 20;

// A packed 8-bit DIB of the picture (bottom row first) with the palette's
// colours (null: none); false for a picture without pixels or too large.
bool Clipboard_pictureDib(Pict& picture, const QuadPalette* palette, std::vector<std::uint8_t>* out);
// A packed DIB of a whole tile map (its tiles loaded); false without tiles,
// for a size too large, or when a script error is pending.
bool Clipboard_tileMapDib(TileMap& map, std::vector<std::uint8_t>* out);
// A packed DIB behind a BMP file header.
std::vector<std::uint8_t> Clipboard_bmpFile(const std::vector<std::uint8_t>& dib);

// The clipboard form of script text: laid out as a string box (below),
// its lines joined by CR LF, the characters through the local code page,
// as UTF-8.
std::string Clipboard_textForDesktop(std::u16string_view text);
// Lays script text out as a string box and answers its plain text in the
// local code page, CR LF at each line break; the text layer sets it. Until
// it does, the text stands as it is with its line feeds made CR LF.
using ClipboardTextLayout = std::string (*)(std::u16string_view text);
void Clipboard_setTextLayout(ClipboardTextLayout layout);
// Text from another program (UTF-8, ill-formed bytes as U+FFFD).
std::u16string Clipboard_textFromDesktop(std::string_view utf8);

// The nine clipboard natives.
void Display_registerClipboardNatives();
