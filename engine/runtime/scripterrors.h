// Script errors and run tracing: the report of a failing call (its
// parameters, the error text and the chain of running code, each level
// shown at its source line with a caret under the statement), the errors
// raised by name id, and the trace of every statement run with the time the
// previous one took.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/interp.h"

class CodeReader;
class ScriptPlayer;

// Writes n blanks.
void Stream_Spaces(std::ostream& out, int n);

// The error as the main log's fatal error: "Error: ", the text (and a blank
// and the detail when given), " in" and where each level of the player's
// running code stands.
[[noreturn]] void Errors_ScriptErrorWithText(const char* text, const char* detail, ScriptPlayer* player);
[[noreturn]] void Errors_ScriptErrorWithNameId(std::int16_t nameId, ScriptPlayer* player);

// The parameters of a failing call to the main log: the n entries below
// `top`, the deepest first. Slots left empty by the call show as "not
// available".
void Trace_DumpCallParameters(Entry* const* top, int n);

// How Errors_ShowSource shows a line: 0 in an error report, 1 a traced
// statement on a line of its own, 2 a traced statement (its line only
// when the line differs from the one traced last).
enum SourceMode : int { kSourceError = 0, kSourceLine = 1, kSourceTrace = 2 };
// Shows the line of `source` that holds the byte at `offset` (tabs to
// multiples of 4 columns) and a caret under it. A source shorter than the
// offset shows its last line and a note that the source may have changed.
void Errors_ShowSource(std::ostream& out, std::string_view source, std::int64_t offset, int indent,
                       const char* name, int mode);
// Looks up a line table's bytes: the first pair (in file order) whose code
// offset is at or after `target` gives the source offset and its record's
// source file name. False when none does or the table is damaged.
bool LineTable_Find(std::string_view table, std::int64_t target, std::string* sourceName,
                    std::int32_t* sourceOffset);
// A line table read once and looked up many times: the answers of
// LineTable_Find, each in a time that does not grow with the table.
class LineTableIndex {
 public:
  explicit LineTableIndex(std::string_view table);
  bool find(std::int64_t target, std::string* sourceName, std::int32_t* sourceOffset) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::int32_t> upTo_;  // the largest code offset of the pairs so far
  std::vector<std::int32_t> sourceOffset_;
  std::vector<std::uint32_t> nameOf_;
};

// A source text read once and shown many times: the display of
// Errors_ShowSource, its line found without reading the text again.
class SourceLines {
 public:
  explicit SourceLines(std::string text);
  void show(std::ostream& out, std::int64_t offset, int indent, const char* name, int mode) const;

 private:
  std::string text_;
  std::vector<std::int64_t> starts_;  // where each line starts, in order
};

class SourceCache;
// While one lives, the source displays read each line table and source once
// (a player's levels of running code, the levels of an error report). A
// fresh one reads them afresh; else one inside another, or while tracing,
// reads through what that one or the trace has read.
class SourceReading {
 public:
  explicit SourceReading(bool fresh = false);
  ~SourceReading();
  SourceReading(const SourceReading&) = delete;
  SourceReading& operator=(const SourceReading&) = delete;

 private:
  std::unique_ptr<SourceCache> cache_;
  SourceCache* outer_;
};

// Where the reader's statement stands: the source file and its line with a
// caret, or the code offset when the program has no line table.
void CodeReader_describeSource(const CodeReader& reader, std::ostream& out, int indent);
void CodeReader_traceSource(const CodeReader& reader, std::ostream& out);
// Called before each statement while tracing is on.
void Trace_LineTime(const CodeReader& reader);

// Native routines: tracing on (to the main log or the print log) and off.
std::uint8_t Trace_OnMainLog(ExecutionContext* context);
std::uint8_t Trace_OnPrintLog(ExecutionContext* context);
std::uint8_t Trace_Off(ExecutionContext* context);
