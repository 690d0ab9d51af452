// Movie lists: the frame file line, spot lines, comments and blank lines,
// and the checks of the spot lines with their messages.
#include "engine/media/movielist.h"

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testkit/lzh3_writer.h"

namespace {

// Parses the text from memory; the path is only a label that turns up in the messages. An empty
// return means the list was read.
std::string Read(const std::string& text, MovieList* list) {
  std::istringstream in(text);
  return MovieList_read(in, "C:\\M.MVL", list);
}

TEST(MovieList, WriterTextReadsBack) {
  for (bool comments : {false, true}) {
    MovieList list;
    // Two spots share frame 3: both must survive as separate entries, in the order of the text.
    ASSERT_EQ(Read(testkit::MovieListText("FRAMES.LZH", {{0, "A.SND"}, {3, "B.SND"}, {3, "C.SND"}}, comments),
                   &list),
              "");
    EXPECT_EQ(list.frameFile, "FRAMES.LZH");
    // Stops the test here on a wrong count, since the lines below index into the vector.
    ASSERT_EQ(list.spots.size(), 3u);
    EXPECT_EQ(list.spots[0].frame, 0);
    EXPECT_EQ(list.spots[0].name, "A.SND");
    EXPECT_EQ(list.spots[2].frame, 3);
    EXPECT_EQ(list.spots[2].name, "C.SND");
  }
  MovieList list;
  // The reader takes a negative frame number, and neither the comment nor the blanks before it may
  // end up in the name.
  EXPECT_EQ(Read("F.LZH\n-2\tPRE.SND   // before the first frame\n", &list), "");
  ASSERT_EQ(list.spots.size(), 1u);
  EXPECT_EQ(list.spots[0].frame, -2);
  EXPECT_EQ(list.spots[0].name, "PRE.SND");
}

TEST(MovieList, BadListsGiveTheirMessages) {
  // The message tells how far reading got. Without a frame file line it is the general read error;
  // a first field that is no whole number, or one too large for 32 bits, blames the description; a
  // good number followed by no name, a commented-out name or one of 256 characters blames the
  // name.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "Error reading from C:\\M.MVL."},
      {"// only a comment\n  \t\n", "Error reading from C:\\M.MVL."},
      {"F.LZH\nA.SND 3\n", "Error reading movie description file C:\\M.MVL."},
      {"F.LZH\n3x A.SND\n", "Error reading movie description file C:\\M.MVL."},
      {"F.LZH\n99999999999 A.SND\n", "Error reading movie description file C:\\M.MVL."},
      {"F.LZH\n3\n", "Invalid spot sound file name in C:\\M.MVL."},
      {"F.LZH\n3 //A.SND\n", "Invalid spot sound file name in C:\\M.MVL."},
      {"F.LZH\n3 " + std::string(256, 'N') + "\n", "Invalid spot sound file name in C:\\M.MVL."},
  };
  for (const auto& c : cases) {
    MovieList list;
    EXPECT_EQ(Read(c.text, &list), c.message) << c.text;
  }
}

TEST(MovieList, SpotChecksAgainstTheFramesAndFiles) {
  const std::set<std::string> present = {"A.SND", "B.SND"};
  const auto exists = [&](const std::string& n) { return present.count(n) != 0; };
  // With 10 frames the last valid number is 9. Equal neighbours such as 2, 2 count as ascending;
  // 3, 2 do not.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"F\n0 A.SND\n2 B.SND\n2 A.SND\n9 B.SND\n", ""},
      {"F\n3 A.SND\n2 B.SND\n", "Spot sound frame numbers not in ascending order in C:\\M.MVL."},
      {"F\n10 A.SND\n", "Invalid frame number 10 for spot sound in C:\\M.MVL."},  // the frame count itself
      {"F\n11 A.SND\n", "Invalid frame number 11 for spot sound in C:\\M.MVL."},
      {"F\n1 C.SND\n", "Spot sound file C.SND does not exist in C:\\M.MVL."},
  };
  for (const auto& c : cases) {
    MovieList list;
    // Reading must succeed even for these lists: order, range and missing files are reported only
    // by the separate check.
    ASSERT_EQ(Read(c.text, &list), "") << c.text;
    EXPECT_EQ(MovieList_checkSpots(list, 10, "C:\\M.MVL", exists), c.message) << c.text;
  }
}

}  // namespace
