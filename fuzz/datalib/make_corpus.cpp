// Writes the seed corpus of the library fuzz target with the library writer.
// usage: datalib_make_corpus DIR
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "common/bus.h"
#include "testkit/datalib_writer.h"
#include "testkit/player_resources.h"

namespace {

// Different seeds shift the sequence, so resources can be told apart by content. The values repeat
// after 251 bytes, which does not line up with power-of-two block sizes.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + seed) % 251);
  return s;
}

// The directory must already exist, since opening a file does not create it. Binary mode keeps the
// bytes unchanged.
void Put(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  using testkit::DataLibSection;
  {
    DataLibSection s;
    s.Add(FourCC("BMAP"), 1, std::string("\xDE\xAD\xBE\xEF", 4));
    Put(dir, "smallest", testkit::WriteDataLibrary(s));
  }
  {
    DataLibSection s;
    s.Add(FourCC("BMAP"), 1, Pattern(300, 0)).Add(FourCC("BUTN"), 2, Pattern(40, 1));
    // Id 7 comes twice with id 8 between, so the entries of one sound are not neighbours.
    s.Add(FourCC("WAVE"), 7, Pattern(50, 2), 0x81)
        .Add(FourCC("WAVE"), 8, "x")
        .Add(FourCC("WAVE"), 7, Pattern(60, 3));
    s.Add(FourCC("SCRP"), 9, Pattern(100, 4), 2);
    s.Add(FourCC("STR "), 3, Pattern(20, 5), 1);
    Put(dir, "kinds_and_chunks", testkit::WriteDataLibrary(s));
  }
  {
    auto stock = std::make_shared<DataLibSection>();
    stock->word12 = 129;
    stock->Add(FourCC("ANIM"), 5, Pattern(64, 6), 0x20);
    stock->Add(FourCC("WAVE"), 1, Pattern(900, 7), 0x80).Add(FourCC("WAVE"), 1, Pattern(900, 8));
    stock->Add(FourCC("WAVE"), 2, Pattern(30, 9));
    DataLibSection s;
    // The stock is nested under ANIM 5 and holds an ANIM 5 of its own, beside a plain BMAP that
    // shares the id.
    s.AddNested(FourCC("ANIM"), 5, stock);
    s.Add(FourCC("BMAP"), 5, Pattern(10, 10));
    Put(dir, "sound_stock", testkit::WriteDataLibrary(s));
  }
  {
    DataLibSection s;
    s.Add(FourCC("BMAP"), 1, "a").Add(FourCC("BMAP"), 1, "b");
    // Adds a second, empty list for a type that already has one, after two entries with the same
    // type and id.
    s.types.push_back({FourCC("BMAP"), {}, true});
    s.Add(FourCC("TTAB"), 4, Pattern(25, 11));
    std::string bytes = testkit::WriteDataLibrary(s);
    // Cuts the end off after writing, so the tables still describe bytes that are gone. The file
    // must be longer than 10 bytes, or the size would wrap.
    bytes.resize(bytes.size() - 10);  // truncated
    Put(dir, "truncated", bytes);
  }
  {
    // Three libraries, newest last: empty entries over real ones, resources
    // inside nested archives over plain ones and the other way round.
    auto archive = [](std::uint32_t type, std::uint16_t id, const std::string& bytes) {
      auto a = std::make_shared<DataLibSection>();
      a->Add(FourCC("WAVE"), 1, Pattern(700, 12));
      a->Add(type, id, bytes);
      return a;
    };
    const std::string table = testkit::WriteDataTable(2, 1, {17, 19});
    const std::string anim =
        testkit::WriteAnim({{1, 0, 0}}, 2, testkit::AnimStream().Item(0x7001).Hold(1).Words());
    DataLibSection oldest, middle, newest;
    // The ids here come back in the newer libraries, so that lookups have to choose between
    // versions of one resource.
    oldest.Add(FourCC("DTAB"), 3, table).Add(FourCC("ANIM"), 4, anim).Add(FourCC("BMAP"), 7, Pattern(12, 13));
    oldest.AddNested(FourCC("SCRP"), 9, archive(FourCC("SCRP"), 9, Pattern(40, 14)));
    middle.Add(FourCC("DTAB"), 3, "").Add(FourCC("ANIM"), 4, "").Add(FourCC("BMAP"), 7, "", 2);
    middle.AddNested(FourCC("BMAP"), 8, archive(FourCC("BMAP"), 8, ""));
    // The table keeps just its first 20 bytes, so a damaged nested copy lies over the complete one
    // in the oldest library.
    newest.AddNested(FourCC("DTAB"), 3, archive(FourCC("DTAB"), 3, table.substr(0, 20)));
    newest.AddNested(FourCC("ANIM"), 4, archive(FourCC("ANIM"), 4, anim));
    newest.Add(FourCC("SCRP"), 9, "");
    // Must match the separator the fuzz target splits on, or the whole seed would be read as one
    // library.
    const std::string sep = "#LIB";
    Put(dir, "three_libraries",
        testkit::WriteDataLibrary(oldest) + sep + testkit::WriteDataLibrary(middle) + sep +
            testkit::WriteDataLibrary(newest));
    // Without the middle library, the newest entries lie directly over real ones instead of empty
    // ones.
    Put(dir, "two_libraries", testkit::WriteDataLibrary(oldest) + sep + testkit::WriteDataLibrary(newest));
  }
  return 0;
}
