// Writes bale archives for tests, fuzz seeds and benchmarks: folders (each
// block with its "." and ".." entries), files and links, placed in the
// order they were added.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

class BaleWriter {
 public:
  BaleWriter();
  ~BaleWriter();
  // Paths use '\' between names; missing folders on the way are made. Names
  // keep the case they are given in.
  void addDirectory(const std::string& path);
  void addFile(const std::string& path, const std::string& data, std::uint16_t date = 0,
               std::uint16_t time = 0);
  void addLink(const std::string& path, const std::string& linkText);

  std::string build() const;
  bool write(const std::filesystem::path& hostFile) const;

  struct Node;

 private:
  Node* folder(const std::string& path, bool create);
  std::unique_ptr<Node> root_;
};

}  // namespace testkit
