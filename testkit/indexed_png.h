// 8-bit pictures written as PNG files, so that a failed comparison of two
// pictures leaves files to look at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace testkit {

// The row y of an 8-bit picture (y from the top).
using IndexedRows = std::function<const std::uint8_t*(int y)>;

// Writes the picture as an RGB PNG file, each index in a colour of its own
// (neighbouring indices far apart); false when it cannot be written.
bool WriteIndexedPng(const std::string& path, int width, int height, const IndexedRows& rows);

// When the two pictures of that size differ, writes them as
// "<folder>/<name>-got.png" and "<folder>/<name>-want.png" and answers a line
// naming both files; "" when they are the same.
std::string SaveIfDifferent(const std::string& folder, const std::string& name, int width, int height,
                            const IndexedRows& got, const IndexedRows& want);

}  // namespace testkit
