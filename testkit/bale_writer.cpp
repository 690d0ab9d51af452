/*
 * Collects folders, files and links as a tree in memory and turns the tree into one archive
 * string. The Add methods grow it under root_; Build first runs Place, which gives each node its
 * absolute offset, then Emit, which writes blocks and data in the same walk order. The two passes
 * must agree byte for byte, since a block names the offsets of things written after it.
 */
#include "testkit/bale_writer.h"

#include <fstream>

#include "platform/le_bytes.h"

namespace testkit {

struct BaleWriter::Node {
  std::string name;
  std::uint16_t kind = 0;  // 0x8000 folder, 1 link, 0 file
  std::string data;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::vector<std::unique_ptr<Node>> children;
  std::uint32_t offset = 0;
  // Changes only the order of the entries in the folder's block; the file's data still follows in
  // child order, so Place need not look at it.
  bool ahead_of_dots = false;
};

namespace {

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Must equal what Emit writes for the block: 4 bytes of entry count, 20 per entry, 4 of name-table
// length, and each name with its zero byte. A folder holding one file "a" takes 53 + 22 = 75
// bytes.
std::uint32_t BlockSize(const BaleWriter::Node& dir) {
  std::uint32_t n = 8 + 2 * 20 + 2 + 3;  // "." and ".."
  for (const auto& c : dir.children) n += 20 + std::uint32_t(c->name.size()) + 1;
  return n;
}

// Works depth first and returns the first free offset, so a subfolder's whole content lies before
// its next sibling. A root at 0 with one 10-byte file "a" puts that file at 75 and returns 85.
std::uint32_t Place(BaleWriter::Node& dir, std::uint32_t at) {
  dir.offset = at;
  at += BlockSize(dir);
  for (auto& c : dir.children) {
    if (c->kind == 0x8000) {
      at = Place(*c, at);
    } else {
      c->offset = at;
      at += std::uint32_t(c->data.size());
    }
  }
  return at;
}

void Emit(const BaleWriter::Node& dir, std::uint32_t parent_offset, std::string& out) {
  struct E {
    std::string name;
    std::uint32_t offset, size;
    std::uint16_t kind, date, time;
  };
  std::vector<E> entries;
  auto add_children = [&](bool ahead) {
    for (const auto& c : dir.children)
      if (c->ahead_of_dots == ahead)
        entries.push_back({c->name, c->offset, c->kind == 0x8000 ? 0u : std::uint32_t(c->data.size()),
                           c->kind, c->date, c->time});
  };
  add_children(true);
  entries.push_back({".", dir.offset, 0, 0x8000, 0, 0});
  entries.push_back({"..", parent_offset, 0, 0x8000, 0, 0});
  add_children(false);
  le::Append32(out, std::uint32_t(entries.size()));
  std::string names;
  for (const auto& e : entries) {
    // The name's place counts from the start of the name table, which at this point holds just the
    // names of the earlier entries.
    le::Append32(out, std::uint32_t(names.size()));
    le::Append32(out, e.offset);
    le::Append32(out, e.size);
    le::Append16(out, e.kind);
    le::Append16(out, 0);
    le::Append16(out, e.date);
    le::Append16(out, e.time);
    names += e.name;
    names.push_back('\0');
  }
  le::Append32(out, std::uint32_t(names.size()));
  out += names;
  for (const auto& c : dir.children) {
    if (c->kind == 0x8000)
      Emit(*c, dir.offset, out);
    else
      out += c->data;
  }
}

}  // namespace

BaleWriter::BaleWriter() : root_(std::make_unique<Node>()) { root_->kind = 0x8000; }
BaleWriter::~BaleWriter() = default;

// Makes each missing folder whatever the second argument says. Names must match exactly, and a
// file or link of the same name does not count; an empty path gives the root.
BaleWriter::Node* BaleWriter::Folder(const std::string& path, bool) {
  Node* cur = root_.get();
  for (const auto& part : Split(path)) {
    Node* found = nullptr;
    for (auto& c : cur->children)
      if (c->name == part && c->kind == 0x8000) found = c.get();
    if (!found) {
      cur->children.push_back(std::make_unique<Node>());
      found = cur->children.back().get();
      found->name = part;
      found->kind = 0x8000;
    }
    cur = found;
  }
  return cur;
}

void BaleWriter::AddDirectory(const std::string& path) { Folder(path, true); }

void BaleWriter::AddFile(const std::string& path, const std::string& data, std::uint16_t date,
                         std::uint16_t time) {
  auto parts = Split(path);
  if (parts.empty()) return;
  std::string dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir += parts[i] + "\\";
  Node* parent = Folder(dir, true);
  parent->children.push_back(std::make_unique<Node>());
  Node& n = *parent->children.back();
  n.name = parts.back();
  n.data = data;
  n.date = date;
  n.time = time;
}

void BaleWriter::AddFileAheadOfDots(const std::string& path, const std::string& data) {
  AddFile(path, data);
  auto parts = Split(path);
  std::string dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir += parts[i] + "\\";
  Folder(dir, true)->children.back()->ahead_of_dots = true;
}

void BaleWriter::AddLink(const std::string& path, const std::string& link_text) {
  AddFile(path, link_text);
  auto parts = Split(path);
  std::string dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir += parts[i] + "\\";
  Folder(dir, true)->children.back()->kind = 1;
}

std::string BaleWriter::Build() const {
  // Offsets are set anew on each call, so more entries may be added between two builds.
  Place(*root_, 0);
  std::string out;
  Emit(*root_, 0xFFFFFFFFu, out);
  le::Append32(out, 0xBA1E0100u);
  return out;
}

bool BaleWriter::Write(const std::filesystem::path& host_file) const {
  std::ofstream f(host_file, std::ios::binary | std::ios::trunc);
  std::string bytes = Build();
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace testkit
