// A scratch folder for a whole process (fuzz targets, benchmarks): made once
// under the system's temporary folder (or in memory, when asked and the host
// has a memory file system) and removed with everything in it when the
// process exits.
#pragma once

#include <string>

namespace testkit {

// Makes a fresh folder named `prefix` plus a random part; ends the process
// when it cannot be made. With `in_memory` the folder goes to /dev/shm when
// one can be made there (a fuzz target writes and reads its files for every
// input, and a disk's journal would take most of its time).
std::string ProcessScratchDir(const char* prefix, bool in_memory = false);

}  // namespace testkit
