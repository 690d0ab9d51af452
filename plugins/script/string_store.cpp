/*
 * Keeps UTF-16 strings in a fixed table of reference-counted slots, which scripts name by index; 0
 * in a holder means no string. Edits copy their source text first, then give the holder a string
 * of its own if others share it, and only then change the characters. A holder's index may
 * therefore change during an edit, and callers must keep the new value. Occupy and Free keep
 * rover_ at the lowest free slot, or at kSlots when the table is full, which is how creation finds
 * room without a search. Messages from the bus reach the same methods through HandleMessage.
 */
#include "plugins/script/string_store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "common/msgids.h"
#include "platform/lowmem.h"

namespace {

// Lengths are counted in 16-bit units and stored as int32, so no string may be longer than this.
constexpr std::int64_t kMaxLength = std::numeric_limits<std::int32_t>::max();

// Answers null for a count of 0 as well as on failure, so callers with an empty text must not ask
// for a block.
char16_t* NewBlock(std::int64_t chars) {
  if (chars <= 0 || chars > kMaxLength) return nullptr;
  return static_cast<char16_t*>(plat::LowAlloc(static_cast<std::size_t>(chars) * sizeof(char16_t)));
}

std::int32_t ClampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Holders handed over in messages may sit at any byte offset of script
// memory: they are read and written bytewise.
std::int32_t LoadHolder(const void* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void StoreHolder(void* p, std::int32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

StringStore::~StringStore() {
  for (Slot& s : slots_) plat::LowFree(s.rec.chars);
}

// Indexes from outside are checked here: 0, an index out of range and a free slot all give null.
StringStore::Slot* StringStore::UsedSlot(std::int32_t index) {
  if (index < 1 || index >= kSlots) return nullptr;
  Slot& s = slots_[static_cast<std::size_t>(index)];
  return s.used ? &s : nullptr;
}

// The slot must be in range and free, because its record is overwritten without freeing any
// characters. With slots 1, 2 and 4 used and rover_ at 3, occupying 3 moves rover_ to 5, while
// occupying 7 leaves it at 3.
void StringStore::Occupy(std::int32_t index) {
  Slot& s = slots_[static_cast<std::size_t>(index)];
  s.used = true;
  s.rec = Record{};
  s.rec.refs = 1;
  if (index == rover_) {
    do {
      ++rover_;
    } while (rover_ < kSlots && slots_[static_cast<std::size_t>(rover_)].used);
  }
}

// The index may be handed out again by the next creation: with rover_ at 5, freeing slot 2 brings
// it back to 2.
void StringStore::Free(std::int32_t index) {
  Slot& s = slots_[static_cast<std::size_t>(index)];
  plat::LowFree(s.rec.chars);
  s = Slot{};
  if (index < rover_) rover_ = index;
}

// Grows the buffer to exactly `need` characters and never shrinks it. `keep` is the number of
// leading characters to carry over and must not exceed the old capacity.
bool StringStore::Reserve(Record& r, std::int32_t need, std::int32_t keep) {
  if (r.capacity >= need) return true;
  if (need <= 0 || need > kMaxLength) return false;
  // The characters kept are copied over at once: only the rest is zeroed.
  const auto kept = static_cast<std::size_t>(std::max(keep, 0)) * sizeof(char16_t);
  auto* block = static_cast<char16_t*>(
      plat::LowAllocZeroedFrom(static_cast<std::size_t>(need) * sizeof(char16_t), kept));
  // The old buffer is still in place here, so a failed allocation leaves the text as it was.
  if (!block) return false;
  if (keep > 0) std::memcpy(block, r.chars, kept);
  plat::LowFree(r.chars);
  r.chars = block;
  r.capacity = need;
  return true;
}

std::int32_t StringStore::Count() const {
  std::int32_t n = 0;
  for (const Slot& s : slots_) n += s.used ? 1 : 0;
  return n;
}

// A null text gives an empty string with one reference, not a failure; 0 is the failure answer.
std::int32_t StringStore::Create(const char16_t* text) {
  std::int64_t length = 0;
  if (text) {
    while (text[length] != 0 && length < kMaxLength) ++length;
  }
  return CreateCounted(text, length);
}

// The text is copied before a slot is taken, so a failed allocation uses up no index. An empty
// string has no buffer at all, and no terminating zero is added to the others: readers must go by
// the length.
std::int32_t StringStore::CreateCounted(const char16_t* text, std::int64_t length) {
  if (rover_ >= kSlots || length < 0 || length > kMaxLength) return 0;
  char16_t* block = nullptr;
  if (length > 0) {
    block = NewBlock(length);
    if (!block) return 0;
    std::memcpy(block, text, static_cast<std::size_t>(length) * sizeof(char16_t));
  }
  const std::int32_t index = rover_;
  Occupy(index);
  Record& r = slots_[static_cast<std::size_t>(index)].rec;
  r.chars = block;
  r.length = r.capacity = static_cast<std::int32_t>(length);
  return index;
}

// Unlike AddRef, this brings a free slot to life under the index asked for: Retain(7) on a free
// slot 7 makes an empty string with one reference, and a second call makes it two.
std::int32_t StringStore::Retain(std::int32_t index) {
  if (index < 1 || index >= kSlots) return 0;
  if (Slot* s = UsedSlot(index)) {
    ++s->rec.refs;
  } else {
    Occupy(index);
  }
  return index;
}

void StringStore::AddRef(std::int32_t index) {
  if (Slot* s = UsedSlot(index)) ++s->rec.refs;
}

// The holder is cleared only when the last reference goes. Otherwise it keeps its index, and a
// second call through it would give back another holder's reference.
void StringStore::Release(std::int32_t* holder) {
  if (!holder) return;
  Slot* s = UsedSlot(*holder);
  if (!s) return;
  if (--s->rec.refs <= 0) {
    Free(*holder);
    *holder = 0;
  }
}

StringStore::Record* StringStore::Get(std::int32_t index) {
  Slot* s = UsedSlot(index);
  return s ? &s->rec : nullptr;
}

// Null means either no such string or one that has no buffer yet. The pointer holds only until an
// edit replaces the buffer or the slot is freed.
char16_t* StringStore::Chars(std::int32_t index) {
  Slot* s = UsedSlot(index);
  return s ? s->rec.chars : nullptr;
}

std::int32_t StringStore::Length(std::int32_t index) {
  Slot* s = UsedSlot(index);
  return s ? s->rec.length : 0;
}

std::int32_t StringStore::Refs(std::int32_t index) {
  Slot* s = UsedSlot(index);
  return s ? s->rec.refs : 0;
}

// An index without a string equals nothing, not even itself: comparing 0 with 0 gives 0.
std::int32_t StringStore::Equal(std::int32_t a, std::int32_t b) {
  const Record* ra = Get(a);
  const Record* rb = Get(b);
  if (!ra || !rb || ra->length != rb->length) return 0;
  // Empty strings may have no buffer, so they are settled before the memory comparison.
  if (ra->length == 0) return 1;
  return std::memcmp(ra->chars, rb->chars, static_cast<std::size_t>(ra->length) * sizeof(char16_t)) == 0 ? 1
                                                                                                         : 0;
}

// Must run before characters are changed in place, or other holders would see the edit. With three
// references the original keeps two and the holder moves to a copy with one. Null means no string,
// no free slot or no memory, and the holder is then unchanged.
StringStore::Record* StringStore::MakeUnique(std::int32_t* holder) {
  if (!holder) return nullptr;
  Slot* s = UsedSlot(*holder);
  if (!s) return nullptr;
  if (s->rec.refs < 2) return &s->rec;
  // A shared string: the holder gets a copy in a new slot. With the store
  // full there is none, and nothing changes.
  if (rover_ >= kSlots) return nullptr;
  char16_t* block = nullptr;
  if (s->rec.length > 0) {
    block = NewBlock(s->rec.length);
    if (!block) return nullptr;
    std::memcpy(block, s->rec.chars, static_cast<std::size_t>(s->rec.length) * sizeof(char16_t));
  }
  const std::int32_t index = rover_;
  Occupy(index);
  Record& r = slots_[static_cast<std::size_t>(index)].rec;
  r.chars = block;
  // Only the text is copied, not the spare capacity of the original.
  r.length = r.capacity = s->rec.length;
  --s->rec.refs;
  *holder = index;
  return &r;
}

// Copies the characters instead of sharing the index. A source of 5 characters is taken as 0 to 4;
// an empty one gives the range 0 to -1, which empties the destination.
std::int32_t StringStore::Assign(std::int32_t* dst, const std::int32_t* src) {
  if (!src) return 0;
  return Substring(dst, src, 0, Length(*src) - 1);
}

// Both ends are inclusive and clamped to the source: from "hello", 1 to 3 gives "ell" and 3 to 99
// gives "lo". A range that selects nothing empties the destination and answers 0, the same answer
// as a failure.
std::int32_t StringStore::Substring(std::int32_t* dst, const std::int32_t* src, std::int32_t first,
                                    std::int32_t last) {
  if (!dst || !src) return 0;
  Slot* ss = UsedSlot(*src);
  Slot* ds = UsedSlot(*dst);
  if (!ss || !ds || ds->rec.refs < 1) return 0;
  const Record& sr = ss->rec;
  const std::int64_t f = std::max<std::int64_t>(first, 0);
  const std::int64_t l = std::min<std::int64_t>(last, static_cast<std::int64_t>(sr.length) - 1);
  const std::int32_t count = (sr.length == 0 || l < f) ? 0 : static_cast<std::int32_t>(l - f + 1);
  // Taken before the destination changes: source and destination may be
  // one string.
  const std::u16string part(count > 0 ? sr.chars + f : u"", static_cast<std::size_t>(count));

  // The free slot and the new block are both secured before anything changes, so a failure leaves
  // the destination with its old string.
  const bool shared = ds->rec.refs >= 2;
  if (shared && rover_ >= kSlots) return 0;
  // A shared buffer belongs to the other holders too, so it counts as no capacity and is never
  // written over.
  const std::int32_t capacity = shared ? 0 : ds->rec.capacity;
  char16_t* block = nullptr;
  if (count > capacity) {
    block = NewBlock(count);
    if (!block) return 0;
  }
  if (shared) {
    // The destination lets go of the shared string and starts a new one.
    const std::int32_t index = rover_;
    Occupy(index);
    --ds->rec.refs;
    *dst = index;
    ds = &slots_[static_cast<std::size_t>(index)];
  }
  Record& dr = ds->rec;
  if (block) {
    plat::LowFree(dr.chars);
    dr.chars = block;
    dr.capacity = count;
  }
  if (count > 0) std::memcpy(dr.chars, part.data(), static_cast<std::size_t>(count) * sizeof(char16_t));
  dr.length = count;
  return count;
}

// Answers the number of characters added, and 0 also on failure.
std::int32_t StringStore::Append(std::int32_t* dst, const std::int32_t* src) {
  if (!dst || !src) return 0;
  Slot* ss = UsedSlot(*src);
  Slot* ds = UsedSlot(*dst);
  if (!ss || !ds) return 0;
  if (ss->rec.length == 0 && ds->rec.length == 0) return 0;
  // Copied first because growing the destination frees its old buffer, which is also the source
  // when a string is appended to itself.
  const std::u16string add(ss->rec.length > 0 ? ss->rec.chars : u"",
                           static_cast<std::size_t>(ss->rec.length));
  Record* r = MakeUnique(dst);
  if (!r) return 0;
  const std::int64_t length = static_cast<std::int64_t>(r->length) + static_cast<std::int64_t>(add.size());
  if (length > kMaxLength) return 0;
  if (!Reserve(*r, static_cast<std::int32_t>(length), r->length)) return 0;
  if (!add.empty()) std::memcpy(r->chars + r->length, add.data(), add.size() * sizeof(char16_t));
  r->length = static_cast<std::int32_t>(length);
  return static_cast<std::int32_t>(add.size());
}

// A negative position inserts at the front, and one past the end appends.
std::int32_t StringStore::Insert(std::int32_t* dst, const std::int32_t* src, std::int32_t position) {
  if (!dst || !src) return 0;
  Slot* ss = UsedSlot(*src);
  Slot* ds = UsedSlot(*dst);
  if (!ss || !ds || ds->rec.refs < 1) return 0;
  // Taken first: inserting a string into itself reads what it held before.
  const std::u16string add(ss->rec.length > 0 ? ss->rec.chars : u"",
                           static_cast<std::size_t>(ss->rec.length));
  Record* r = MakeUnique(dst);
  if (!r) return 0;
  const std::int32_t at = position < 0 ? 0 : std::min(position, r->length);
  const std::int64_t length = static_cast<std::int64_t>(r->length) + static_cast<std::int64_t>(add.size());
  if (length > kMaxLength) return 0;
  if (!Reserve(*r, static_cast<std::int32_t>(length), r->length)) return 0;
  if (!add.empty()) {
    // The tail makes room first: inserting "XY" at 1 in "abcd" moves "bcd" to 3, giving "aXYbcd".
    // The areas may overlap, hence memmove.
    std::memmove(r->chars + at + add.size(), r->chars + at,
                 static_cast<std::size_t>(r->length - at) * sizeof(char16_t));
    std::memcpy(r->chars + at, add.data(), add.size() * sizeof(char16_t));
  }
  r->length = static_cast<std::int32_t>(length);
  return static_cast<std::int32_t>(add.size());
}

// Both ends are inclusive. The answer is the clamped range's size even when nothing is cut, so it
// can be negative: on 5 characters, 4 to 2 answers -1.
std::int32_t StringStore::DeleteRange(std::int32_t* holder, std::int32_t first, std::int32_t last) {
  if (!holder) return 0;
  const Record* cur = Get(*holder);
  if (!cur || cur->length == 0) return 0;
  Record* r = MakeUnique(holder);
  if (!r) return 0;
  const std::int64_t l = std::min<std::int64_t>(last, static_cast<std::int64_t>(r->length) - 1);
  const std::int64_t f = std::max<std::int64_t>(first, 0);
  const std::int64_t count = l - f + 1;
  if (count > 0) {
    // Deleting 1 to 3 from "abcdef" moves the two characters at 4 down to 1 and leaves "aef"; the
    // capacity stays.
    std::memmove(r->chars + f, r->chars + l + 1,
                 static_cast<std::size_t>(r->length - (l + 1)) * sizeof(char16_t));
    r->length -= static_cast<std::int32_t>(count);
  }
  return ClampToInt32(count);
}

// Answers the new length, 0 for a missing string or a length of 0 or less, and -1 when a copy or a
// larger buffer cannot be had.
std::int32_t StringStore::Resize(std::int32_t* holder, std::int32_t length) {
  if (!holder || !Get(*holder)) return 0;
  Record* r = MakeUnique(holder);
  if (!r) return -1;  // shared, and no slot for a copy: nothing changed
  // Tested after MakeUnique, so even an unchanged length leaves the holder with characters it
  // alone owns; FillFromTextAt relies on this before it hands out the buffer.
  if (length == r->length) return length;
  if (length <= 0) {
    r->length = 0;
    return 0;
  }
  // Reserve allocates the new buffer before freeing the old one, so an equal address afterwards
  // proves that the buffer was kept.
  const char16_t* before = r->chars;
  if (!Reserve(*r, length, r->length)) return -1;
  // A new buffer comes zeroed from the arena; its pages stay untouched.
  if (length > r->length && r->chars == before) {
    // A kept buffer still has old characters past the length: cut from 5 to 2 and grown back to 5,
    // the last three must read as zero.
    std::memset(r->chars + r->length, 0, static_cast<std::size_t>(length - r->length) * sizeof(char16_t));
  }
  r->length = length;
  return length;
}

// The holder must stay valid while the conversion is answered, since its address is used again
// afterwards.
std::int32_t StringStore::FillFromText(std::int32_t* holder, MsgWord source, MsgWord argument) {
  return FillFromTextAt([holder]() -> void* { return holder; }, source, argument);
}

// Sends the conversion twice: with 0 as the buffer to learn the character count, then with the
// string's own buffer, sized to that count, to be filled. The answer to the second request is
// returned.
std::int32_t StringStore::FillFromTextAt(const HolderCell& cell, MsgWord source, MsgWord argument) {
  if (!bus_) return 0;
  // The count is asked for even when the holder names no string: answerers
  // see the request either way.
  MessageBuf<3> ask(MSG_CONVERT_TEXT, source, argument, MsgWord{0});
  const MsgWord need = bus_->Send(&ask);
  // No text, or a count no string can hold: the string keeps its text.
  if (need <= 0 || need > kMaxLength) return 0;
  const auto n = static_cast<std::int32_t>(need);
  // The holder as the answer left it; nothing else runs from here until the
  // second call.
  void* place = cell();
  if (!place) return 0;
  const std::int32_t before = LoadHolder(place);
  std::int32_t holder = before;
  const std::int32_t got = Resize(&holder, n);
  if (holder != before) StoreHolder(place, holder);  // a shared string was copied
  // A holder without a string gives 0 and a failed resize -1; neither has a buffer to fill, so the
  // second request is not sent.
  if (got != n) return 0;
  MessageBuf<3> fill(MSG_CONVERT_TEXT, source, argument, PtrWord(Chars(holder)));
  return static_cast<std::int32_t>(bus_->Send(&fill));
}

// Answers 1 for messages the store handles and 0 for others. The result is written only on the
// common way out, so a release leaves it untouched.
int StringStore::HandleMessage(MessageRecord* msg, MsgWord* result) {
  MsgWord answer = 0;
  switch (msg->id) {
    case MSG_STRING_CHARS:
      answer = PtrWord(Chars(msg->IntArg(0)));
      break;
    case MSG_STRING_LENGTH:
      answer = Length(msg->IntArg(0));
      break;
    case MSG_STRING_CREATE: {
      // A text from a script or from data must end inside its arena block.
      bool ok = true;
      const char16_t* text = msg->TextArg<char16_t>(0, &ok);
      answer = ok ? Create(text) : 0;
      break;
    }
    // Goes to Retain and not AddRef, so a free slot in range becomes a new empty string.
    case MSG_STRING_ADD_REF:
      answer = Retain(msg->IntArg(0));
      break;
    case MSG_STRING_RESIZE:
    case MSG_STRING_SET_TEXT:
    case MSG_STRING_RELEASE: {
      // The holder cell is read and written bytewise, so it may lie at any
      // address; a script's or data's word must hold its four bytes.
      std::uint8_t* place = msg->OutArray<std::uint8_t>(0, sizeof(std::int32_t));
      // Without a usable holder, resizing and setting text still answer 0 as their result.
      if (!place) {
        if (msg->id == MSG_STRING_RELEASE) return 1;
        break;
      }
      if (msg->id == MSG_STRING_SET_TEXT) {
        // The conversion's answer may change the holder or free its block:
        // the holder is looked up again once the count is back.
        answer =
            FillFromTextAt([msg]() -> void* { return msg->OutArray<std::uint8_t>(0, sizeof(std::int32_t)); },
                           msg->Arg(1), msg->Arg(2));
        break;
      }
      const std::int32_t before = LoadHolder(place);
      std::int32_t holder = before;
      if (msg->id == MSG_STRING_RESIZE) {
        answer = Resize(&holder, msg->IntArg(1));
      } else {
        Release(&holder);
      }
      if (holder != before) StoreHolder(place, holder);
      if (msg->id == MSG_STRING_RELEASE) return 1;  // answers no result
      break;
    }
    default:
      return 0;
  }
  if (result) *result = answer;
  return 1;
}
