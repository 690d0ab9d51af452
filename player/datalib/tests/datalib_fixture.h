// A resource service on a fake bus, with libraries written into a scratch
// folder mapped as drive C: and their paths served from fake settings.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "platform/winpath.h"
#include "player/datalib/play_doc.h"
#include "testkit/datalib_writer.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_settings.h"
#include "testkit/tempdir.h"

namespace datalib_test {

// Gives the data library tests a resource service that runs on a fake bus, with its library files
// in a scratch folder. A test builds a section, PutLibrary writes it to disk and enters its path
// in the fake settings, and opening that number on the service then finds the file through the
// drive map. What the service sends is read back from the bus log.
constexpr std::uint32_t kBmap = FourCC("BMAP");
constexpr std::uint32_t kAnim = FourCC("ANIM");
constexpr std::uint32_t kWave = FourCC("WAVE");
constexpr std::uint32_t kStoc = FourCC("STOC");
constexpr std::uint32_t kButn = FourCC("BUTN");

// Bytes 0, 1, 2, ... (mod 251) starting at `seed`, so that shifted reads show.
inline std::string Pattern(std::size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  // The period of 251 is prime, so data shifted by a round amount such as 100 or 256 does not
  // match; only shifts by multiples of 251 go unnoticed.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + seed) % 251);
  return s;
}

// A null pointer gives an empty string, so a failed lookup shows up as a mismatch instead of a
// crash.
inline std::string Bytes(const void* p, std::size_t n) {
  return p ? std::string(static_cast<const char*>(p), n) : std::string();
}

class DataLibFixture : public ::testing::Test {
 protected:
  DataLibFixture() {
    // The drive map, path resolver and settings are all in place before Init hands the service its
    // bus.
    drives_.Map('C', dir_.Path());
    doc_.SetPathResolver(datalib::CPlayDoc::DriveMapResolver(drives_));
    settings_.Install(bus_);
    doc_.Init(&bus_);
  }
  ~DataLibFixture() override {
    doc_.CloseAllLibraries();
    doc_.DeInit();
  }

  // Writes library `number` and names it under Libs.
  void PutLibrary(int number, const std::string& bytes) {
    const std::string name = "lib" + std::to_string(number) + ".dat";
    dir_.WriteFile("libs/" + name, bytes);
    // The path says LIBS while the folder is written as libs, so opening relies on the drive map
    // ignoring case.
    settings_.Set("Libs", std::to_string(number), "C:\\LIBS\\" + name);
  }
  void PutLibrary(int number, const testkit::DataLibSection& s) {
    PutLibrary(number, testkit::WriteDataLibrary(s));
  }
  std::filesystem::path HostPath(int number) const {
    return dir_.Path() / "libs" / ("lib" + std::to_string(number) + ".dat");
  }

  // Messages of one id, as {args...}.
  std::vector<std::vector<MsgWord>> Sent(std::int32_t id) const {
    std::vector<std::vector<MsgWord>> out;
    for (const auto& s : bus_.LogOf(id)) out.push_back(s.args);
    return out;
  }
  std::vector<std::pair<MsgWord, MsgWord>> Loaded() const { return IdTypes(MSG_RESOURCE_LOADED); }
  std::vector<std::pair<MsgWord, MsgWord>> Unloaded() const { return IdTypes(MSG_RESOURCE_UNLOADED); }
  std::vector<std::pair<MsgWord, MsgWord>> IdTypes(std::int32_t msg) const {
    std::vector<std::pair<MsgWord, MsgWord>> out;
    // The checked access throws if a message carries fewer than two arguments, which fails the
    // test.
    for (const auto& s : bus_.LogOf(msg)) out.emplace_back(s.args.at(0), s.args.at(1));
    return out;
  }
  static MsgWord T(std::uint32_t type) { return IntWord(static_cast<std::int32_t>(type)); }

  testkit::TempDir dir_;
  plat::DriveMap drives_;
  testkit::FakeBus bus_;
  testkit::FakeSettings settings_;
  // Declared last, so it is destroyed before the bus, settings and drive map it was set up with.
  datalib::CPlayDoc doc_;
};

}  // namespace datalib_test
