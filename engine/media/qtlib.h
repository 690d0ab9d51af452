// The movie library "QTW32.DLL" bound by ordinal, the adjustment of its
// settings file "qtw.ini", the QuickTime switch and the movie-name value.
//
// The library is loaded by name (platform/dynlib.h) when the first movie
// opens or the version is asked, and bound as a whole: every ordinal from 100
// to 210 must be there, or the engine stops with the "NOLOAD" message. It is
// unloaded when the last user releases it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/heapstring.h"
#include "engine/media/qtw_abi.h"
#include "engine/runtime/objects.h"

// Loads and binds the library (once), counting the users; 1, or the engine
// stops. "qtw.ini" is adjusted first.
int QtLib_load();
// One user fewer; the last one unloads the library and forgets the table.
void QtLib_release();
int QtLib_loadCount();
bool QtLib_loaded();
// The entry point of an ordinal (null when the library is not loaded).
void* QtLib_entry(int ordinal);
template <class Fn>
Fn QtLib_fn(int ordinal) {
  return reinterpret_cast<Fn>(QtLib_entry(ordinal));
}
// Ordinals 156, 177, 192 and 199 are never called: their wrappers stop the
// engine with an internal error of module "qtw32".
[[noreturn]] void QtLib_callForbidden(int ordinal);
bool QtLib_isForbidden(int ordinal);

// The library's version number, asked once (the library is initialised and
// terminated for it unless movies hold it open).
std::int32_t QtLib_version();
// "major.minor.release" of a version number.
std::string QtLib_versionTextOf(std::int32_t version);
std::string QtLib_versionText();

// "qtw.ini", in the Windows folder beside the engine settings file: the
// sound rates set to 22050 (unless the setting AdjustQtwIni is "No"), and the
// old values written back at exit.
void QtIni_adjust();
void QtIni_restore();
bool QtIni_adjusted();

// The QuickTime switch: while on, "MOV" files are movie names.
bool QuickTime_switchOn();
void QuickTime_setSwitch(bool on);

// A file to be played as a QuickTime movie.
class QtMovieName : public ThingValue {
 public:
  explicit QtMovieName(const char* fileName);
  QtMovieName(const QtMovieName& other) = default;
  Thing* copy() override { return new QtMovieName(*this); }
  const HeapString& fileName() const { return fileName_; }

 private:
  HeapString fileName_;
};
const TypeRecord* Types_qtMovieName();

// A "MOV" file while the switch is on (else an image array's loader decides).
Thing* QtLib_movieFileLoader(const char* path);

// The switch natives and the restoring at exit.
void QtLib_registerNatives();

// Tests: the library name loaded (the messages still name "QTW32.DLL"), and
// every state forgotten (the library unloaded).
void QtLib_setLibraryNameForTesting(const char* name);
void QtLib_resetForTesting();
