// Outside libraries that only some runs need (the window and audio library,
// the synthesizer, printing, cairo, the desktop's bus) are opened on their
// first use instead of at start-up: a program that never prints or plays
// music does not pay for mapping them and everything they bring.
//
// One header per library (platform/lazy_*.h) lists the functions we call in
// an X-list, declares their table and turns each name into a call through
// the table, so the code using the library reads as before. The table is
// filled once, when the library is first needed; hot paths call through a
// pointer already resolved. When the library (or one of its functions) is
// missing, every slot holds a stand-in that fails the call (-1, null or
// zero), the error names the library and is written once to stderr, and the
// feature's entry point reports the failure it gives when its device or
// service is absent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>

namespace plat {

class LazyLibrary {
 public:
  // `key`: the short name tests override it by ("cups"); `file`: the
  // library opened; `feature`: what needs it, for the error ("printing").
  // `bind` resolves every function of the table from the open library
  // (false when one is missing, with its name); `stub` fills the table with
  // the stand-ins.
  using BindFn = bool (*)(void* handle, std::string* missing);
  using StubFn = void (*)();
  LazyLibrary(const char* key, const char* file, const char* feature, BindFn bind, StubFn stub);
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The table ready (the library opened, or the stand-ins in place).
  void Ensure() {
    if (!ready_.load(std::memory_order_acquire)) Load();
  }
  // Whether the library is there; otherwise false and, when asked, why
  // (the library's file and the loader's reason).
  bool Available(std::string* error = nullptr);

  // Why the library could not be opened; "" when it was or is not yet needed.
  std::string Error();

  // Forgets the state so that the next use opens the library again (tests).
  void Reset();

  const char* Key() const { return key_; }

 private:
  void Load();

  const char* key_;
  const char* file_;
  const char* feature_;
  BindFn bind_;
  StubFn stub_;
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  bool present_ = false;
  std::string error_;
};

// Tests: the file to open for the library `key` instead of its own (null
// or empty restores it). Takes effect at the library's next use: an open
// library is forgotten (its table is refilled), so only for libraries that
// hold no state of ours at that point.
void LazyLibrary_OverrideFile(const char* key, const char* file);

// The error of a library that could not be opened ("" when it was, or has
// not been needed yet).
std::string LazyLibrary_Error(const char* key);

namespace lazy_detail {

// The value a stand-in answers: -1 for signed counts and statuses, null
// for pointers, zero otherwise.
template <class R>
R Failed() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>) {
    return static_cast<R>(-1);
  } else {
    return R{};
  }
}

template <class F>
struct Stub;
template <class R, class... A>
struct Stub<R (*)(A...)> {
  static R Call(A...) { return Failed<R>(); }
};
template <class R, class... A>
struct Stub<R (*)(A..., ...)> {
  static R Call(A..., ...) { return Failed<R>(); }
};
template <class R, class... A>
struct Stub<R (*)(A...) noexcept> {
  static R Call(A...) noexcept { return Failed<R>(); }
};
template <class R, class... A>
struct Stub<R (*)(A..., ...) noexcept> {
  static R Call(A..., ...) noexcept { return Failed<R>(); }
};

void* Find(void* handle, const char* name, bool* complete, std::string* missing);

}  // namespace lazy_detail
}  // namespace plat

// Pieces of the per-library headers and sources.
#define KF_LAZY_SLOT(name) decltype(&::name) name;
#define KF_LAZY_BIND(name) \
  g_table.name =           \
      reinterpret_cast<decltype(&::name)>(::plat::lazy_detail::Find(handle, #name, &complete, missing));
#define KF_LAZY_STUB(name) g_table.name = &::plat::lazy_detail::Stub<decltype(&::name)>::Call;

// Declares, in namespace `ns`, the table `Functions` of the functions of
// `LIST`, `Api()` (the table, the library opened on first call) and
// `Library()`.
#define KF_LAZY_LIBRARY_DECLARE(ns, LIST) \
  namespace ns {                          \
  struct Functions {                      \
    LIST(KF_LAZY_SLOT)                    \
  };                                      \
  extern Functions g_table;               \
  ::plat::LazyLibrary& Library();         \
  inline const Functions& Api() {         \
    Library().Ensure();                   \
    return g_table;                       \
  }                                       \
  }

// Defines what KF_LAZY_LIBRARY_DECLARE declared (in one source file).
#define KF_LAZY_LIBRARY_DEFINE(ns, LIST, key, file, feature)                                         \
  namespace ns {                                                                                     \
  Functions g_table;                                                                                 \
  namespace {                                                                                        \
  bool Bind(void* handle, std::string* missing) {                                                    \
    bool complete = true;                                                                            \
    LIST(KF_LAZY_BIND)                                                                               \
    return complete;                                                                                 \
  }                                                                                                  \
  void Stub() { LIST(KF_LAZY_STUB) }                                                                 \
  }                                                                                                  \
  ::plat::LazyLibrary& Library() {                                                                   \
    /* never destroyed: exit handlers may still call through the table */                            \
    static ::plat::LazyLibrary* library = new ::plat::LazyLibrary(key, file, feature, &Bind, &Stub); \
    return *library;                                                                                 \
  }                                                                                                  \
  }
