#include "engine/runtime/scripterrors.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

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
#include "platform/le_bytes.h"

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

// A file's bytes (at most `limit`); false when it cannot be opened.
bool ReadFile(const std::string& path, std::size_t limit, std::string* text) {
  XfIStream in(path.c_str(), kBinaryRead);
  if (!in) return false;
  char buffer[4096];
  while (text->size() < limit) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    text->append(buffer, std::size_t(got));
  }
  return true;
}

// The line table of a code file: named after its path, or for a program
// file's key after its ".PAC" code file. False when there is none.
bool ReadLineTable(CodeFile* file, std::string* table) {
  const std::string path = file->path().c_str();
  if (path.size() <= 4 || path.size() >= 490 || path[path.size() - 4] != '.') return false;
  if (ReadFile(CodeFiles_LineTableName(path.c_str()), kMaxSource, table)) return true;
  return strncasecmp(path.c_str() + path.size() - 4, ".ZUL", 4) == 0 &&
         ReadFile(CodeFiles_LineTableName((path.substr(0, path.size() - 3) + "PAC").c_str()), kMaxSource,
                  table);
}

std::uint32_t StatementOffset(const CodeReader& reader) {
  return reader.statement >= 0 ? std::uint32_t(reader.statement) : reader.position();
}

}  // namespace

// The line tables and sources one error report or one trace has read, each
// read once: a report reads them afresh (so it shows a source edited since
// the compile as such), a trace keeps them until tracing is switched again.
class SourceCache {
 public:
  // The line table of the code file; none when it has none.
  const LineTableIndex* table(CodeFile* file) {
    const std::string path = file->path().c_str();
    auto found = tables_.find(path);
    if (found == tables_.end()) {
      std::string bytes;
      std::unique_ptr<LineTableIndex> index;
      if (ReadLineTable(file, &bytes)) index = std::make_unique<LineTableIndex>(bytes);
      found = tables_.emplace(path, std::move(index)).first;
    }
    return found->second.get();
  }
  // The source of that name; one that cannot be opened ends the program.
  const SourceLines& source(const std::string& name) {
    auto found = sources_.find(name);
    if (found == sources_.end())
      found = sources_.emplace(name, std::make_unique<SourceLines>(ReadSource(name))).first;
    return *found->second;
  }
  void clear() {
    tables_.clear();
    sources_.clear();
  }

 private:
  static std::string ReadSource(const std::string& name) {
    std::string text;
    if (!ReadFile(name, kMaxSource, &text)) {
      const std::int16_t id = EngineIds_nth(kScriptRuntimeGroupName, kIdNoSourceFile);
      if (id) Errors_RaiseIdWithText(id, name.c_str());
      Errors_FatalWithDetail("Can't open the source file", name.c_str());
    }
    return text;
  }

  std::map<std::string, std::unique_ptr<LineTableIndex>> tables_;
  std::map<std::string, std::unique_ptr<SourceLines>> sources_;
};

namespace {

// The cache of the error report being written, if any.
SourceCache* g_reportCache = nullptr;
// The cache of the trace, and the tracing it belongs to.
SourceCache g_traceCache;
std::uint32_t g_traceCacheSession = 0;

// What a display reads through: the report's cache, else while tracing the
// trace's, else `once` (read for this display alone).
SourceCache& Sources(SourceCache& once) {
  if (g_reportCache) return *g_reportCache;
  if (!Trace_isOn()) return once;
  if (g_traceCacheSession != Trace_session()) {
    g_traceCache.clear();
    g_traceCacheSession = Trace_session();
  }
  return g_traceCache;
}

// The source file and the statement's offset in it. False without a line
// table or a line for the statement: a report then shows the code offset
// rather than trade the error it reports for one about the line table.
bool SourceOf(SourceCache& sources, const CodeReader& reader, std::string* name, std::int32_t* offset) {
  const CodeBlock* b = reader.block();
  if (!b || !b->file) return false;
  const LineTableIndex* table = sources.table(b->file.get());
  if (!table) return false;
  const std::int64_t start = b->file->startOffset();
  const std::int64_t target = std::int64_t(StatementOffset(reader)) + start + (start == 0 ? 4 : 0);
  return table->find(target, name, offset);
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
    // every level of running code shows its line: each file read afresh,
    // and once
    const SourceReading sources(true);
    player->describeState(report.stream(), 0);
  } else {
    report.stream() << " internal code\n";
  }
  Trace_setLastLine(-1);
  report.raise();
}

}  // namespace

SourceReading::SourceReading(bool fresh) : outer_(g_reportCache) {
  // inside a report, or while a trace keeps what it read, that reading goes on
  if (!fresh && (g_reportCache || Trace_isOn())) return;
  cache_ = std::make_unique<SourceCache>();
  g_reportCache = cache_.get();
}

SourceReading::~SourceReading() {
  if (cache_) g_reportCache = outer_;
}

void Stream_Spaces(std::ostream& out, int n) {
  for (int i = 0; i < n; ++i) out << ' ';
}

void Errors_ScriptErrorWithText(const char* text, const char* detail, ScriptPlayer* player) {
  ScriptErrorReport(text, detail, player);
}

void Errors_ScriptErrorWithNameId(std::int16_t nameId, ScriptPlayer* player) {
  ScriptErrorReport(Names_NameOfId(nameId), nullptr, player);
}

bool LineTable_Find(std::string_view table, std::int64_t target, std::string* sourceName,
                    std::int32_t* sourceOffset) {
  constexpr std::size_t kMaxName = 499;
  std::size_t pos = 0;
  while (pos < table.size()) {
    // the source file's name on a line of its own
    const std::size_t end = table.find('\n', pos);
    if (end == std::string_view::npos || end - pos > kMaxName) return false;
    std::string_view name = table.substr(pos, end - pos);
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    // the pair count at the next multiple of 4
    pos = (end + 1 + 3) & ~std::size_t(3);
    if (pos + 4 > table.size()) return false;
    const std::int32_t count = le::S32(reinterpret_cast<const std::uint8_t*>(table.data() + pos));
    pos += 4;
    if (count < 0 || std::uint64_t(count) * 8 > table.size() - pos) return false;
    for (std::int32_t k = 0; k < count; ++k, pos += 8) {
      const auto* pair = reinterpret_cast<const std::uint8_t*>(table.data() + pos);
      if (le::S32(pair) >= target) {
        sourceName->assign(name);
        *sourceOffset = le::S32(pair + 4);
        return true;
      }
    }
  }
  return false;
}

LineTableIndex::LineTableIndex(std::string_view table) {
  // the records as LineTable_Find reads them, up to the first damaged one
  constexpr std::size_t kMaxName = 499;
  std::size_t pos = 0;
  std::int32_t largest = 0;
  while (pos < table.size()) {
    const std::size_t end = table.find('\n', pos);
    if (end == std::string_view::npos || end - pos > kMaxName) return;
    std::string_view name = table.substr(pos, end - pos);
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    pos = (end + 1 + 3) & ~std::size_t(3);
    if (pos + 4 > table.size()) return;
    const std::int32_t count = le::S32(reinterpret_cast<const std::uint8_t*>(table.data() + pos));
    pos += 4;
    if (count < 0 || std::uint64_t(count) * 8 > table.size() - pos) return;
    names_.emplace_back(name);
    for (std::int32_t k = 0; k < count; ++k, pos += 8) {
      const auto* pair = reinterpret_cast<const std::uint8_t*>(table.data() + pos);
      const std::int32_t code = le::S32(pair);
      largest = upTo_.empty() ? code : std::max(largest, code);
      upTo_.push_back(largest);
      sourceOffset_.push_back(le::S32(pair + 4));
      nameOf_.push_back(std::uint32_t(names_.size() - 1));
    }
  }
}

bool LineTableIndex::find(std::int64_t target, std::string* sourceName, std::int32_t* sourceOffset) const {
  // the first pair at or after the target is where the largest offset so
  // far first reaches it
  const auto at = std::lower_bound(upTo_.begin(), upTo_.end(), target,
                                   [](std::int32_t code, std::int64_t t) { return std::int64_t(code) < t; });
  if (at == upTo_.end()) return false;
  const auto k = std::size_t(at - upTo_.begin());
  *sourceName = names_[nameOf_[k]];
  *sourceOffset = sourceOffset_[k];
  return true;
}

void Trace_DumpCallParameters(Entry* const* top, int n) {
  if (n <= 0 || !top) return;
  ZulLog log;
  log.stream() << "\nThe parameters of the errorful call below are:";
  for (int i = 1; i <= n; ++i) {
    log.stream() << "\n    Param " << i << " = ";
    const Entry* e = top[i - 1 - n];
    if (e && e->value()) {
      Describe_Value(e->value(), log.stream(), 4);
    } else {
      log.stream() << "not available";
    }
  }
}

namespace {

// The line of a source that holds an offset: its number from 1, where it
// starts and its text.
struct SourceLine {
  std::int64_t number = 0;
  std::int64_t start = 0;
  std::string_view text;
};

// The end of the line that starts at `pos`: after its line feed, or after
// the longest piece shown.
std::int64_t LineEnd(std::string_view source, std::int64_t pos) {
  const auto size = std::int64_t(source.size());
  std::int64_t end = pos;
  while (end < size && std::size_t(end - pos) < kMaxLine && source[std::size_t(end)] != '\n') ++end;
  if (end < size && source[std::size_t(end)] == '\n' && std::size_t(end - pos) < kMaxLine) ++end;
  return end;
}

void ShowLine(std::ostream& out, SourceLine found, std::int64_t offset, int indent, const char* name,
              int mode) {
  // an offset before the source (a damaged line table) shows no line
  if (found.number == 0) found.number = 1;
  if (mode == kSourceTrace) {
    const std::string_view file = name ? name : "";
    if (file != Trace_lastFile() || found.number != Trace_lastLine()) {
      mode = kSourceLine;
      Trace_setLastFile(file);
    }
    Trace_setLastLine(int(found.number));
  } else if (mode == kSourceError) {
    Trace_setLastLine(-1);
  }
  std::ostringstream shown;
  int column = 0, caret = -1;
  for (std::size_t i = 0; i < found.text.size(); ++i) {
    if (found.start + std::int64_t(i) == offset) caret = column;
    const char c = found.text[i];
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
    out << " line " << found.number << ":\n";
    if (mode == kSourceError) out << "\n";
    Stream_Spaces(out, indent);
    out << shown.str();
  }
  if (caret < 0) {
    if (offset > found.start + 2 && mode != kSourceTrace) out << kSourceChanged;
    caret = column;
  }
  if (mode != kSourceTrace) out << "\n";
  Stream_Spaces(out, indent + caret);
  out << "^\n";
}

}  // namespace

void Errors_ShowSource(std::ostream& out, std::string_view source, std::int64_t offset, int indent,
                       const char* name, int mode) {
  // the line that holds the offset: lines are read while they start at or
  // before it; at the end of the source the last line read stays
  SourceLine found;
  std::int64_t pos = 0;
  const auto size = std::int64_t(source.size());
  while (pos <= offset) {
    if (pos >= size) {
      if (found.number == 0) found.number = 1;
      break;
    }
    const std::int64_t end = LineEnd(source, pos);
    found.text = source.substr(std::size_t(pos), std::size_t(end - pos));
    found.start = pos;
    ++found.number;
    pos = end;
  }
  ShowLine(out, found, offset, indent, name, mode);
}

SourceLines::SourceLines(std::string text) : text_(std::move(text)) {
  const std::string_view source = text_;
  for (std::int64_t pos = 0; pos < std::int64_t(source.size()); pos = LineEnd(source, pos))
    starts_.push_back(pos);
}

void SourceLines::show(std::ostream& out, std::int64_t offset, int indent, const char* name, int mode) const {
  // the last line that starts at or before the offset
  SourceLine found;
  if (offset >= 0) {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    if (after == starts_.begin()) {
      found.number = 1;  // an empty source
    } else {
      const auto k = std::size_t(after - starts_.begin()) - 1;
      const std::int64_t end = k + 1 < starts_.size() ? starts_[k + 1] : std::int64_t(text_.size());
      found.number = std::int64_t(k) + 1;
      found.start = starts_[k];
      found.text = std::string_view(text_).substr(std::size_t(found.start), std::size_t(end - found.start));
    }
  }
  ShowLine(out, found, offset, indent, name, mode);
}

void CodeReader_describeSource(const CodeReader& reader, std::ostream& out, int indent) {
  SourceCache once;
  SourceCache& sources = Sources(once);
  std::string name;
  std::int32_t offset = 0;
  if (!SourceOf(sources, reader, &name, &offset)) {
    WriteCodeOffset(reader, out);
    out << "\n";
    Stream_Spaces(out, indent);
    return;
  }
  const SourceLines& source = sources.source(name);
  out << " " << name;
  source.show(out, offset, indent, nullptr, kSourceError);
  out << "\n";
  Stream_Spaces(out, indent);
}

void CodeReader_traceSource(const CodeReader& reader, std::ostream& out) {
  SourceCache once;
  SourceCache& sources = Sources(once);
  std::string name;
  std::int32_t offset = 0;
  if (!SourceOf(sources, reader, &name, &offset)) {
    Stream_Spaces(out, 4);
    WriteCodeOffset(reader, out);
    out << "\n";
    return;
  }
  sources.source(name).show(out, offset, 4, name.c_str(), kSourceTrace);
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
  g_traceCache.clear();
  return context->returnNothing();
}
