/*
 * Serves reads from a get area that holds either replayed history or a single byte. When it runs
 * out, `dropArea` turns its position into `want_`, `replay` tries the history, and failing that
 * `settle` moves the source and `take` reads on. Both `underflow` and `xsgetn` follow that order,
 * while seeks only change `want_`.
 */
#include "engine/media/replaybuf.h"

#include <algorithm>

void ReplayInBuf::keep(const char* s, std::streamsize n) {
  if (n <= 0) return;
  const auto count = static_cast<std::size_t>(n);
  // A chunk this large replaces the history: of 300 bytes, the last 256 are kept, from offset 44.
  if (count >= kHistory) {
    history_.assign(s + (count - kHistory), kHistory);
    return;
  }
  history_.append(s, count);
  if (history_.size() > kHistory) history_.erase(0, history_.size() - kHistory);
}

// Every fetch goes through here, so that `history_` always ends exactly at `source_`, which
// `replay` counts back from.
std::streamsize ReplayInBuf::take(char* s, std::streamsize n) {
  const std::streamsize got = fetch(s, n);
  if (got <= 0) return 0;
  keep(s, got);
  source_ += got;
  return got;
}

bool ReplayInBuf::settle() {
  if (want_ == source_) return true;
  if (want_ < source_) {
    if (!jump(want_)) return false;
    source_ = want_;
    // After a jump the kept bytes no longer end at `source_`.
    history_.clear();
    return true;
  }
  char skip[512];
  while (source_ < want_) {
    const std::streamsize n =
        static_cast<std::streamsize>(std::min<std::int64_t>(want_ - source_, sizeof skip));
    if (take(skip, n) == 0) return false;
  }
  return true;
}

void ReplayInBuf::dropArea() {
  // Must come before `setg`, as `current` reads the area's pointers.
  want_ = current();
  setg(nullptr, nullptr, nullptr);
}

bool ReplayInBuf::replay() {
  const auto kept = static_cast<std::int64_t>(history_.size());
  if (want_ >= source_ || want_ < source_ - kept) return false;
  // With `source_` 1000, 256 bytes kept and `want_` 990, the copy starts at offset 246 and holds
  // 10 bytes.
  replay_ = history_.substr(static_cast<std::size_t>(want_ - (source_ - kept)));
  setg(replay_.data(), replay_.data(), replay_.data() + replay_.size());
  areaEnd_ = source_;
  return true;
}

ReplayInBuf::int_type ReplayInBuf::underflow() {
  if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
  dropArea();
  if (replay()) return traits_type::to_int_type(*gptr());
  // One byte only, so the source never runs ahead of the reader.
  if (!settle() || take(&one_, 1) == 0) return traits_type::eof();
  setg(&one_, &one_, &one_ + 1);
  areaEnd_ = source_;
  return traits_type::to_int_type(one_);
}

std::streamsize ReplayInBuf::xsgetn(char* s, std::streamsize n) {
  std::streamsize done = 0;
  while (done < n) {
    if (gptr() != egptr()) {
      const std::streamsize k = std::min<std::streamsize>(n - done, egptr() - gptr());
      std::copy(gptr(), gptr() + k, s + done);
      gbump(static_cast<int>(k));
      done += k;
      continue;
    }
    dropArea();
    if (replay()) continue;
    // straight from the source, in as few reads as it allows
    if (!settle()) break;
    const std::streamsize got = take(s + done, n - done);
    if (got == 0) break;
    done += got;
    // No get area exists here; a stale `want_` would look like a seek backwards.
    want_ = source_;
  }
  if (eback() != nullptr && gptr() == egptr()) dropArea();
  return done;
}

ReplayInBuf::pos_type ReplayInBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                           std::ios_base::openmode which) {
  if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
  std::int64_t base = current();
  if (dir == std::ios_base::beg) base = 0;
  if (dir == std::ios_base::end) base = endPosition();
  const std::int64_t target = base + off;
  if (target < 0) return pos_type(off_type(-1));
  // A mere position query leaves the get area intact.
  if (target == current()) return pos_type(off_type(target));
  dropArea();
  want_ = target;
  return pos_type(off_type(target));
}

ReplayInBuf::pos_type ReplayInBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}
