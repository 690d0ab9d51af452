#include "testkit/palette_files.h"

#include <fstream>

namespace testkit {

namespace {

std::string Lines(const std::vector<PalColour>& colours, bool redFirst, const char* lineEnd) {
  std::string text;
  for (const PalColour& c : colours) {
    const int first = redFirst ? c.red : c.blue;
    const int last = redFirst ? c.blue : c.red;
    text += std::to_string(first) + " " + std::to_string(c.green) + " " + std::to_string(last) + lineEnd;
  }
  return text;
}

}  // namespace

std::string PalFileText(const std::vector<PalColour>& colours, PalForm form,
                        const std::vector<PalColour>* reduced, const char* lineEnd) {
  std::string text;
  if (form == PalForm::kPalFirst) {
    text = std::string("PAL") + lineEnd + std::to_string(colours.size()) + lineEnd +
           Lines(colours, true, lineEnd);
  } else {
    text = std::to_string(colours.size()) + lineEnd + Lines(colours, false, lineEnd);
  }
  if (reduced) {
    text += std::string("REDUCEDPAL") + lineEnd + std::to_string(reduced->size()) + lineEnd +
            Lines(*reduced, true, lineEnd);
  }
  return text;
}

void WritePalFile(const std::filesystem::path& path, const std::vector<PalColour>& colours, PalForm form,
                  const std::vector<PalColour>* reduced) {
  std::ofstream out(path, std::ios::binary);
  out << PalFileText(colours, form, reduced);
}

}  // namespace testkit
