// The base of every script-visible engine object: a reference count and a
// table of operations whose slot 0 destroys the object and slot 1 does
// nothing. Objects live in the memory pool; the collector destroys the
// unreachable ones with destroy(0) and then reclaims their paragraphs itself.
//
// The operations table is the class's virtual table: `destroy` is the first
// virtual operation and `hook` the second. An object's RefObject part lies at
// the start of its pool block (the pool's default object tag 0), so classes
// derive from RefObject first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/mempool.h"

class RefObject {
 public:
  static constexpr int kFreeStorage = 2;  // destroy flag: return the storage to the pool
  static constexpr int kArrayForm = 4;

  RefObject() noexcept : refCount(0) {}
  RefObject(const RefObject&) noexcept : refCount(0) {}
  RefObject& operator=(const RefObject&) noexcept { return *this; }

  // Slot 0: destroys the object; with kFreeStorage its storage goes back to
  // the pool, without it the storage stays (the collector frees it).
  virtual void destroy(int flags);
  // Slot 1: does nothing in every class.
  virtual void hook() {}

  void addRef() { ++refCount; }
  // Drops one reference; the last one destroys the object with kFreeStorage.
  static void release(RefObject* object) {
    if (--object->refCount == 0) object->destroy(kFreeStorage);
  }
  // 1 when the object exists without references and was destroyed; else 0.
  static int destroyIfUnreferenced(RefObject* object);
  // Whether a collection (or the program's end) has destroyed the object or
  // is destroying it: it takes the count far below zero first. A destructor
  // that meets such an object through a link may release it, and must not
  // follow the link any further.
  static bool isSwept(const RefObject* object) { return object->refCount < 0; }

  static void* operator new(std::size_t n) { return MemPool::alloc(n); }
  static void operator delete(void* p, std::size_t n) { MemPool::free(p, n); }

  std::int32_t refCount;

 protected:
  virtual ~RefObject() = default;
};

// A one-word counted holder of a RefObject.
template <class T>
class RefPtr {
 public:
  RefPtr() noexcept = default;
  RefPtr(T* p) : p_(p) {  // NOLINT: holding a new object is the usual use
    if (p_) p_->addRef();
  }
  RefPtr(const RefPtr& o) : RefPtr(o.p_) {}
  RefPtr(RefPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~RefPtr() { release(); }
  RefPtr& operator=(const RefPtr& o) {
    assign(o.p_);
    return *this;
  }
  RefPtr& operator=(RefPtr&& o) noexcept {
    if (this != &o) {
      T* old = p_;
      p_ = o.p_;
      o.p_ = nullptr;
      if (old) RefObject::release(old);
    }
    return *this;
  }
  RefPtr& operator=(T* p) {
    assign(p);
    return *this;
  }

  // Takes a reference on the new object before releasing the old one, so
  // assigning an object to the holder that already has it is safe.
  void assign(T* p) {
    if (p) p->addRef();
    T* old = p_;
    p_ = p;
    if (old) RefObject::release(old);
  }
  void release() {
    T* old = p_;
    p_ = nullptr;
    if (old) RefObject::release(old);
  }
  void initNull() { p_ = nullptr; }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
static_assert(sizeof(RefPtr<RefObject>) == sizeof(void*));

// A counted holder that C++ keeps past a collection step outside the pool:
// a static, a member of an object that is no pool object, an element of a
// container, what a native or a player holds across a step. Its object
// stays reachable (the pool's registry of kept words) for as long as the
// holder holds it. A holder inside a pool object is a RefPtr instead (the
// collector reaches it through its owner, and cycles through it can go).
template <class T>
class Kept : private PoolRoot {
 public:
  Kept() noexcept = default;
  Kept(T* p) : PoolRoot(p) {  // NOLINT: holding a new object is the usual use
    if (p) p->addRef();
  }
  Kept(const Kept& o) : Kept(o.get()) {}
  Kept(Kept&& o) noexcept : PoolRoot(o.word_) { o.word_ = nullptr; }
  Kept(RefPtr<T>&& o) : Kept(o.get()) { o.release(); }  // NOLINT: the same object
  ~Kept() { release(); }
  Kept& operator=(const Kept& o) {
    assign(o.get());
    return *this;
  }
  Kept& operator=(Kept&& o) noexcept {
    if (this != &o) {
      T* old = get();
      word_ = o.word_;
      o.word_ = nullptr;
      if (old) RefObject::release(old);
    }
    return *this;
  }
  Kept& operator=(T* p) {
    assign(p);
    return *this;
  }
  Kept& operator=(const RefPtr<T>& p) {
    assign(p.get());
    return *this;
  }

  void assign(T* p) {
    if (p) p->addRef();
    T* old = get();
    word_ = p;
    if (old) RefObject::release(old);
  }
  void release() {
    T* old = get();
    word_ = nullptr;
    if (old) RefObject::release(old);
  }
  // Forgets the object without releasing it (its pool was thrown away).
  void initNull() { word_ = nullptr; }

  T* get() const { return static_cast<T*>(word_); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return word_ != nullptr; }
};
