// Writable code. Code that the engine changes while it runs lives in pages
// that the engine maps for it; Selfmod_makeWritable opens a stretch of those
// pages for writing before the code is changed, and Selfmod_makeExecutable
// lets it run again. Pages are never writable and executable at once, and
// the program's own machine code is never made writable: asking for any
// range outside the engine's code pages is an assertion failure.
#pragma once

#include <cstddef>

// Pages for generated code, readable and writable, zeroed; null when the
// system refuses. Give them back with Selfmod_freeCodePages.
void* Selfmod_allocCodePages(std::size_t bytes);
void Selfmod_freeCodePages(void* pages, std::size_t bytes);

// Makes [first, end) writable with the protection chosen at the first call;
// answers nonzero. A range outside the engine's code pages, or a refusal of
// the system, is an assertion failure (module selfmod).
int Selfmod_makeWritable(const void* first, const void* end);
// Makes [first, end) readable and executable; the same checks.
int Selfmod_makeExecutable(const void* first, const void* end);
// The protection bits chosen for writable code (0 before the first call).
int Selfmod_writableProtection();

// Stores n bytes (at most 16) over the program's own machine code at `at`.
// The writer runs from a page of its own, with no call between the two
// changes of protection, so the code it changes may be the code that called
// it. Answers 0, changing nothing, when the range is not inside the main
// executable's code, when it touches the writer's own page, when the
// system refuses, or on hosts other than x86-64 Linux.
int Selfmod_writeProgramText(void* at, const void* bytes, std::size_t n);
// True when [first, end) lies inside the main executable's code.
bool Selfmod_isProgramText(const void* first, const void* end);
// The first byte of the page that holds the writer (null where there is none).
const void* Selfmod_writerPage();
