// The child's saved work: the data-stream messages (MSG_GET_DATA_SIZE,
// MSG_READ_DATA, MSG_WRITE_DATA) answered with files of the save directory.
//
// A data handle that is the index of a script string whose text is a file
// name names that file, in the save directory. Any other handle is left to
// whatever else subscribes: no answer, the result untouched.
//
// Only regular files are read or replaced: a device or a pipe in a save
// file's place is never opened for reading (it could block the program), and
// a file marked read-only (no write permission) is not saved over.
//
// Nothing is lost: the writes of one pass (an idle pass of the main program)
// go to a temporary file beside the target, which replaces the target when
// the pass ends. The data's new end is the farthest byte the pass wrote
// (pictures and sprite records run to the end of their data); bytes before
// it that the pass did not write keep their old values. A failed or short
// write discards the temporary file, every later write of that pass to the
// same file answers 0, and the target stays as it was. Reads and sizes see
// the pending data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/bus.h"
#include "common/data_file_name.h"
#include "platform/regular_file.h"

class CSavedWork {
 public:
  static constexpr std::size_t kMaxName = kMaxDataFileName;
  // The host file that a checked name stands for in the save directory, or
  // nothing when there is no save directory or the name leads out of it.
  using Resolver = std::function<std::optional<std::filesystem::path>(const std::string& name)>;

  explicit CSavedWork(Resolver resolve) : resolve_(std::move(resolve)) {}
  // Commits what the last pass left pending.
  ~CSavedWork();
  CSavedWork(const CSavedWork&) = delete;
  CSavedWork& operator=(const CSavedWork&) = delete;

  // One data-stream message; the script strings are read through `bus`.
  // Answers 1 when the handle was taken (the result is then written), 0 when
  // the message or handle is not one of ours.
  int HandleMessage(CDispatcher* bus, MessageRecord* msg, MsgWord* result);
  // The pass has ended: every pending file replaces its target.
  void EndPass();

  // The operations on a host file, as the messages use them. Counts and
  // offsets below 0, and data past 2^31 - 1 bytes, are refused with 0.
  std::int64_t Size(const std::filesystem::path& file);
  std::int64_t Read(const std::filesystem::path& file, void* buffer, std::int64_t offset, std::int64_t count);
  std::int64_t Write(const std::filesystem::path& file, const void* buffer, std::int64_t offset,
                     std::int64_t count);
  // Removes, in `folder` and the folders directly in it, the temporary
  // files (".~NAME.XXXXXX") that a run ended in the middle of a save left
  // behind. Answers how many went.
  static int RemoveLeftovers(const std::filesystem::path& folder);
  // Whether `name` is the name of such a temporary file.
  static bool IsTemporaryName(std::string_view name);

  // Files with writes waiting for the end of the pass.
  std::size_t PendingFiles() const { return pending_.size(); }

 private:
  struct Pending {
    std::filesystem::path target;
    std::unique_ptr<plat::FileReplacement> out;  // the new file, while not failed
    std::int64_t end = 0;                        // the data's size once committed
    bool failed = false;
    bool reported = false;  // its failure has been told
  };
  // Tells once, in one line on stderr, that the file could not be saved and why.
  static void ReportFailure(Pending& p, const std::string& why);
  static std::string KeyOf(const std::filesystem::path& file);
  Pending* Find(const std::filesystem::path& file);
  Pending* Begin(const std::filesystem::path& file);
  static void Discard(Pending& p);

  Resolver resolve_;
  std::map<std::string, Pending> pending_;
};
