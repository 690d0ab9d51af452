#include "mainprog/saved_work.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/msgids.h"
#include "mainprog/host_subscriber.h"
#include "platform/regular_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMaxData = INT32_MAX;

bool ReadAll(int fd, void* buffer, std::int64_t offset, std::int64_t count, std::int64_t* done) {
  auto* p = static_cast<char*>(buffer);
  *done = 0;
  while (*done < count) {
    const ssize_t n = ::pread(fd, p + *done, static_cast<std::size_t>(count - *done), offset + *done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    *done += n;
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, std::int64_t offset, std::int64_t count) {
  const auto* p = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd, p + done, static_cast<std::size_t>(count - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// A regular file opened for reading with its size, or -1.
int OpenForReading(const fs::path& file, std::int64_t* size) {
  std::uint64_t bytes = 0;
  const int fd = plat::OpenRegularFile(file, &bytes);
  if (fd < 0) return -1;
  if (bytes > static_cast<std::uint64_t>(kMaxData)) {
    ::close(fd);
    return -1;
  }
  *size = static_cast<std::int64_t>(bytes);
  return fd;
}

}  // namespace

CSavedWork::~CSavedWork() { EndPass(); }

bool CSavedWork::IsTemporaryName(std::string_view name) {
  // ".~" + the target's name + "." + the six characters mkostemp chose.
  constexpr std::size_t kSuffix = 7;
  if (name.size() < 2 + 1 + kSuffix || name.substr(0, 2) != ".~" || name[name.size() - kSuffix] != '.')
    return false;
  for (std::size_t i = name.size() - kSuffix + 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

int CSavedWork::RemoveLeftovers(const fs::path& folder) {
  // Where saves leave them: beside files saved in the save directory or in
  // a folder directly in it. Deeper folders are not walked: a save
  // directory at the top of a drive would make every start walk the drive.
  // No links are followed.
  constexpr int kDeepestFolder = 1;
  std::error_code ec;
  int removed = 0;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() >= kDeepestFolder) it.disable_recursion_pending();
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (!IsTemporaryName(it->path().filename().string())) continue;
    std::error_code rm_ec;
    if (fs::remove(it->path(), rm_ec)) ++removed;
  }
  return removed;
}

int CSavedWork::HandleMessage(CDispatcher* bus, MessageRecord* msg, MsgWord* result) {
  if (!bus || !msg) return 0;
  if (msg->id != MSG_GET_DATA_SIZE && msg->id != MSG_READ_DATA && msg->id != MSG_WRITE_DATA) return 0;

  // The handle: a script string holding some text; anything else is not ours.
  const auto text = DataHandleText(bus, msg->Arg(0));
  if (!text) return 0;

  *result = 0;
  const auto name = DataFileName(*text);
  if (!name) return 1;
  const auto file = resolve_ ? resolve_(*name) : std::nullopt;
  if (!file) return 1;

  if (msg->id == MSG_GET_DATA_SIZE) {
    *result = static_cast<MsgWord>(Size(*file));
    return 1;
  }
  const std::int64_t offset = msg->IntArg(2);
  const std::int64_t count = msg->IntArg(3);
  const MsgWord buffer = msg->Arg(1);
  if (msg->id == MSG_READ_DATA) {
    // Only the bytes that will be moved need to lie in the caller's block.
    const std::int64_t size = Size(*file);
    const std::int64_t moved =
        (offset < 0 || count < 0 || offset >= size) ? 0 : std::min(count, size - offset);
    if (moved <= 0) return 1;
    char* p = WordArray<char>(buffer, moved);
    if (p) *result = static_cast<MsgWord>(Read(*file, p, offset, moved));
    return 1;
  }
  if (count == 0) return 1;
  const char* p = count > 0 ? WordArray<const char>(buffer, count) : nullptr;
  // A refused buffer fails the write like a full disk does: half a record
  // is never saved.
  *result = static_cast<MsgWord>(Write(*file, p, offset, count));
  return 1;
}

std::string CSavedWork::KeyOf(const fs::path& file) {
  std::string key = file.lexically_normal().string();
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

CSavedWork::Pending* CSavedWork::Find(const fs::path& file) {
  auto it = pending_.find(KeyOf(file));
  return it == pending_.end() ? nullptr : &it->second;
}

void CSavedWork::Discard(Pending& p) {
  p.out.reset();  // the new file goes, the target stays
  p.failed = true;
}

CSavedWork::Pending* CSavedWork::Begin(const fs::path& file) {
  Pending& p = pending_[KeyOf(file)];
  p.target = file;
  p.failed = true;  // until the new file holds the old data

  // The new file beside the target; something other than a writable
  // regular file in the target's place (a link, a folder, a file marked
  // read-only) is not saved over.
  p.out = std::make_unique<plat::FileReplacement>();
  if (!p.out->Begin(file)) {
    const int error = errno;
    p.out.reset();
    ReportFailure(p, plat::WhyNoReplacement(file, error));
    return &p;
  }

  // The old data, when there is a file.
  std::int64_t old_size = 0;
  int old = -1;
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    old = OpenForReading(file, &old_size);
    if (old < 0) {
      ReportFailure(p, "its old data cannot be read");
      Discard(p);
      return &p;
    }
  }
  bool ok = true;
  std::vector<char> chunk(64 * 1024);
  for (std::int64_t at = 0; ok && at < old_size;) {
    std::int64_t got = 0;
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), old_size - at);
    ok = ReadAll(old, chunk.data(), at, want, &got) && got == want &&
         WriteAll(p.out->fd(), chunk.data(), at, got);
    at += got;
  }
  if (old >= 0) ::close(old);
  if (!ok) {
    ReportFailure(p, std::string("copying its old data failed: ") + std::strerror(errno));
    Discard(p);
    return &p;
  }
  // The pass's writes make the new data: it ends where the farthest ends.
  p.end = 0;
  p.failed = false;
  return &p;
}

void CSavedWork::ReportFailure(Pending& p, const std::string& why) {
  if (p.reported) return;
  p.reported = true;
  std::fprintf(stderr, "dabblix: could not save %s: %s\n", p.target.c_str(), why.c_str());
}

std::int64_t CSavedWork::Size(const fs::path& file) {
  if (Pending* p = Find(file); p && !p->failed) return p->end;
  std::int64_t size = 0;
  const int fd = OpenForReading(file, &size);
  if (fd < 0) return 0;
  ::close(fd);
  return size;
}

std::int64_t CSavedWork::Read(const fs::path& file, void* buffer, std::int64_t offset, std::int64_t count) {
  if (!buffer || offset < 0 || count <= 0) return 0;
  Pending* p = Find(file);
  std::int64_t size = 0;
  int fd = -1;
  if (p && !p->failed) {
    fd = p->out->fd();
    size = p->end;
  } else {
    fd = OpenForReading(file, &size);
    if (fd < 0) return 0;
  }
  std::int64_t done = 0;
  if (offset < size) ReadAll(fd, buffer, offset, std::min(count, size - offset), &done);
  if (!p || p->failed) ::close(fd);
  return done;
}

std::int64_t CSavedWork::Write(const fs::path& file, const void* buffer, std::int64_t offset,
                               std::int64_t count) {
  if (count == 0) return 0;
  Pending* p = Find(file);
  if (!p) p = Begin(file);
  if (p->failed) return 0;
  if (!buffer || offset < 0 || count < 0 || offset + count > kMaxData) {
    ReportFailure(*p, "the data to write is not valid");
    Discard(*p);
    return 0;
  }
  if (!WriteAll(p->out->fd(), buffer, offset, count)) {
    ReportFailure(*p, std::string("writing failed: ") + std::strerror(errno));
    Discard(*p);
    return 0;
  }
  p->end = std::max(p->end, offset + count);
  return count;
}

void CSavedWork::EndPass() {
  for (auto& [key, p] : pending_) {
    if (p.failed) continue;
    if (::ftruncate(p.out->fd(), p.end) != 0) p.out->Spoil();
    if (p.out->Commit()) continue;
    ReportFailure(p, std::string("finishing it failed: ") + std::strerror(errno));
    Discard(p);
  }
  pending_.clear();
}
