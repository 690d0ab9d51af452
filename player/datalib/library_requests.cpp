/*
 * Carries out what scripts ask of libraries, either at once or through a ring of integers that is
 * emptied when MSG_SCRIPT_FINISHED arrives. A plain number in the ring asks for a close, and one
 * with kOpenRequest added asks for an open. Opens are tested before they are queued, so a refusal
 * reaches the script straight away as an error message and a result of 0.
 */
#include "player/datalib/library_requests.h"

#include <cstdio>

#include "common/msgids.h"
#include "player/datalib/play_doc.h"

namespace datalib {

bool CLibraryRequests::Push(std::int32_t request) {
  if (count_ == kCapacity) return false;
  // The slot wraps around: with head 18 and 5 waiting, the request goes to slot 3.
  ring_[(head_ + count_) % kCapacity] = request;
  ++count_;
  return true;
}

bool CLibraryRequests::Pop(std::int32_t* request) {
  if (count_ == 0) return false;
  *request = ring_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return true;
}

void CLibraryRequests::SendError(std::int32_t code, std::int32_t disc) {
  MessageBuf<2> m(MSG_LIBRARY_ERROR, IntWord(code), IntWord(disc));
  doc_.Send(&m);
}

std::int32_t CLibraryRequests::Check(std::int32_t number) {
  const std::int32_t code = doc_.TestLibrary(number);
  if (code == kLibraryOk) return 0;
  std::int32_t disc = 0;
  if (code == kLibraryCannotOpen) {
    // TestLibrary resolves 0 only in its own copy, so the start number is looked up again here to
    // form the key.
    const std::int32_t n = number == 0 ? doc_.StartLibraryNumber() : number;
    char key[16];
    std::snprintf(key, sizeof key, "%d", n);
    MessageBuf<3> m(MSG_INI_GET_INT, PtrWord("Disks"), PtrWord(key), IntWord(1));
    disc = static_cast<std::int32_t>(doc_.Send(&m));
  }
  SendError(code, disc);
  return code;
}

void CLibraryRequests::CloseQueued(std::int32_t number) {
  if (!doc_.IsOpen(number)) return;
  // Animations that play from the library stop before their data goes;
  // scripts start them with the library number in the high half. Any other
  // instance playing a score of the library stops when its section goes.
  for (std::uint32_t id : doc_.AnimIds(number)) {
    // Library 2 with animation 5 gives 131072 + 5 = 131077.
    MessageBuf<1> stop(MSG_ANIM_STOP,
                       IntWord(static_cast<std::int32_t>((static_cast<std::uint32_t>(number) << 16) | id)));
    doc_.Send(&stop);
  }
  doc_.CloseLibrary(number);
  // Runs once the library's data is closed and before the closing is announced.
  if (after_close_) after_close_();
  MessageBuf<1> closed(MSG_LIBRARY_CLOSED, IntWord(number));
  doc_.Send(&closed);
}

void CLibraryRequests::Drain() {
  std::int32_t r;
  // One at a time, so that a script finishing inside a request carries on
  // with the rest in order.
  while (Pop(&r)) {
    // 65539 opens library 3, while 3 closes it.
    if (r >= kOpenRequest) {
      doc_.OpenLibrary(r - kOpenRequest, kQueuedMode);
    } else {
      CloseQueued(r);
    }
  }
}

bool CLibraryRequests::HandleMessage(MessageRecord* msg, MsgWord* result) {
  switch (msg->id) {
    case MSG_LIBRARY_SWITCH: {
      const std::int32_t to_close = msg->IntArg(0);
      std::int32_t to_open = msg->IntArg(1);
      // Tested before anything is queued, so a library that cannot be opened leaves the current
      // one in place.
      if (Check(to_open) != 0) {
        *result = 0;
        return true;
      }
      if (to_open == 0) to_open = doc_.StartLibraryNumber();
      // Both requests must fit, or a close could be queued without its open. The range matters as
      // well: -1 plus 65536 would be 65535 and read as a close.
      if (Room() < 2 || to_open < 0 || to_open >= kOpenRequest) {
        SendError(kErrorQueueFull, 0);
        *result = 0;
        return true;
      }
      // The ring keeps its order, so the old library closes before the new one opens.
      Push(to_close);
      Push(to_open + kOpenRequest);
      *result = to_open;
      return true;
    }
    case MSG_LIBRARY_OPEN: {
      std::int32_t number = msg->IntArg(0);
      const std::int32_t mode = msg->IntArg(1);
      if (Check(number) != 0) {
        *result = 0;
        return true;
      }
      // An immediate open answers 1 or 0, a queued one the library's number.
      if (mode < kQueuedMode) {
        *result = doc_.OpenLibrary(number, mode) != 0 ? 1 : 0;
        return true;
      }
      if (number == 0) number = doc_.StartLibraryNumber();
      if (number < 0 || number >= kOpenRequest || !Push(number + kOpenRequest)) {
        SendError(kErrorQueueFull, 0);
        *result = 0;
        return true;
      }
      *result = number;
      return true;
    }
    case MSG_LIBRARY_CLOSE: {
      const std::int32_t number = msg->IntArg(0);
      // No test for an open library is made here; CloseQueued passes over one that is not open
      // when its turn comes.
      if (number < 0 || number >= kOpenRequest || !Push(number)) SendError(kErrorQueueFull, 0);
      *result = 0;
      return true;
    }
    case MSG_LIBRARY_FILES_OPEN:
      // Number 0 addresses all listed libraries, and a second argument other than 1 closes the
      // files.
      doc_.SetFilesOpen(msg->IntArg(0), msg->IntArg(1) == 1);
      return true;
    case MSG_SCRIPT_FINISHED:
      Drain();
      return true;
    default:
      return false;
  }
}

}  // namespace datalib
