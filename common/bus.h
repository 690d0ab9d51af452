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
  std::int32_t size;  // bytes of the whole record
  std::int32_t id;
  std::int32_t count;  // argument words that follow
  std::int32_t pad = 0;

  static constexpr std::int32_t SizeFor(std::int32_t count) {
    return static_cast<std::int32_t>(sizeof(MessageRecord) +
                                     sizeof(MsgWord) * static_cast<std::size_t>(count));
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
    pad = 0;
  }

  MsgWord* Args() {
    return reinterpret_cast<MsgWord*>(reinterpret_cast<char*>(this) + sizeof(MessageRecord));
  }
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
  T* PtrArg(std::int32_t i) const {
    return reinterpret_cast<T*>(Arg(i));
  }
  // A pointer through which a handler writes an answer. A word that fits in
  // 32 bits may come from a script or from resource data, so it must point
  // into a live low-address block with room for a T; a wider word is a
  // native pointer and is taken as given. Anything else answers null.
  // With a const T it is the same check for a record the handler reads.
  template <class T>
  T* OutArg(std::int32_t i) const {
    return OutArray<T>(i, 1);
  }
  // The same for an array of `n` elements (n <= 0 answers null).
  template <class T>
  T* OutArray(std::int32_t i, std::int64_t n) const;
  // Optional pointers (0 means "none"): null for 0 and for a refused word;
  // a refused word also clears *ok, which is otherwise left as it is, so one
  // flag can collect every pointer argument of a message.
  template <class T>
  T* OutArg(std::int32_t i, bool* ok) const {
    return OutArray<T>(i, 1, ok);
  }
  template <class T>
  T* OutArray(std::int32_t i, std::int64_t n, bool* ok) const {
    T* p = OutArray<T>(i, n);
    if (!p && Arg(i) != 0) *ok = false;
    return p;
  }
  // A zero-terminated text of C units that the handler reads; see WordText.
  template <class C = char>
  const C* TextArg(std::int32_t i, bool* ok = nullptr) const;
};
static_assert(sizeof(MessageRecord) == 16, "the argument words follow a 16-byte header");

// ---- pointer words -----------------------------------------------------------------
// A word that fits in 32 bits may have been computed by a script or read from
// resource data: a handler reads or writes through it only inside one live
// block of the low-address arena. A wider word is a native pointer that the
// product's own code passed and is taken as given.

// True when the word survives a round trip through an int32: a script's or
// data's word, or a low address.
inline bool ArgFitsCell(MsgWord word) {
  return word == static_cast<MsgWord>(static_cast<std::int32_t>(word));
}

// The word as an array of `n` T, or null when it is 0, misaligned, n <= 0,
// or (for a word that fits a cell) [word, word + n * sizeof(T)) is not inside
// one live arena block.
template <class T>
T* WordArray(MsgWord word, std::int64_t n) {
  if (word == 0 || n <= 0 || word % static_cast<MsgWord>(alignof(T)) != 0) return nullptr;
  if (n > static_cast<std::int64_t>(0x7FFFFFFF / sizeof(T))) return nullptr;
  const auto bytes = static_cast<std::size_t>(n) * sizeof(T);
  if (ArgFitsCell(word) && !plat::IsLowRange(reinterpret_cast<void*>(word), bytes)) return nullptr;
  return reinterpret_cast<T*>(word);
}

// Bytes from p to the end of the live arena block that holds it; 0 when p is
// not inside one. A handful of range checks, whatever the block's size.
inline std::size_t LowRoomFrom(const void* p) {
  if (!plat::IsLowRange(p, 1)) return 0;
  std::size_t fits = 1, fails = 2;
  while (plat::IsLowRange(p, fails)) {
    fits = fails;
    if (fails > (std::size_t{1} << 32)) return fits;  // no arena block is that large
    fails *= 2;
  }
  while (fails - fits > 1) {
    const std::size_t mid = fits + (fails - fits) / 2;
    (plat::IsLowRange(p, mid) ? fits : fails) = mid;
  }
  return fits;
}

// A zero-terminated text of C units. Null when the word is 0 or refused: a
// misaligned word, or a word that fits a cell whose text does not end inside
// its arena block. A refused word clears *ok (when given), which is otherwise
// left as it is, so a handler can tell "no text" (0) from a bad one.
template <class C>
const C* WordText(MsgWord word, bool* ok = nullptr) {
  if (word == 0) return nullptr;
  const C* p = reinterpret_cast<const C*>(word);
  if (word % static_cast<MsgWord>(alignof(C)) == 0) {
    if (!ArgFitsCell(word)) return p;
    const std::size_t units = LowRoomFrom(p) / sizeof(C);
    for (std::size_t n = 0; n < units; ++n)
      if (p[n] == C{}) return p;
  }
  if (ok) *ok = false;
  return nullptr;
}

template <class T>
T* MessageRecord::OutArray(std::int32_t i, std::int64_t n) const {
  return WordArray<T>(Arg(i), n);
}
template <class C>
const C* MessageRecord::TextArg(std::int32_t i, bool* ok) const {
  return WordText<C>(Arg(i), ok);
}

// Word helpers for the three kinds of argument.
inline MsgWord IntWord(std::int32_t v) { return static_cast<MsgWord>(v); }
inline MsgWord FloatWord(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return static_cast<MsgWord>(bits);
}
template <class T>
MsgWord PtrWord(T* p) {
  return reinterpret_cast<MsgWord>(p);
}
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
