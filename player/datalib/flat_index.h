// A small open-addressing map from 64-bit keys to 32-bit values, for the
// lookups of the resource service that run on every resource request.
// Linear probing with backward-shift deletion: no tombstones, so a lookup
// costs the same however many keys came and went. The all-ones key cannot
// be stored (it marks an empty slot) and is never found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace datalib {

class CFlatIndex {
 public:
  static constexpr std::uint64_t kEmptyKey = ~std::uint64_t{0};

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The value stored under `key`, or -1.
  std::int32_t Find(std::uint64_t key) const {
    if (count_ == 0 || key == kEmptyKey) return -1;
    for (std::size_t i = Home(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key == key) return s.value;
      if (s.key == kEmptyKey) return -1;
    }
  }

  // The value stored under `key`, to read or change in place, or null.
  std::int32_t* ValueOf(std::uint64_t key) {
    Slot* s = count_ != 0 && key != kEmptyKey ? Lookup(key) : nullptr;
    return s ? &s->value : nullptr;
  }

  // The value stored under `key`, added as -1 when the key is new; null for
  // the empty key or when memory runs out (the map then unchanged). The
  // pointer holds until the next change of the map.
  std::int32_t* Insert(std::uint64_t key) {
    if (key == kEmptyKey) return nullptr;
    if (count_ != 0)
      if (Slot* s = Lookup(key)) return &s->value;
    if ((count_ + 1) * 4 > slots_.size() * 3 && !Grow()) return nullptr;
    ++count_;
    return &slots_[Place(key, -1)].value;
  }

  // Removes the entry whose value `ValueOf` or `Insert` answered.
  void EraseValue(std::int32_t* value) {
    const auto* slot = reinterpret_cast<const unsigned char*>(value) - offsetof(Slot, value);
    EraseAt(static_cast<std::size_t>(reinterpret_cast<const Slot*>(slot) - slots_.data()));
  }

  // Stores `value` under `key`, replacing what was there. Answers false
  // (the map unchanged) for the empty key or when memory runs out while the
  // table grows; replacing a stored key never needs memory.
  bool Assign(std::uint64_t key, std::int32_t value) {
    if (key == kEmptyKey) return false;
    if (count_ != 0) {
      if (Slot* s = Lookup(key)) {
        s->value = value;
        return true;
      }
    }
    if ((count_ + 1) * 4 > slots_.size() * 3 && !Grow()) return false;
    Place(key, value);
    ++count_;
    return true;
  }

  // Makes room for `n` keys at once; false when memory runs out.
  bool Reserve(std::size_t n) {
    std::size_t want = 16;
    while (want * 3 < n * 4) want *= 2;
    return want <= slots_.size() || Rehash(want);
  }

  // Removes `key`; false when it was not there.
  bool Erase(std::uint64_t key) {
    Slot* s = count_ != 0 && key != kEmptyKey ? Lookup(key) : nullptr;
    if (!s) return false;
    EraseAt(static_cast<std::size_t>(s - slots_.data()));
    return true;
  }

  // Calls f(key, value&) for every entry; f may change the value. Entries
  // for which it answers true are removed. An entry that a removal moves
  // back across the table's end is visited a second time, so f must give
  // the same answer for an entry it has already seen.
  template <class F>
  void UpdateAndEraseIf(F&& f) {
    for (std::size_t i = 0; i < slots_.size();) {
      Slot& s = slots_[i];
      if (s.key != kEmptyKey && f(s.key, s.value)) {
        EraseAt(i);  // a later entry may have moved into slot i: look again
        continue;
      }
      ++i;
    }
  }

 private:
  struct Slot {
    std::uint64_t key = kEmptyKey;
    std::int32_t value = -1;
  };

  std::size_t Home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }
  Slot* Lookup(std::uint64_t key) {
    for (std::size_t i = Home(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == key) return &s;
      if (s.key == kEmptyKey) return nullptr;
    }
  }
  std::size_t Place(std::uint64_t key, std::int32_t value) {
    std::size_t i = Home(key);
    while (slots_[i].key != kEmptyKey) i = (i + 1) & mask_;
    slots_[i].key = key;
    slots_[i].value = value;
    return i;
  }
  void EraseAt(std::size_t hole) {
    // Backward shift: pull up every later entry of the probe run whose home
    // does not lie between the hole and itself.
    for (std::size_t i = (hole + 1) & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == kEmptyKey) break;
      const std::size_t home = Home(s.key);
      const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
      if (stays) continue;
      slots_[hole] = s;
      hole = i;
    }
    slots_[hole] = Slot{};
    --count_;
  }
  bool Grow() { return Rehash(slots_.empty() ? 16 : slots_.size() * 2); }
  bool Rehash(std::size_t n) {
    std::vector<Slot> old;
    try {
      old.resize(n);
    } catch (...) {
      return false;
    }
    old.swap(slots_);
    mask_ = n - 1;
    shift_ = 64;
    for (std::size_t k = n; k > 1; k >>= 1) --shift_;
    for (const Slot& s : old)
      if (s.key != kEmptyKey) Place(s.key, s.value);
    return true;
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
  int shift_ = 64;
};

}  // namespace datalib
