// Operand resolution beyond registers and immediates: frame slots, script
// memory, indirect names, frame addresses and string elements.
#include "platform/le_bytes.h"
#include "platform/lowmem.h"
#include "plugins/script/script_machine.h"

namespace script {

// An offset outside script memory is turned into a machine address relative to mem_; an address
// that is not positive, not below 0x80000000 or not in the low arena faults.
Place Machine::MemPlace(std::int64_t off) {
  if (off >= 0 && off < mem_size_) return {mem_ + off, mem_size_ - off};
  arena_touched_ = true;
  const std::int64_t addr = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(mem_)) + off;
  if (addr > 0 && addr < 0x80000000LL) {
    auto* q = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(addr));
    // The widest fit of 4, 2 or 1 bytes becomes the limit that Ld and St check.
    for (int n = 4; n >= 1; n /= 2)
      if (plat::IsLowRange(q, static_cast<std::size_t>(n))) return {q, n};
  }
  return Fault();
}

Place Machine::SlotPlace(std::int32_t name) {
  if (static_cast<std::uint32_t>(name) < static_cast<std::uint32_t>(kRegisterCount))
    return {reinterpret_cast<std::uint8_t*>(&c_.regs[name]), std::int64_t{kRegisterCount - name} * 4};
  // Negative names count down from the frame base: with base 8000, -4 is offset 7996.
  if (name < 0) return MemPlace(std::int64_t{e_.FrameBase()} + name);
  return MemPlace(name);
}

Place Machine::ResSlow(int i) {
  switch (c_.mode[i]) {
    case OPERAND_IMMEDIATE:
      return {reinterpret_cast<std::uint8_t*>(&c_.value[i]), 4};
    case OPERAND_DIRECT:
      return SlotPlace(c_.value[i]);
    case OPERAND_INDIRECT: {
      const Place s = SlotPlace(c_.value[i]);
      if (s.avail < 4) return Fault();
      // The word found is itself a name, so it may again mean a register, frame slot or memory
      // offset.
      return SlotPlace(le::S32(s.p));
    }
    case OPERAND_FRAME_ADDRESS: {
      const std::int32_t v = c_.value[i];
      // The result goes to frame_addr, leaving the decoded operand in value unchanged.
      c_.frame_addr[i] = v < 0 ? static_cast<std::int32_t>(std::int64_t{e_.FrameBase()} + v) : v;
      return {reinterpret_cast<std::uint8_t*>(&c_.frame_addr[i]), 4};
    }
    case OPERAND_STRING_ELEMENT: {
      const Place s = SlotPlace(c_.value[i]);
      if (s.avail < 4) return Fault();
      // Low half is the character position, high half the signed string index: 0x00030002 is
      // character 2 of string 3.
      const auto ref = le::U32(s.p);
      const auto index = static_cast<std::int32_t>(static_cast<std::int16_t>(ref >> 16));
      const std::int64_t ch = ref & 0xFFFF;
      if (ScriptStrings* st = e_.Strings()) {
        const std::int64_t len = st->Length(index);
        std::uint16_t* chars = st->Chars(index);
        if (chars && ch < len) return {reinterpret_cast<std::uint8_t*>(chars + ch), (len - ch) * 2};
      }
      // A missing string or a position at or past its length resolves to offset 0 of script
      // memory.
      return MemPlace(0);
    }
    default:
      return MemPlace(0);
  }
}

}  // namespace script
