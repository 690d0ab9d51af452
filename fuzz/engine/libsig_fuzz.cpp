// Signatures and argument words of calls into other libraries. Any text of
// letters with any list of words must either be refused before anything is
// called or arrive intact: the function called here is made by libffi for
// exactly the letters the call accepted, and it checks every argument
// against the words it was given.
//
// Input: one byte the count of letters, the letters, one byte the count of
// words, then the words (4 bytes each, little-endian; short input reads as
// zero).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ffi.h>

#include "engine/runtime/libcalls.h"
#include "platform/le_bytes.h"

namespace {

struct Expected {
  std::string signature;
  std::vector<std::uint32_t> words;
  bool called = false;
};

// The closure's handler: each argument of its letter's width, as the words
// said; answers the number of arguments.
void Check(ffi_cif* cif, void* result, void** args, void* data) {
  auto* e = static_cast<Expected*>(data);
  e->called = true;
  std::size_t at = 0;
  for (unsigned i = 0; i < cif->nargs; ++i) {
    bool same = true;
    switch (e->signature[i]) {
      case 'w':
        same = *static_cast<std::uint16_t*>(args[i]) == std::uint16_t(e->words[at++]);
        break;
      case 'd':
        same = *static_cast<std::int32_t*>(args[i]) == std::int32_t(e->words[at++]);
        break;
      case 'b':
        same = *static_cast<std::uint8_t*>(args[i]) == std::uint8_t(e->words[at++]);
        break;
      case 'p':
        same = reinterpret_cast<std::uintptr_t>(*static_cast<void**>(args[i])) == e->words[at++];
        break;
      default: {  // 'f': the two words, low first, as the double's bits
        std::uint64_t bits = 0;
        std::memcpy(&bits, args[i], sizeof bits);
        same = bits == (std::uint64_t(e->words[at]) | std::uint64_t(e->words[at + 1]) << 32);
        at += 2;
        break;
      }
    }
    if (!same) std::abort();
  }
  *static_cast<ffi_arg*>(result) = cif->nargs;
}

ffi_type* TypeOf(char letter) {
  switch (letter) {
    case 'w':
      return &ffi_type_uint16;
    case 'd':
      return &ffi_type_sint32;
    case 'b':
      return &ffi_type_uint8;
    case 'p':
      return &ffi_type_pointer;
    default:
      return &ffi_type_double;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  Expected e;
  const std::size_t letters = byte() % 20;
  for (std::size_t i = 0; i < letters; ++i) {
    // mostly the five letters, sometimes another byte
    const std::uint8_t b = byte();
    e.signature += b < 250 ? "wdfbp"[b % 5] : char(b);
  }
  const std::size_t count = byte() % 20;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t w[4] = {byte(), byte(), byte(), byte()};
    e.words.push_back(le::U32(w));
  }

  std::uint32_t raw = 0;
  std::string error;
  // a null address is never called, whatever the letters
  if (LibCall_Invoke(nullptr, e.signature, e.words, &raw, &error)) std::abort();

  bool valid = e.words.size() <= kLibCallMaxWords;
  std::size_t needed = 0;
  for (char c : e.signature) {
    valid = valid && LibCall_WordsOf(c) > 0;
    needed += std::size_t(LibCall_WordsOf(c));
  }
  valid = valid && needed == e.words.size();
  if (!valid) {
    // refused before the call: the function below must not run
    if (LibCall_Invoke(reinterpret_cast<void*>(&std::abort), e.signature, e.words, &raw, &error))
      std::abort();
    return 0;
  }

  std::vector<ffi_type*> types;
  for (char c : e.signature) types.push_back(TypeOf(c));
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, unsigned(types.size()), &ffi_type_uint32, types.data()) != FFI_OK)
    return 0;
  void* code = nullptr;
  auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
  if (!closure) return 0;
  if (ffi_prep_closure_loc(closure, &cif, &Check, &e, code) == FFI_OK) {
    if (!LibCall_Invoke(code, e.signature, e.words, &raw, &error)) std::abort();
    if (!e.called || raw != e.signature.size()) std::abort();
  }
  ffi_closure_free(closure);
  return 0;
}
