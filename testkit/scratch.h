// A scratch folder for a whole process (fuzz targets, benchmarks): made once
// under the system's temporary folder and removed with everything in it when
// the process exits.
#pragma once

#include <string>

namespace testkit {

// Makes a fresh folder named `prefix` plus a random part; ends the process
// when it cannot be made.
std::string ProcessScratchDir(const char* prefix);

}  // namespace testkit
