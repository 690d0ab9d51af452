// Memory size lists from the engine settings file: any text either reads as
// up to five numbers or ends in the syntax error, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/foundation/memconfig.h"
#include "engine/foundation/seams.h"

namespace {

struct Fatal {
  std::string text;
};
std::string g_value;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Diag_setFatalHandler([](const char* text) { throw Fatal{text}; });
  IniSect_setReader([](const char*) { return g_value.c_str(); });
  g_value.assign(reinterpret_cast<const char*>(data), size);
  g_value = g_value.c_str();  // a settings value ends at its first NUL
  std::int32_t values[6] = {0, 0, 0, 0, 0, 0x5A5A5A5A};
  try {
    const int n = Memory_readSizeList(values, 5, "MEM_POOL_LIST");
    if (n < 0 || n > 5 || values[5] != 0x5A5A5A5A) __builtin_trap();
    for (int i = 0; i < n; ++i)
      if (values[i] < 0) __builtin_trap();
  } catch (const Fatal& f) {
    if (f.text != "Syntax error in MEM_POOL_LIST in ini file") __builtin_trap();
  }
  return 0;
}
