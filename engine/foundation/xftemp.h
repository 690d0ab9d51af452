// The temporary folder of the engine and its temporary files
// ("~~QX0000.TMP" to "~~QX9999.TMP"), and XfSingle, which makes any file the
// engine can name (a bale member, a range of a file, a file on a disc)
// available as one plain host file for services that only take file names.
//
// The temporary folder is a folder of this process alone, made with
// mkdtemp below the folder that TEMP names (else the root of the Windows
// folder's drive, else C:\), and removed at exit.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/refobject.h"

// The temporary folder as an engine path ("C:\TMP\~~QX.A1b2C3"), chosen on
// first use.
const char* Xf_tempDirectory();
// Its drive letter in upper case.
char Xf_tempDrive();
// The host folder behind it.
std::string Xf_tempHostDirectory();
std::string Xf_tempPath(const char* fileName);
std::string Xf_tempNameOf(int number);
// Finds a free temporary name: 0 with the path and its number, 1 when none
// of 100 names could be had. Names held by live temporary copies are never
// handed out again.
int Xf_makeTempName(std::string* out, int* number);
// Deletes the temporary files in the temporary folder that no live copy
// holds.
void Xf_removeLeftovers();
// Forgets the temporary folder (removing it with what is left in it). For
// tests.
void Xf_resetTempForTesting();

// Deletes a file named by an engine path: its entry in the hard-disk cache
// goes first. 0, or the status that stopped it (9 when the file lies in a
// bale, cannot be deleted, or its cached copy is still being read).
int Xf_removeFile(const char* path);

// Stops the MIDI tune that is playing, if any; the MIDI code puts its
// routine in place. Runs at exit before the temporary files go.
using Tune_StopProc = void (*)();
void Tune_setStopCurrent(Tune_StopProc proc);
void Tune_StopCurrent();

class XfSingle : public RefObject {
 public:
  enum Result : std::uint8_t { kReady = 0, kFailed = 1, kIsDirectory = 6, kNoTempName = 9 };
  // whenToCopy: 0 only from bales, 1 also from disc drives, 2 always.
  // offset <= 0: none; length < 0: none. A range is always copied.
  XfSingle(const char* path, int copyMode, int whenToCopy, std::int64_t offset, std::int64_t length);

  // The engine path of the file in use (the temporary copy's, when copied).
  const std::string& name() const { return name_; }
  // The host file in use.
  const std::string& hostName() const { return hostName_; }
  bool isTemporary() const { return temporary_; }
  int tempNumber() const { return number_; }
  Result result() const { return result_; }

 protected:
  ~XfSingle() override;

 private:
  std::string name_;
  std::string hostName_;
  bool temporary_ = false;
  int copyMode_ = 0;
  int number_ = -1;
  Result result_ = kFailed;
};
