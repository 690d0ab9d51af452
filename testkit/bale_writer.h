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
  void AddDirectory(const std::string& path);
  void AddFile(const std::string& path, const std::string& data, std::uint16_t date = 0,
               std::uint16_t time = 0);
  void AddLink(const std::string& path, const std::string& link_text);
  // A file listed in its folder's block before the "." and ".." entries
  // (other tools write such blocks; its name may even be "..").
  void AddFileAheadOfDots(const std::string& path, const std::string& data);

  std::string Build() const;
  bool Write(const std::filesystem::path& host_file) const;

  struct Node;

 private:
  Node* Folder(const std::string& path, bool create);
  std::unique_ptr<Node> root_;
};

}  // namespace testkit
