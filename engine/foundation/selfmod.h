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
