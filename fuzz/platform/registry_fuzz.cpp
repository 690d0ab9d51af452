// The registry file is shared by the user's programs and may be damaged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = plat::RegistryTree::Parse(text);
  if (!tree) return 0;
  const std::string again = tree->Text();
  auto back = plat::RegistryTree::Parse(again);
  if (!back || back->Text() != again) __builtin_trap();
  (void)tree->SubKeys(plat::RegRoot::kLocalMachine, "SOFTWARE");
  (void)tree->DeleteKey(plat::RegRoot::kCurrentUser, "Software\\Test");
  return 0;
}
