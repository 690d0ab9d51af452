// What the end-to-end demo tests share: reading a file whole, reading the
// pictures a headless run leaves, and running a shell command with its
// output kept.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>
#include <sys/wait.h>

#include "demo/engine_demo_layout.h"
#include "platform/dynlib.h"

namespace demotest {

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A picture's colour as the screen shows it: 6 bits a component.
inline std::uint32_t Shown(engine_demo::Rgb c) {
  return std::uint32_t(c.r & 0xFC) << 16 | std::uint32_t(c.g & 0xFC) << 8 | (c.b & 0xFCu);
}

// Pixels as 8-bit RGB triples, row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // The pixel as 0xRRGGBB.
  std::uint32_t At(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2];
  }
  // The pixel as an opaque 0xAARRGGBB.
  std::uint32_t Argb(int x, int y) const { return 0xFF000000u | At(x, y); }
};

// A PNG file's pixels; an empty picture when it cannot be read.
inline Picture ReadPng(const std::filesystem::path& file) {
  Picture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) return {};
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  return p;
}

// Runs the shell command with its output and errors going to `out`, and
// keeps what it wrote in `output`; answers its exit code, -1 when it did
// not exit.
inline int RunShell(const std::string& cmd, const std::filesystem::path& out, std::string& output) {
  const std::string full = cmd + " > '" + out.string() + "' 2>&1";
  const int status = std::system(full.c_str());
  output = Slurp(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The engine demo's program as built.
inline std::filesystem::path EngineDemoProgram() {
  return plat::ProgramDirectory().parent_path() / "engine-demo" / "START.ZUL";
}

// Runs kestrun (built beside the test program) headless on the engine demo
// (or on `program`) in `folder` for at most `frames` frames with the
// scripted input; the last frame's picture goes to `png` and those of the
// frames `at` ("a,b", may be empty) beside it. Answers the exit code;
// `output` holds what it wrote.
inline int RunEngineDemo(const std::filesystem::path& folder, const std::string& input, int frames,
                         const std::filesystem::path& png, const std::string& at, std::string& output,
                         const std::filesystem::path& program = EngineDemoProgram()) {
  const std::filesystem::path inputFile = folder / "input.txt";
  std::ofstream(inputFile, std::ios::binary) << input;
  const std::string cmd = "cd '" + folder.string() +
                          "' && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                          "SDL_AUDIODRIVER=dummy XDG_DATA_HOME='" + (folder / "data").string() +
                          "' KESTRUN_HEADLESS=1 KESTRUN_FRAMES=" + std::to_string(frames) +
                          " KESTRUN_INPUT='" + inputFile.string() + "' KESTRUN_PNG='" + png.string() + "'" +
                          (at.empty() ? "" : " KESTRUN_PNG_AT=" + at) + " timeout 300 '" +
                          (plat::ProgramDirectory() / "kestrun").string() + "' '" + program.string() + "'";
  return RunShell(cmd, folder / "out.txt", output);
}

}  // namespace demotest
