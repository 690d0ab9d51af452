// Runs a piece of work on a thread with a small stack of its own, so that a
// test shows work that recurses once per item overflowing where a loop does
// not. The calling thread waits for it: the work may use whatever the
// calling thread uses.
#pragma once

#include <cstddef>
#include <functional>

#include <pthread.h>

namespace testkit {

// False when the thread could not be made.
inline bool RunOnSmallStack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attr, bytes) == 0;
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const bool made =
      sized && pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace testkit
