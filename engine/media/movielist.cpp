/*
 * Reads a text list line by line into a frame file name and a series of numbered sounds, then
 * checks those numbers and names in a second, separate call. Both calls answer an empty string for
 * success or a finished message for the user. The list is built in a local and moved to the caller
 * only at the end, so a failed read leaves the caller's list untouched.
 */
#include "engine/media/movielist.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// The pattern with its "%s" and "%d" replaced in order.
std::string Fill(const char* pattern, const std::string& a, const std::string& b = {}) {
  std::string out;
  int used = 0;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      // The letter is not looked at: the first placeholder takes `a`, later ones `b`, so a number
      // must come as text.
      out += used++ == 0 ? a : b;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The line without its comment and surrounding blanks.
std::string Content(std::string line) {
  if (const std::size_t c = line.find("//"); c != std::string::npos) line.erase(c);
  std::size_t a = 0;
  std::size_t b = line.size();
  while (a < b && Blank(line[a])) ++a;
  while (b > a && Blank(line[b - 1])) --b;
  return line.substr(a, b - a);
}

}  // namespace

std::string MovieList_read(std::istream& in, const std::string& listName, MovieList* out) {
  MovieList list;
  bool haveFrames = false;
  std::string line;
  for (std::size_t lines = 0; std::getline(in, line); ++lines) {
    // Skipped lines count too: 10000 lines pass, one more is refused.
    if (lines >= kMovieListLinesMax) return Fill("Error reading movie description file %s.", listName);
    const std::string text = Content(line);
    if (text.empty()) continue;
    if (!haveFrames) {
      list.frameFile = text;
      haveFrames = true;
      continue;
    }
    // "%d %s"
    const char* p = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(p, &end, 10);
    // The number must end at a blank or the line's end, so "12abc" is refused, while a bare "12"
    // passes here and fails below for want of a name.
    if (end == p || errno == ERANGE || n < INT32_MIN || n > INT32_MAX || (*end != '\0' && !Blank(*end)))
      return Fill("Error reading movie description file %s.", listName);
    std::string name = end;
    std::size_t a = 0;
    while (a < name.size() && Blank(name[a])) ++a;
    name.erase(0, a);
    if (const std::size_t b = name.find_first_of(" \t"); b != std::string::npos) name.erase(b);
    if (name.empty() || name.size() > kMovieListNameMax)
      return Fill("Invalid spot sound file name in %s.", listName);
    list.spots.push_back({static_cast<std::int32_t>(n), name});
  }
  if (!haveFrames) return Fill("Error reading from %s.", listName);
  *out = std::move(list);
  return {};
}

std::string MovieList_checkSpots(const MovieList& list, std::int32_t frameCount, const std::string& listName,
                                 const std::function<bool(const std::string&)>& exists) {
  std::int32_t previous = INT32_MIN;
  for (const MovieListSpot& s : list.spots) {
    // Equal numbers pass, so several sounds may start at one frame.
    if (s.frame < previous) return Fill("Spot sound frame numbers not in ascending order in %s.", listName);
    previous = s.frame;
    // a number equal to the frame count is refused as well
    if (s.frame >= frameCount)
      return Fill("Invalid frame number %d for spot sound in %s.", std::to_string(s.frame), listName);
    if (!exists(s.name)) return Fill("Spot sound file %s does not exist in %s.", s.name, listName);
  }
  return {};
}
