// Writes the seed corpus of the library fuzz target with the library writer.
// usage: datalib_make_corpus DIR
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "common/bus.h"
#include "testkit/datalib_writer.h"

namespace {

std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + seed) % 251);
  return s;
}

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
    s.AddNested(FourCC("ANIM"), 5, stock);
    s.Add(FourCC("BMAP"), 5, Pattern(10, 10));
    Put(dir, "sound_stock", testkit::WriteDataLibrary(s));
  }
  {
    DataLibSection s;
    s.Add(FourCC("BMAP"), 1, "a").Add(FourCC("BMAP"), 1, "b");
    s.types.push_back({FourCC("BMAP"), {}, true});
    s.Add(FourCC("TTAB"), 4, Pattern(25, 11));
    std::string bytes = testkit::WriteDataLibrary(s);
    bytes.resize(bytes.size() - 10);  // truncated
    Put(dir, "truncated", bytes);
  }
  return 0;
}
