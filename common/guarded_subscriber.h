// Nothing leaves a library as an exception. Every function another library
// calls (the exported entry points, the bus's operations, every subscriber's
// HandleMessage) runs its work inside a guard: when the work throws (an
// allocation that failed, or anything else) the call answers its failure
// result, and the errors trace says where and why.
//
// A guard keeps the exception from crossing; it cannot undo what the work
// changed before it threw. Code behind a guard makes its allocations before
// it changes state, or puts its state back on the way out.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/bus.h"

namespace kf {

// Reports the exception being handled (call only inside a catch block):
// where it was caught and, for a message, its id. Never throws.
void ReportCaught(const char* where, std::int32_t message_id = 0) noexcept;

// Runs fn and answers what it answers; answers `failure` when it throws.
template <class R, class Fn>
R NoThrow(const char* where, R failure, Fn&& fn) noexcept {
  try {
    return std::forward<Fn>(fn)();
  } catch (...) {
    ReportCaught(where);
    return failure;
  }
}

// The same for work that answers nothing.
template <class Fn>
void NoThrow(const char* where, Fn&& fn) noexcept {
  static_assert(std::is_void_v<decltype(fn())>, "give the failure result of work that answers something");
  try {
    std::forward<Fn>(fn)();
  } catch (...) {
    ReportCaught(where);
  }
}

}  // namespace kf

// The base of every subscriber object that another library calls: each
// plug-in's objects on the bus and the main program's host. HandleMessage is
// the guard; the derived class handles messages in Dispatch, which may
// throw. A message whose Dispatch throws is answered with 0, the failure
// result, and counts as handled.
class CGuardedSubscriber : public CSubscriber {
 public:
  int HandleMessage(MessageRecord* msg, MsgWord* result) noexcept final;

 protected:
  // Handles one message, with HandleMessage's contract.
  virtual int Dispatch(MessageRecord* msg, MsgWord* result) = 0;
};
