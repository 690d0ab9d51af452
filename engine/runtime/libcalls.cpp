/*
 * Calls a function whose parameter list is known only at run time, given as a string of letters
 * and a flat run of 32-bit words. Letters and words are checked against each other first, so the
 * decoding loop can index the words without checks of its own. The raw 32-bit result goes back
 * unnarrowed, and a separate step cuts it to the width the caller wants.
 */
#include "engine/runtime/libcalls.h"

#include <cstring>
#include <vector>

#include <ffi.h>

int LibCall_WordsOf(char letter) {
  switch (letter) {
    case 'w':
    case 'd':
    case 'b':
    case 'p':
      return 1;
    case 'f':
      return 2;
    default:
      return 0;
  }
}

bool LibCall_Invoke(void* address, std::string_view signature, std::span<const std::uint32_t> words,
                    std::uint32_t* raw, std::string* error) {
  if (!address) {
    *error = "The function was not found: it is not called";
    return false;
  }
  if (words.size() > kLibCallMaxWords) {
    *error = "More than 14 argument words";
    return false;
  }
  // Letters are checked before any decoding because the switch further down takes whatever is not
  // w, d, b or p as a double. Example: "wfp" needs 1 + 2 + 1 = 4 words.
  std::size_t needed = 0;
  for (char letter : signature) {
    const int n = LibCall_WordsOf(letter);
    if (n == 0) {
      *error = std::string("Unknown argument letter: ") + letter;
      return false;
    }
    needed += std::size_t(n);
  }
  if (needed != words.size()) {
    *error = "The argument words do not match the signature";
    return false;
  }
  const std::size_t n = signature.size();
  std::vector<ffi_type*> types(n);
  // one slot per argument, wide enough for any of the letters
  struct Slot {
    std::uint16_t w;
    std::int32_t d;
    double f;
    std::uint8_t b;
    void* p;
  };
  // Sized once and not grown afterwards: values holds pointers into these slots, which must stay
  // valid until ffi_call returns.
  std::vector<Slot> slots(n);
  std::vector<void*> values(n);
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Slot& s = slots[i];
    switch (signature[i]) {
      case 'w':
        s.w = std::uint16_t(words[at++]);
        types[i] = &ffi_type_uint16;
        values[i] = &s.w;
        break;
      case 'd':
        s.d = std::int32_t(words[at++]);
        types[i] = &ffi_type_sint32;
        values[i] = &s.d;
        break;
      case 'b':
        s.b = std::uint8_t(words[at++]);
        types[i] = &ffi_type_uint8;
        values[i] = &s.b;
        break;
      case 'p':
        s.p = reinterpret_cast<void*>(std::uintptr_t(words[at++]));
        types[i] = &ffi_type_pointer;
        values[i] = &s.p;
        break;
      default: {  // 'f': low word first
        const std::uint64_t bits = std::uint64_t(words[at]) | std::uint64_t(words[at + 1]) << 32;
        at += 2;
        std::memcpy(&s.f, &bits, sizeof s.f);
        types[i] = &ffi_type_double;
        values[i] = &s.f;
        break;
      }
    }
  }
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, unsigned(n), &ffi_type_uint32, types.data()) != FFI_OK) {
    *error = "The call could not be prepared";
    return false;
  }
  // libffi widens small integer results to a full ffi_arg, so a plain 32-bit variable could be
  // overrun on a 64-bit host. The low 32 bits are kept.
  ffi_arg result = 0;
  ffi_call(&cif, reinterpret_cast<void (*)()>(address), &result, values.data());
  *raw = std::uint32_t(result);
  return true;
}

// Example: raw 0x00018000 gives 98304 as a long result, but -32768 as a short one, since only
// 0x8000 is kept and its top bit is the sign.
std::int32_t LibCall_Result(std::uint32_t raw, bool longResult) {
  return longResult ? std::int32_t(raw) : std::int32_t(std::int16_t(std::uint16_t(raw & 0xFFFF)));
}
