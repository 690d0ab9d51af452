/*
 * Catches what a subscriber's Dispatch throws, traces it and answers the message with 0 as
 * handled.
 */
#include "common/guarded_subscriber.h"

#include <exception>

#include "platform/trace.h"

namespace kf {

void ReportCaught(const char* where, std::int32_t message_id) noexcept {
  if (!plat::TraceOn(plat::kTraceErrors)) return;
  const char* what = "unknown exception";
  try {
    // Rethrows the exception in flight to learn its type; with none being handled, this would end
    // the program.
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  if (message_id != 0)
    plat::TraceLine(plat::kTraceErrors, "failed id=%d in %s: %s", message_id, where ? where : "", what);
  else
    plat::TraceLine(plat::kTraceErrors, "failed in %s: %s", where ? where : "", what);
}

}  // namespace kf

int CGuardedSubscriber::HandleMessage(MessageRecord* msg, MsgWord* result) noexcept {
  try {
    return Dispatch(msg, result);
  } catch (...) {
    // GetName is the subclass's code and may throw too, which would terminate inside this noexcept
    // function.
    const char* name =
        kf::NoThrow("GetName", static_cast<const char*>(nullptr), [this] { return GetName(); });
    kf::ReportCaught(name ? name : "a subscriber", msg ? msg->id : 0);
    if (result) *result = 0;
    return 1;
  }
}
