#include "engine/runtime/scripterrors.h"

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

#include <strings.h>

#include "engine/foundation/errors.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/xfstream.h"
#include "engine/runtime/codereader.h"
#include "engine/runtime/names.h"
#include "engine/runtime/players.h"
#include "engine/runtime/progfiles.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/trace.h"
#include "platform/clock.h"

namespace {

constexpr int kBinaryRead = xfmode::kIn | xfmode::kBinary;
// Longest line shown; a longer one is shown in pieces of this size.
constexpr std::size_t kMaxLine = 65535;
// Largest source file read for a display.
constexpr std::size_t kMaxSource = std::size_t(64) << 20;

const char* const kSourceChanged =
    "... error finding appropriate source code to print error\n"
    "message: perhaps the source has been edited since your last compile;\n"
    "or perhaps something in ZUL is using too many file handles so the\n"
    "source file can't be opened; or perhaps there's no period at the end\n"
    "of the last command in the source file.\n";

bool Exists(const std::string& path) {
  XfIStream in(path.c_str(), kBinaryRead);
  return bool(in);
}

// Whether the code file has a line table to look in (a program compiled
// without one shows code offsets instead of source lines).
bool HasLineTable(CodeFile* file) {
  const std::string path = file->path().c_str();
  if (path.size() <= 4 || path.size() >= 490 || path[path.size() - 4] != '.') return false;
  if (Exists(CodeFiles_LineTableName(path.c_str()))) return true;
  if (strncasecmp(path.c_str() + path.size() - 4, ".ZUL", 4) == 0)
    return Exists(CodeFiles_LineTableName((path.substr(0, path.size() - 3) + "PAC").c_str()));
  return false;
}

std::uint32_t StatementOffset(const CodeReader& reader) {
  return reader.statement >= 0 ? std::uint32_t(reader.statement) : reader.position();
}

// The source file and the statement's offset in it; false without a line
// table.
bool SourceOf(const CodeReader& reader, std::string* name, std::int32_t* offset) {
  const CodeBlock* b = reader.block();
  if (!b || !b->file || !HasLineTable(b->file.get())) return false;
  CodeFiles_FindLine(b->file.get(), StatementOffset(reader), name, offset);
  return true;
}

std::string ReadSource(const std::string& name) {
  XfIStream in(name.c_str(), kBinaryRead);
  if (!in) {
    const std::int16_t id = EngineIds_nth(kScriptRuntimeGroupName, kIdNoSourceFile);
    if (id) Errors_RaiseIdWithText(id, name.c_str());
    Errors_FatalWithDetail("Can't open the source file", name.c_str());
  }
  std::string text;
  char buffer[4096];
  while (text.size() < kMaxSource) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    text.append(buffer, std::size_t(got));
  }
  return text;
}

void WriteCodeOffset(const CodeReader& reader, std::ostream& out) {
  const CodeBlock* b = reader.block();
  out << " code at " << StatementOffset(reader);
  if (b && b->file) out << " of " << b->file->path().c_str();
}

[[noreturn]] void ScriptErrorReport(const char* text, const char* detail, ScriptPlayer* player) {
  std::string whole = text ? text : "";
  if (detail) whole += std::string(" ") + detail;
  ErrorText report(whole.c_str());
  report.stream() << "Error: " << whole << " in";
  if (player) {
    player->describeState(report.stream(), 0);
  } else {
    report.stream() << " internal code\n";
  }
  Trace_setLastLine(-1);
  report.raise();
}

}  // namespace

void Stream_Spaces(std::ostream& out, int n) {
  for (int i = 0; i < n; ++i) out << ' ';
}

void Errors_ScriptErrorWithText(const char* text, const char* detail, ScriptPlayer* player) {
  ScriptErrorReport(text, detail, player);
}

void Errors_ScriptErrorWithNameId(std::int16_t nameId, ScriptPlayer* player) {
  ScriptErrorReport(Names_NameOfId(nameId), nullptr, player);
}

void Trace_DumpCallParameters(Entry* const* top, int n) {
  if (n <= 0 || !top) return;
  ZulLog log;
  log.stream() << "\nThe parameters of the errorful call below are:";
  for (int i = 1; i <= n; ++i) {
    log.stream() << "\n    Param " << i << " = ";
    const Entry* e = top[i - 1 - n];
    if (e && e->value()) {
      e->value()->describe(log.stream(), 4);
    } else {
      log.stream() << "not available";
    }
  }
}

void Errors_ShowSource(std::ostream& out, std::string_view source, std::int64_t offset, int indent,
                       const char* name, int mode) {
  // the line that holds the offset: lines are read while they start at or
  // before it; at the end of the source the last line read stays
  std::int64_t lineNumber = 0, lineStart = 0, pos = 0;
  std::string_view line;
  const auto size = std::int64_t(source.size());
  while (pos <= offset) {
    if (pos >= size) {
      if (lineNumber == 0) lineNumber = 1;
      break;
    }
    std::int64_t end = pos;
    while (end < size && std::size_t(end - pos) < kMaxLine && source[std::size_t(end)] != '\n') ++end;
    if (end < size && source[std::size_t(end)] == '\n' && std::size_t(end - pos) < kMaxLine) ++end;
    line = source.substr(std::size_t(pos), std::size_t(end - pos));
    lineStart = pos;
    ++lineNumber;
    pos = end;
  }
  if (mode == kSourceTrace) {
    const std::string_view file = name ? name : "";
    if (file != Trace_lastFile() || lineNumber != Trace_lastLine()) {
      mode = kSourceLine;
      Trace_setLastFile(file);
    }
    Trace_setLastLine(int(lineNumber));
  } else if (mode == kSourceError) {
    Trace_setLastLine(-1);
  }
  std::ostringstream shown;
  int column = 0, caret = -1;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (lineStart + std::int64_t(i) == offset) caret = column;
    const char c = line[i];
    if (c == '\t') {
      do {
        shown << ' ';
        ++column;
      } while (column % 4 != 0);
    } else {
      shown << (c == '\r' || c == '\n' ? ' ' : c);
      ++column;
    }
  }
  if (mode != kSourceTrace) {
    if (mode == kSourceLine) Stream_Spaces(out, indent);
    if (name) out << " " << name;
    out << " line " << lineNumber << ":\n";
    if (mode == kSourceError) out << "\n";
    Stream_Spaces(out, indent);
    out << shown.str();
  }
  if (caret < 0) {
    if (offset > lineStart + 2 && mode != kSourceTrace) out << kSourceChanged;
    caret = column;
  }
  if (mode != kSourceTrace) out << "\n";
  Stream_Spaces(out, indent + caret);
  out << "^\n";
}

void CodeReader_describeSource(const CodeReader& reader, std::ostream& out, int indent) {
  std::string name;
  std::int32_t offset = 0;
  if (!SourceOf(reader, &name, &offset)) {
    WriteCodeOffset(reader, out);
    out << "\n";
    Stream_Spaces(out, indent);
    return;
  }
  const std::string source = ReadSource(name);
  out << " " << name;
  Errors_ShowSource(out, source, offset, indent, nullptr, kSourceError);
  out << "\n";
  Stream_Spaces(out, indent);
}

void CodeReader_traceSource(const CodeReader& reader, std::ostream& out) {
  std::string name;
  std::int32_t offset = 0;
  if (!SourceOf(reader, &name, &offset)) {
    Stream_Spaces(out, 4);
    WriteCodeOffset(reader, out);
    out << "\n";
    return;
  }
  const std::string source = ReadSource(name);
  Errors_ShowSource(out, source, offset, 4, name.c_str(), kSourceTrace);
}

void Trace_LineTime(const CodeReader& reader) {
  const std::uint32_t now = plat::TimeGetTime();
  std::string timing;
  if (Trace_previousStart() != 0) {
    // a signed difference: the clock may wrap between two statements
    const double t = double(std::int32_t(now - Trace_previousStart() - Trace_overhead()));
    char text[64];
    std::snprintf(text, sizeof text, "(%1.0f)\n", t * 1000.0);
    timing = text;
    Trace_addTime(t);
  }
  std::ostringstream shown;
  shown << timing;
  CodeReader_traceSource(reader, shown);
  Trace_write(shown.str());
  Trace_setPreviousStart(plat::TimeGetTime());
}

std::uint8_t Trace_OnMainLog(ExecutionContext* context) {
  Trace_start(false);
  return context->returnNothing();
}

std::uint8_t Trace_OnPrintLog(ExecutionContext* context) {
  Trace_start(true);
  return context->returnNothing();
}

std::uint8_t Trace_Off(ExecutionContext* context) {
  Trace_stop();
  return context->returnNothing();
}
