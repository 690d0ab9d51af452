// Writer of the engine's text palette files (".pal"), in both forms: "PAL"
// then the count with red, green, blue lines, or the count first with blue,
// green, red lines; optionally followed by a "REDUCEDPAL" section.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

struct PalColour {
  int red = 0;
  int green = 0;
  int blue = 0;
};

enum class PalForm { kPalFirst, kCountFirst };

std::string PalFileText(const std::vector<PalColour>& colours, PalForm form = PalForm::kPalFirst,
                        const std::vector<PalColour>* reduced = nullptr, const char* line_end = "\r\n");
void WritePalFile(const std::filesystem::path& path, const std::vector<PalColour>& colours,
                  PalForm form = PalForm::kPalFirst, const std::vector<PalColour>* reduced = nullptr);

}  // namespace testkit
