// Internal invariants checked in debug builds. KF_ASSERT(cond) is for what our
// own code guarantees (a cache's bookkeeping, a list's links), never for data
// that came from outside: files, resources, scripts and messages are checked
// with a failure result whatever the build.
//
// Without NDEBUG a false condition prints where it failed and aborts. With
// NDEBUG the condition is not evaluated; it is still compiled, so a variable
// used only in a check does not raise an unused-variable warning.
// Header-only, for the product and the engine alike.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kf_debug {

[[noreturn]] inline void AssertFailed(const char* cond, const char* file, int line, const char* func) {
  std::fprintf(stderr, "%s:%d: %s: invariant failed: %s\n", file, line, func, cond);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kf_debug

#ifndef NDEBUG
#define KF_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::kf_debug::AssertFailed(#cond, __FILE__, __LINE__, __func__))
#else
#define KF_ASSERT(cond) static_cast<void>(sizeof(!(cond)))
#endif
