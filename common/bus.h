// The message bus shared by the main program, the player library and every
// plug-in: one message record, the interface of every subscriber and the bus
// object's interface. The player library owns the one bus object.
//
// On a 64-bit host the argument words and the result cell are pointer-sized:
// integers are stored sign-extended, 32-bit floats as their bit pattern in the
// low half, pointers whole. `size` is the record's real size in bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/lowmem.h"

class CResourceStream;

// Four-character resource type as a 32-bit value, first character lowest:
// FourCC("ANIM") == 0x4D494E41.
constexpr std::uint32_t FourCC(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

using MsgWord = std::intptr_t;

// One message: a header followed by `count` argument words. Built by the
// sender (as a rule on its stack, through MessageBuf) and valid only during
// the Send call.
struct MessageRecord {
  std::int32_t size;   // bytes of the whole record
  std::int32_t id;
  std::int32_t count;  // argument words that follow
  std::int32_t pad_ = 0;

  static constexpr std::int32_t SizeFor(std::int32_t count) {
    return static_cast<std::int32_t>(sizeof(MessageRecord) + sizeof(MsgWord) * static_cast<std::size_t>(count));
  }
  // The argument words a record of `size_bytes` bytes holds; 0 when the size
  // does not even cover the header.
  static constexpr std::int32_t CountFor(std::int32_t size_bytes) {
    return size_bytes < static_cast<std::int32_t>(sizeof(MessageRecord))
               ? 0
               : static_cast<std::int32_t>((static_cast<std::size_t>(size_bytes) - sizeof(MessageRecord)) /
                                           sizeof(MsgWord));
  }
  // Fills the header of a record whose storage the caller provides: size and
  // id as given, count from the size.
  void SetHeader(std::int32_t size_bytes, std::int32_t message_id) {
    size = size_bytes;
    id = message_id;
    count = CountFor(size_bytes);
    pad_ = 0;
  }

  MsgWord* Args() { return reinterpret_cast<MsgWord*>(reinterpret_cast<char*>(this) + sizeof(MessageRecord)); }
  const MsgWord* Args() const {
    return reinterpret_cast<const MsgWord*>(reinterpret_cast<const char*>(this) + sizeof(MessageRecord));
  }
  // Argument i, or 0 when the record has fewer arguments.
  MsgWord Arg(std::int32_t i) const { return (i >= 0 && i < count) ? Args()[i] : 0; }
  std::int32_t IntArg(std::int32_t i) const { return static_cast<std::int32_t>(Arg(i)); }
  float FloatArg(std::int32_t i) const {
    const auto bits = static_cast<std::uint32_t>(Arg(i));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  template <class T>
  T* PtrArg(std::int32_t i) const { return reinterpret_cast<T*>(Arg(i)); }
  // A pointer through which a handler writes an answer. A word that fits in
  // 32 bits may come from a script or from resource data, so it must point
  // into a live low-address block with room for a T; a wider word is a
  // native pointer and is taken as given. Anything else answers null.
  template <class T>
  T* OutArg(std::int32_t i) const { return OutArray<T>(i, 1); }
  // The same for an array of `n` elements (n <= 0 answers null).
  template <class T>
  T* OutArray(std::int32_t i, std::int64_t n) const {
    const MsgWord w = Arg(i);
    if (w == 0 || n <= 0 || w % static_cast<MsgWord>(alignof(T)) != 0) return nullptr;
    if (n > static_cast<std::int64_t>(0x7FFFFFFF / sizeof(T))) return nullptr;
    const auto bytes = static_cast<std::size_t>(n) * sizeof(T);
    if (w == static_cast<std::int32_t>(w) && !plat::IsLowRange(reinterpret_cast<void*>(w), bytes)) return nullptr;
    return reinterpret_cast<T*>(w);
  }
};
static_assert(sizeof(MessageRecord) == 16, "the argument words follow a 16-byte header");

// Word helpers for the three kinds of argument.
inline MsgWord IntWord(std::int32_t v) { return static_cast<MsgWord>(v); }
inline MsgWord FloatWord(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return static_cast<MsgWord>(bits);
}
template <class T>
MsgWord PtrWord(T* p) { return reinterpret_cast<MsgWord>(p); }
inline float WordToFloat(MsgWord w) {
  const auto bits = static_cast<std::uint32_t>(w);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A record with room for N arguments, for building messages on the stack.
template <int N>
struct MessageBuf : MessageRecord {
  MsgWord args[N > 0 ? N : 1] = {};
  explicit MessageBuf(std::int32_t message_id) {
    size = SizeFor(N);
    id = message_id;
    count = N;
  }
  template <class... W>
  MessageBuf(std::int32_t message_id, W... words) : MessageBuf(message_id) {
    static_assert(sizeof...(W) <= static_cast<std::size_t>(N > 0 ? N : 0), "too many arguments");
    const MsgWord w[] = {static_cast<MsgWord>(words)..., 0};
    for (std::size_t i = 0; i < sizeof...(W); ++i) args[i] = w[i];
  }
};

class CDispatcher;

// The interface of every module: built-in modules, the host, plug-in objects.
// The order of the virtual operations is shared by every deliverable.
class CSubscriber {
 public:
  virtual ~CSubscriber() = default;
  // A fixed name, for display only; may be "".
  virtual const char* GetName() = 0;
  // Handles one message, writing its answer into *result when it has one.
  // Answers 1 when the id was handled (the bus ignores it).
  virtual int HandleMessage(MessageRecord* msg, MsgWord* result) = 0;
  // Keeps the bus and subscribes the ids; false refuses the registration.
  virtual bool Init(CDispatcher* bus) = 0;
  // Unsubscribes and releases what Init acquired.
  virtual void DeInit() {}
};

// The bus. Operations in the order every deliverable calls them through.
class CDispatcher {
 public:
  // The resource's data, or null; adds one reference.
  virtual const void* GetResource(std::uint32_t id, std::uint32_t type) = 0;
  // A chunked view of the resource, or null; the caller deletes it.
  virtual CResourceStream* OpenResourceStream(std::uint32_t id, std::uint32_t type) = 0;
  // Drops one reference taken by GetResource.
  virtual void ReleaseResource(std::uint32_t id, std::uint32_t type) = 0;
  virtual std::int32_t Reserved(std::int32_t, std::int32_t) { return 0; }
  // Delivers the message to every subscriber of its id; answers the shared result.
  virtual MsgWord Send(MessageRecord* msg) = 0;
  // One entry per id of [first, last]; last below first subscribes first alone.
  virtual std::int32_t Subscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) = 0;
  // Removes that subscriber's entries of [first, last]; last 0 means first alone.
  virtual std::int32_t Unsubscribe(CSubscriber* s, std::uint32_t first, std::uint32_t last) = 0;
  virtual void UnsubscribeAll(CSubscriber* s) = 0;
  // Bytes of the resource's first chunk, or 0.
  virtual std::uint32_t GetResourceSize(std::uint32_t id, std::uint32_t type) = 0;

 protected:
  ~CDispatcher() = default;  // the bus object lives in the player library
};

// A view of one resource whose data may lie in several chunks. Deleted by
// whoever opened it.
class CResourceStream {
 public:
  virtual ~CResourceStream() = default;
  // Pointer to bytes [from, to) of the resource, or null.
  virtual const void* Lock(std::uint32_t from, std::uint32_t to) = 0;
  virtual void Unlock(std::uint32_t from, std::uint32_t to) = 0;
  virtual std::uint32_t Size() = 0;
  virtual bool HasNext() = 0;
};
