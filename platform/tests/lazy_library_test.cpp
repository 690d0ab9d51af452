// Libraries opened on first use: a missing one makes its feature fail the
// way it fails without its device or service, with an error naming the
// library, and never crashes; once there again, the feature works.
#include "platform/lazy_library.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_chooser.h"
#include "platform/printer.h"
#include "platform/sdl_window.h"
#include "platform/sequencer.h"
#include "platform/sound_output.h"
#include "platform/window.h"
#include "testkit/tempdir.h"

namespace {

// Points a library at another file for one test, and back.
class ScopedLibraryFile {
 public:
  ScopedLibraryFile(const char* key, const char* file) : key_(key) {
    plat::LazyLibrary_OverrideFile(key, file);
  }
  ~ScopedLibraryFile() { plat::LazyLibrary_OverrideFile(key_, nullptr); }

 private:
  const char* key_;
};

struct MissingCase {
  const char* key;
  // The feature's first use: true when it failed as without its service;
  // `detail` receives the feature's own words for the failure, if any.
  std::function<bool(std::string* detail)> failsCleanly;
};

const MissingCase kMissingCases[] = {
    {"cups",
     [](std::string*) {
       auto cups = plat::PrintService_cups();
       std::string name;
       plat::PrinterGeometry g;
       return !cups->DefaultDestination(&name) && !cups->Geometry("any", &g) &&
              !cups->Submit("any", "/nonexistent.pdf", "title");
     }},
    {"cairo",
     [](std::string*) {
       plat::FakePrintService service;
       return plat::PrinterDC::Create(service, "Test printer") == nullptr;
     }},
    {"fluidsynth",
     [](std::string*) {
       // any existing file as the font, so that the device gets as far as
       // the synthesizer
       testkit::TempDir dir;
       const std::string font = dir.WriteFile("font.sf2", "not read").string();
       plat::SetSynthSoundFont(font);
       std::uint16_t id = 0;
       const int code = plat::CurrentSequencer().OpenDevice(&id);
       plat::SetSynthSoundFont("");
       return code == plat::MCIERR_SEQ_NOMIDIPRESENT;
     }},
    {"sdl",
     [](std::string* detail) {
       testkit::ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
       std::string error;
       const bool no_window = plat::SdlWindow::Create("test", &error) == nullptr;
       plat::SdlSoundOutput sound;
       const bool no_sound = !sound.Open(plat::SoundFormat{});
       *detail = error + " / " + sound.Error();
       return no_window && no_sound;
     }},
    {"gio",
     [](std::string* detail) {
       testkit::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
       plat::FileChooserOptions options;
       options.use_programs = false;
       const plat::FileChooserResult result = plat::ChooseFile(plat::FileChooserRequest{}, options);
       *detail = result.note;
       return !result.chosen;
     }},
    {"png",
     [](std::string*) {
       // no picture, and nothing left behind in its place
       testkit::TempDir dir;
       const std::filesystem::path file = dir.Path() / "frame.png";
       const bool written = plat::WriteRgbPng(file.string(), 2, 2, std::vector<std::uint8_t>(12, 200));
       return !written && std::filesystem::is_empty(dir.Path());
     }},
};

TEST(LazyLibraryTest, MissingLibraryFailsItsFeatureWithAnErrorNamingIt) {
  for (const MissingCase& c : kMissingCases) {
    SCOPED_TRACE(c.key);
    const std::string file = std::string("libkf-absent-") + c.key + ".so.0";
    ScopedLibraryFile missing(c.key, file.c_str());
    std::string detail;
    EXPECT_TRUE(c.failsCleanly(&detail));
    const std::string error = plat::LazyLibrary_Error(c.key);
    EXPECT_NE(error.find(file), std::string::npos) << error;
    // where the feature passes its reason on, the reason names the library
    if (!detail.empty()) {
      EXPECT_NE(detail.find(file), std::string::npos) << detail;
    }
  }
}

TEST(LazyLibraryTest, LibraryLackingAFunctionIsMissingToo) {
  // a library that is there but is not CUPS
  ScopedLibraryFile wrong("cups", "libm.so.6");
  std::string name;
  EXPECT_FALSE(plat::PrintService_cups()->DefaultDestination(&name));
  const std::string error = plat::LazyLibrary_Error("cups");
  EXPECT_NE(error.find("libm.so.6"), std::string::npos) << error;
  EXPECT_NE(error.find("has no function cups"), std::string::npos) << error;
}

TEST(LazyLibraryTest, LibraryOpensAgainOnceItIsThere) {
  {
    ScopedLibraryFile missing("cairo", "libkf-absent-cairo.so.0");
    plat::FakePrintService service;
    EXPECT_EQ(plat::PrinterDC::Create(service, "Test printer"), nullptr);
  }
  plat::FakePrintService service;
  auto dc = plat::PrinterDC::Create(service, "Test printer");
  ASSERT_NE(dc, nullptr);
  EXPECT_TRUE(dc->StartDoc("a page"));
  EXPECT_TRUE(dc->EndDoc());
  EXPECT_EQ(service.submitted, 1);
  EXPECT_EQ(plat::LazyLibrary_Error("cairo"), "");
}

}  // namespace
