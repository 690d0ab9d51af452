// Movie lists: the small text files that name a movie's frame file and the
// spot sounds that start at given frames. Lines are read one after another;
// "//" starts a comment, lines of blanks, tabs and line ends are skipped; the
// first line names the frame file and every further line is a 1-based frame
// number and a sound file name.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

struct MovieListSpot {
  std::int32_t frame = 0;  // as written: 1-based, 0 or less before the first frame
  std::string name;
};

struct MovieList {
  std::string frameFile;
  std::vector<MovieListSpot> spots;
};

constexpr std::size_t kMovieListNameMax = 255;
constexpr std::size_t kMovieListLinesMax = 10000;

// Reads the list; "" when it is sound, else the message naming `listName`.
std::string MovieList_read(std::istream& in, const std::string& listName, MovieList* out);
// Checks the spot lines against the movie's frame count and the sound files
// (already resolved by the caller); "" or the message.
std::string MovieList_checkSpots(const MovieList& list, std::int32_t frameCount, const std::string& listName,
                                 const std::function<bool(const std::string&)>& exists);
