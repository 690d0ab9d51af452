/*
 * Each service here is a function pointer that may be null, and a built-in routine stands in while
 * it is. Failures pass down one path: an assertion builds its text, Diag_fatalError offers it to
 * the installed handler, and the default then reports through the same log sink as other text. The
 * memory figure is cached here as well, with a negative value meaning that it has yet to be asked
 * for.
 */
#include "engine/foundation/seams.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/foundation/mempool.h"

namespace {

[[noreturn]] void DefaultFatal(const char* text) {
  ZulLog_write(text);
  ZulLog_write("\n");
  // _Exit runs no exit handlers or static destructors and need not flush streams, so this is done
  // by hand.
  std::fflush(stderr);
  std::_Exit(39);
}

void DefaultSink(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

const char* NoSettings(const char*) { return ""; }

Diag_FatalHandler g_fatal = nullptr;
ZulLog_Sink g_sink = nullptr;
IniSect_Reader g_reader = nullptr;
std::int64_t g_usable = -1;

}  // namespace

Diag_FatalHandler Diag_setFatalHandler(Diag_FatalHandler handler) {
  Diag_FatalHandler old = g_fatal;
  g_fatal = handler;
  return old;
}

void Diag_fatalError(const char* text, bool) {
  // A handler may leave by throwing; if it returns, DefaultFatal still ends the program, which
  // keeps the [[noreturn]] promise.
  if (g_fatal) g_fatal(text);
  DefaultFatal(text);
}

void Diag_fatal(const char* text) { Diag_fatalError(text, false); }

void Diag_assertFailed(const char* module, int line) {
  // the collector may be half-way through a collection; whoever looks at the
  // pool after this must find it idle
  MemPool::resetCollectorState();
  const std::string text =
      "Assertion failed: line " + std::to_string(line) + " in file " + module + ".";
  Diag_fatal(text.c_str());
}

ZulLog_Sink ZulLog_setSink(ZulLog_Sink sink) {
  ZulLog_Sink old = g_sink;
  g_sink = sink;
  return old;
}

void ZulLog_write(std::string_view text) { (g_sink ? g_sink : DefaultSink)(text); }

IniSect_Reader IniSect_setReader(IniSect_Reader reader) {
  IniSect_Reader old = g_reader;
  g_reader = reader;
  return old;
}

const char* IniSect_read(const char* key) {
  const char* v = (g_reader ? g_reader : NoSettings)(key);
  return v ? v : "";
}

std::int64_t System_UsableMemory() {
  if (g_usable < 0) {
    const long page = sysconf(_SC_PAGESIZE);
    const long total = sysconf(_SC_PHYS_PAGES);
    const long avail = sysconf(_SC_AVPHYS_PAGES);
    if (page > 0 && total > 0 && avail >= 0) {
      // With 4096-byte pages, 1000 in total and 500 available give (4096000 + 2048000) / 2 =
      // 3072000.
      g_usable = (static_cast<std::int64_t>(total) * page + static_cast<std::int64_t>(avail) * page) / 2;
    } else {
      g_usable = 0;
    }
  }
  return g_usable;
}

void System_setUsableMemory(std::int64_t bytes) { g_usable = bytes; }
