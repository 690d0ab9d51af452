// Pictures for other programs' clipboards. SDL carries only text, so a
// picture is handed, as an image/bmp, to the desktop's own clipboard tool
// (wl-copy under Wayland, xclip under X) when one is installed. The tool is
// started with an argument vector, never through a command interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The tool's argument vector for the desktop in use (program first); empty
// when no desktop or no tool is there.
std::vector<std::string> ClipboardImageTool();

// Gives the bytes of a BMP file to the tool on its standard input and waits
// (a bounded time) for it to take them. False when no tool is there or it
// failed.
bool OfferClipboardImage(const std::vector<std::uint8_t>& bmp_file);

}  // namespace plat
