// The library requests of scripts: open, close and switch libraries, close
// and reopen their files. Opens and closes asked for while a script runs are
// queued and carried out when the outermost script has finished. The
// player's main module owns this object and hands it the messages below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/bus.h"

namespace datalib {

class CPlayDoc;

class CLibraryRequests {
 public:
  static constexpr std::size_t kCapacity = 20;
  static constexpr std::int32_t kOpenRequest = 65536;  // added to the number of an open request
  // MSG_LIBRARY_ERROR code when the queue has no room for a request.
  static constexpr std::int32_t kErrorQueueFull = 4;
  // Modes below this open at once; the rest are queued.
  static constexpr std::int32_t kQueuedMode = 5;

  explicit CLibraryRequests(CPlayDoc& doc) : doc_(doc) {}

  // Called after a queued close, so that the player can stop the timers
  // whose scripts went with the library.
  void SetAfterClose(std::function<void()> f) { after_close_ = std::move(f); }

  // MSG_LIBRARY_SWITCH, MSG_LIBRARY_OPEN, MSG_LIBRARY_CLOSE,
  // MSG_LIBRARY_FILES_OPEN and MSG_SCRIPT_FINISHED; answers whether the id
  // was one of them.
  bool HandleMessage(MessageRecord* msg, MsgWord* result);

  // Carries out the queued requests in the order they came.
  void Drain();
  std::size_t Pending() const { return count_; }

 private:
  bool Push(std::int32_t request);
  bool Pop(std::int32_t* request);
  std::size_t Room() const { return kCapacity - count_; }
  // Test before an open: 0 when it can be opened, else sends the error.
  std::int32_t Check(std::int32_t number);
  void SendError(std::int32_t code, std::int32_t disc);
  void CloseQueued(std::int32_t number);

  CPlayDoc& doc_;
  std::array<std::int32_t, kCapacity> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::function<void()> after_close_;
};

}  // namespace datalib
