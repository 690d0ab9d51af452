/*
 * Turns lists of colours into palette text and saves it. Lines writes one colour a line in either
 * order of components, PalFileText puts the headings and counts around them, and WritePalFile
 * stores the result.
 */
#include "testkit/palette_files.h"

#include <fstream>

namespace testkit {

namespace {

std::string Lines(const std::vector<PalColour>& colours, bool red_first, const char* line_end) {
  std::string text;
  for (const PalColour& c : colours) {
    // Green stays in the middle; red 1, green 2, blue 3 gives "1 2 3" or "3 2 1".
    const int first = red_first ? c.red : c.blue;
    const int last = red_first ? c.blue : c.red;
    text += std::to_string(first) + " " + std::to_string(c.green) + " " + std::to_string(last) + line_end;
  }
  return text;
}

}  // namespace

std::string PalFileText(const std::vector<PalColour>& colours, PalForm form,
                        const std::vector<PalColour>* reduced, const char* line_end) {
  std::string text;
  if (form == PalForm::kPalFirst) {
    text = std::string("PAL") + line_end + std::to_string(colours.size()) + line_end +
           Lines(colours, true, line_end);
  } else {
    text = std::to_string(colours.size()) + line_end + Lines(colours, false, line_end);
  }
  if (reduced) {
    // This section is red first in both forms. An empty list still writes the heading and a count
    // of 0; only a null pointer leaves it out.
    text += std::string("REDUCEDPAL") + line_end + std::to_string(reduced->size()) + line_end +
            Lines(*reduced, true, line_end);
  }
  return text;
}

void WritePalFile(const std::filesystem::path& path, const std::vector<PalColour>& colours, PalForm form,
                  const std::vector<PalColour>* reduced) {
  // Binary mode keeps the line ends as built; text mode on Windows would turn "\r\n" into
  // "\r\r\n".
  std::ofstream out(path, std::ios::binary);
  out << PalFileText(colours, form, reduced);
}

}  // namespace testkit
