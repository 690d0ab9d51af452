// Writes the seed corpus of the player's resource fuzz target with the
// resource writers. usage: player_make_corpus DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "testkit/player_resources.h"

namespace {

// Builds small animation, table and button resources in memory and writes each to its own file in
// the directory named on the command line. That directory must exist already, since opening a file
// does not create it. A wrong argument count returns 2 before anything is written.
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
  using testkit::AnimStream;
  Put(dir, "anim_sprites",
      testkit::WriteAnim({{1, 0, 0}, {4, 2, 3}, {4, 0, 0}}, 4,
                         AnimStream()
                             .Item(100)
                             .Sprite(20, -5, 3)
                             .Sprite(21)
                             .Hold(2)
                             .Sprite(22, 1, 1)
                             .Sprite(0)
                             .Item(101)
                             .Sprite(21)
                             .Sprite(20)
                             .Words()));
  // Item 6 equals kId + 1, the second id under which the player target serves the same input
  // bytes.
  Put(dir, "anim_nested",
      testkit::WriteAnim({{3, 0, 0}, {2, 0, 0}, {4, 0, 0}}, 3,
                         AnimStream().Item(6).Item(9).Sprite(30).Hold(3).Hold(3).Hold(3).Words()));
  const std::vector<std::uint32_t> tags = {1, 2, 3, 4, 5, 6};
  // The value 7 fills cells 0, 2, 4 and 5, whose tags are 1, 3, 5 and 6, so equal values can still
  // be told apart by tag.
  Put(dir, "table_tags", testkit::WriteDataTable(3, 2, {7, 0, 7, 0, 7, 7}, &tags));
  Put(dir, "table_plain", testkit::WriteDataTable(2, 2, {1, 2, 3, 4}));
  // Counts whose byte size wraps 64 bits, over three cells.
  Put(dir, "table_wraps", testkit::WriteDataTable(0x80000000u, 0x80000000u, {1, 2, 3}));
  Put(dir, "button_rect", testkit::WriteRectButton(10, 10, 20, 20));
  Put(dir, "button_ellipse", testkit::WriteEllipseButton(0, 0, 20, 10));
  Put(dir, "button_polygon", testkit::WritePolygonButton({{0, 0}, {50, 10}, {40, 60}, {5, 30}}));
  Put(dir, "button_sprites", testkit::WriteSpriteButton({3, 9, 12}));
  return 0;
}
