// make_demo: writes the demo product into a folder: "book.ini" and the data
// library "DEMO.LIB" it names. Usage: make_demo <folder>
//
// What the demo does, all of it through scripts bound by event tables:
//  - when the library is ready: the background (a JPEG-coded picture), the
//    button's face and the pointer's follower are shown;
//  - the follower (a red square, its centre on the pointer) follows the pointer;
//  - a click on the button (the green block at the top left) plays the
//    animation: a yellow square appears at the place the data table gives,
//    and a short chime sounds;
//  - key E exports the screen as "SHOT.BMP" into the save directory;
//  - key I reads that file back: a mark (a yellow square at the bottom left)
//    shows it was found to be a picture; then it is imported into an image
//    of its own and becomes the background, so the follower is seen again
//    where it stood when E was pressed;
//  - key P prints the screen on the default printer, across the page (to
//    the file PrintFileIfNoPrinter names when no printer is set up);
//  - key M plays a short movie with sound into the background (the movie
//    file itself is made by ffmpeg at build time, beside book.ini).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/bus.h"
#include "common/jpeg_glue.h"
#include "common/msgids.h"
#include "demo/demo_layout.h"
#include "testkit/datalib_writer.h"
#include "testkit/movie_files.h"
#include "testkit/player_resources.h"
#include "testkit/script_resources.h"
#include "testkit/script_writer.h"
#include "testkit/sound_resources.h"
#include "testkit/sprite_pictures.h"

namespace {

using namespace testkit;
using namespace demo;

// Entry flags of a resource that may be opened as a stream at any time.
constexpr std::uint16_t kStreamableEntry = 1;

std::vector<std::uint32_t> Fill(int w, int h, std::uint32_t argb) {
  return std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, argb);
}

std::vector<std::uint32_t> Background() {
  std::vector<std::uint32_t> px(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      px[static_cast<std::size_t>(y) * kWidth + x] = y < kGroundTop ? kSkyColour : kGroundColour;
  return px;
}

// The pixels as a colour JPEG stream, or empty when the coder fails.
std::string JpegCoded(int w, int h, const std::vector<std::uint32_t>& argb) {
  std::string block(static_cast<std::size_t>(EstimateJpegSize(w, h, kBackgroundQuality)) + 4096, '\0');
  int size = static_cast<int>(block.size());
  if (CompressJpeg(argb.data(), w, h, block.data(), &size, JPEG_FORM_ARGB, JPEG_KIND_COLOR, JPEG_DCT_ACCURATE,
                   kBackgroundQuality) != 1)
    return {};
  block.resize(static_cast<std::size_t>(size));
  return block;
}

// Pushes the arguments, sends the message, drops them; the answer in `into`.
void Send(ScriptWriter& w, std::int32_t id, const std::vector<ScriptOperand>& args,
          ScriptOperand into = Reg(9)) {
  for (const auto& a : args) w.Op("PUSH", kInt, {a});
  w.Op("SEND", kInt, {Imm(id), Imm(static_cast<std::int32_t>(args.size())), into});
  if (!args.empty()) w.Op("DROP", kInt, {Imm(static_cast<std::int32_t>(args.size()))});
}

// r1 = a new script string holding the save file's name (written as UTF-16
// into script memory first).
void SaveFileName(ScriptWriter& w) {
  constexpr std::int32_t kText = 4000;
  std::u16string name(kShotName, kShotName + std::char_traits<char>::length(kShotName));
  name.push_back(0);
  if (name.size() % 2) name.push_back(0);
  for (std::size_t i = 0; i < name.size(); i += 2)
    w.Op("MOVE", kInt,
         {Dir(kText + static_cast<std::int32_t>(2 * i)),
          Imm(static_cast<std::int32_t>(name[i] | name[i + 1] << 16))});
  w.Op("PUSH_ADDRESS", kInt, {Imm(kText)});
  w.Op("SEND", kInt, {Imm(MSG_STRING_CREATE), Imm(1), Reg(1)});
  w.Op("DROP", kInt, {Imm(1)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo <folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path folder = argv[1];
  std::error_code ec;
  fs::create_directories(folder, ec);

  DataLibSection lib;
  // Pictures: the background JPEG coded (encoding 65), the follower
  // uncompressed (33), the button's face and the animation's frame run-length
  // coded (37).
  const std::string background = JpegCoded(kWidth, kHeight, Background());
  if (background.empty()) {
    std::fprintf(stderr, "make_demo: cannot code the background as JPEG\n");
    return 1;
  }
  lib.Add(FourCC("BMAP"), kBackground,
          BuildBmap(0x8000 | 65, kWidth, kHeight, JpegBlock(kWidth, kHeight, background)));
  lib.Add(FourCC("BMAP"), kFollower,
          BuildArgbBmap(kFollowerSize, kFollowerSize, Fill(kFollowerSize, kFollowerSize, kFollowerColour),
                        0x8000));
  lib.Add(FourCC("BMAP"), kButtonFace,
          BuildRleBmap(kButtonW, kButtonH, Fill(kButtonW, kButtonH, kButtonColour), 0x4000));
  lib.Add(FourCC("BMAP"), kAnimFrame,
          BuildRleBmap(kAnimSize, kAnimSize, Fill(kAnimSize, kAnimSize, kAnimColour), 0x4000));

  // The button over its face; the table of where the animation plays.
  lib.Add(FourCC("BUTN"), kButton,
          WriteRectButton(kButtonX, kButtonY, kButtonX + kButtonW, kButtonY + kButtonH));
  lib.Add(FourCC("DTAB"), kTable,
          WriteDataTable(2, 1, {static_cast<std::uint32_t>(kAnimX), static_cast<std::uint32_t>(kAnimY)}));
  // The animation: its frame shown at the animation's place, then held.
  lib.Add(FourCC("ANIM"), kAnim,
          WriteAnim({{4, 0, 0}}, 2, AnimStream().Sprite(kAnimFrame, 0, 0).Hold(1).Words()));

  // The click's chime: a fifth of a second of a falling tone, IMA ADPCM coded,
  // stored as an entry the sound plug-in may open as a stream.
  {
    std::vector<std::int16_t> chime = Tone(4410, 1, 880, 9000);
    for (std::size_t i = 0; i < chime.size(); ++i)
      chime[i] = static_cast<std::int16_t>(chime[i] * static_cast<int>(chime.size() - i) /
                                           static_cast<int>(chime.size()));
    lib.Add(FourCC("WAVE"), kClickSound, WriteWaveResource(1, {{0, 0}}, EncodeIma(chime, 1, {{0, 0}})),
            kStreamableEntry);
  }

  // Script 1: the scene, once the library is ready.
  ScriptWriter setup;
  Send(setup, MSG_SET_BACKGROUND, {Imm(kBackground)});
  Send(setup, MSG_SPRITE_FROM_BMAP, {Imm(kButtonFace), Imm(0), Imm(kButtonX), Imm(kButtonY), Imm(1)});
  Send(setup, MSG_SPRITE_FROM_BMAP,
       {Imm(kFollower), Imm(0), Imm(kWidth / 2 - kFollowerSize / 2), Imm(kHeight / 2 - kFollowerSize / 2),
        Imm(10)});
  setup.Op("RETURN", kInt, {Imm(0)});
  lib.Add(FourCC("SCRP"), 1, setup.Build(0, 4));

  // Script 2 (button, x, y): the follower goes where the pointer is.
  ScriptWriter follow;
  follow.Op("MOVE", kInt, {Reg(1), Dir(-8)})
      .Op("SUB", kInt, {Reg(1), Imm(kFollowerSize / 2)})
      .Op("MOVE", kInt, {Reg(2), Dir(-12)})
      .Op("SUB", kInt, {Reg(2), Imm(kFollowerSize / 2)});
  Send(follow, MSG_SPRITE_REMOVE, {Imm(kFollower), Imm(0)});
  Send(follow, MSG_SPRITE_FROM_BMAP, {Imm(kFollower), Imm(0), Reg(1), Reg(2), Imm(10)});
  follow.Op("RETURN", kInt, {Imm(0)});
  lib.Add(FourCC("SCRP"), 2, follow.Build(0, 12));

  // Script 3 (button, sprite): the animation, at the place the table gives.
  ScriptWriter play;
  Send(play, MSG_TABLE_CELL, {Imm(kTable), Imm(0), Imm(0)}, Reg(1));
  Send(play, MSG_TABLE_CELL, {Imm(kTable), Imm(1), Imm(0)}, Reg(2));
  Send(play, MSG_ANIM_STOP, {Imm(kAnim)});
  Send(play, MSG_ANIM_START, {Imm(kAnim), Reg(1), Reg(2), Imm(5)});
  Send(play, MSG_SOUND_PLAY, {Imm(kClickSound), Imm(0)});
  play.Op("RETURN", kInt, {Imm(0)});
  lib.Add(FourCC("SCRP"), 3, play.Build(0, 8));

  // Script 4: the screen (image -2) exported as a 24-bit BMP file.
  ScriptWriter save;
  SaveFileName(save);
  Send(save, MSG_EXPORT_IMAGE, {Reg(1), Imm(-2), Imm(1), Imm(0), Imm(0)}, Reg(2));
  save.Op("RETURN", kInt, {Reg(2)});
  lib.Add(FourCC("SCRP"), 4, save.Build(0, 8));

  // Script 5: that file read back. Once it is known for a picture, a mark
  // (the animation's frame, at the bottom left) says so; then it is imported
  // into an image of its own, which becomes the background.
  ScriptWriter load;
  SaveFileName(load);
  load.Op("MOVE", kInt, {Dir(4100), Imm(0)}).Op("MOVE", kInt, {Dir(4104), Imm(0)});
  load.Op("PUSH", kInt, {Reg(1)}).Op("PUSH", kInt, {Imm(0)});
  load.Op("PUSH_ADDRESS", kInt, {Imm(4100)}).Op("PUSH_ADDRESS", kInt, {Imm(4104)});
  load.Op("SEND", kInt, {Imm(MSG_IMPORT_IMAGE), Imm(4), Reg(2)}).Op("DROP", kInt, {Imm(4)});
  load.Op("MOVE", kInt, {Reg(0), Reg(2)}).Op("JUMP_IF_ZERO", kInt, {To("end")});
  Send(load, MSG_SPRITE_FROM_BMAP, {Imm(kAnimFrame), Imm(1), Imm(kMarkX), Imm(kMarkY), Imm(5)});
  Send(load, MSG_IMPORT_IMAGE, {Reg(1), Imm(kShotImage), Imm(0), Imm(0)}, Reg(2));
  load.Op("MOVE", kInt, {Reg(0), Reg(2)}).Op("JUMP_IF_ZERO", kInt, {To("end")});
  Send(load, MSG_SET_BACKGROUND, {Imm(kShotImage)});
  load.Label("end").Op("RETURN", kInt, {Reg(2)});
  lib.Add(FourCC("SCRP"), 5, load.Build(0, 8));

  // Script 6: one page printed; script 7 fills it with the screen, as wide
  // as the page and as high as the screen's shape asks.
  ScriptWriter print;
  Send(print, MSG_PRINT, {Imm(1)});
  print.Op("RETURN", kInt, {Reg(9)});
  lib.Add(FourCC("SCRP"), 6, print.Build(0, 4));
  ScriptWriter page;
  page.Op("MOVE", kInt, {Dir(4200), Imm(0)}).Op("MOVE", kInt, {Dir(4204), Imm(0)});
  page.Op("PUSH", kInt, {Imm(2)}).Op("PUSH_ADDRESS", kInt, {Imm(4200)}).Op("PUSH_ADDRESS", kInt, {Imm(4204)});
  page.Op("SEND", kInt, {Imm(MSG_PRINT_GET_PAGE_SIZE), Imm(3), Reg(9)}).Op("DROP", kInt, {Imm(3)});
  page.Op("MOVE", kInt, {Reg(1), Dir(4200)})
      .Op("MOVE", kInt, {Reg(2), Reg(1)})
      .Op("MUL", kInt, {Reg(2), Imm(kHeight)})
      .Op("DIV", kInt, {Reg(2), Imm(kWidth)});
  Send(page, MSG_PRINT_IMAGE, {Imm(-2), Imm(0), Imm(0), Reg(1), Reg(2)});
  page.Op("RETURN", kInt, {Imm(0)});
  lib.Add(FourCC("SCRP"), 7, page.Build(0, 8));

  // Script 8: the movie, into the background at its place.
  ScriptWriter movie;
  Send(movie, MSG_MOVIE_OPEN, {Imm(kMovie), Imm(kMovieX), Imm(kMovieY), Imm(0), Imm(0)}, Reg(2));
  movie.Op("RETURN", kInt, {Reg(2)});
  lib.Add(FourCC("SCRP"), 8, movie.Build(0, 8));

  // The bindings: each table under the id of the message it answers.
  lib.Add(FourCC("EVNT"), MSG_LIBRARY_DATA_READY, WriteEventTable({0}, {{1, 0}}));
  lib.Add(FourCC("EVNT"), MSG_BUTTON_POINTER_MOVED, WriteEventTable({0, 0, 0}, {{2, 0}}));
  lib.Add(FourCC("EVNT"), MSG_MOUSE_LEFT_DOWN, WriteEventTable({0, 0}, {{3, kButton}}));
  lib.Add(FourCC("EVNT"), MSG_KEY_DOWN,
          WriteEventTable({0, 0}, {{4, kExportKey}, {5, kImportKey}, {6, kPrintKey}, {8, kMovieKey}}));
  lib.Add(FourCC("EVNT"), MSG_PRINT_PAGE, WriteEventTable({0}, {{7, 0}}));

  const std::string ini =
      "; The demo product: run it with  dabblix book.ini\r\n"
      "[DLLs]\r\n0=orvax.dll\r\n1=script.dll\r\n2=tessel.dll\r\n3=glimmet.dll\r\n4=tolvane.dll\r\n5=plintar."
      "dll\r\n6=quilbet.dll\r\n"
      "[Libs]\r\n1=DEMO.LIB\r\n"
      "[Binks]\r\n" +
      std::to_string(kMovie) + "=" + kMovieName +
      "\r\n"
      "[Common]\r\nWidth=" +
      std::to_string(kWidth) + "\r\nHeight=" + std::to_string(kHeight) +
      "\r\nFPS=20\r\nStartUp=1\r\nWindowTitle=Crayvonne demo\r\nSaveDir=C:\\Crayvonne\\Saves\r\n"
      "PrintFileIfNoPrinter=C:\\Crayvonne\\Saves\\" +
      std::string(kPrintName) + "\r\n";
  std::ofstream(folder / "book.ini", std::ios::binary) << ini;

  MovieSpec movie_file;
  movie_file.width = kMovieW;
  movie_file.height = kMovieH;
  movie_file.frames = kMovieFrames;
  movie_file.rate = kMovieRate;
  movie_file.audio_codec = "pcm_s16le";
  std::string error;
  if (!MakeMovie(folder / kMovieName, movie_file, &error)) {
    std::fprintf(stderr, "make_demo: ffmpeg cannot make the movie: %s\n", error.c_str());
    return 1;
  }
  std::ofstream(folder / "DEMO.LIB", std::ios::binary) << WriteDataLibrary(lib);
  if (!fs::is_regular_file(folder / "DEMO.LIB")) {
    std::fprintf(stderr, "make_demo: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
