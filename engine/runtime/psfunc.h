// Pseudo file names: a list whose first entry is a string beginning with
// "#::#" stands for the answer of a file dialog. "OpenFile" takes a title,
// the description of the file type, its extension and a flag (only existing
// files); "SaveFile" takes a title, a default file name, the description,
// the extension and a flag (ask before overwriting). The answer is the
// chosen path, or the empty text when the dialog was cancelled.
#pragma once

#include <string>
#include <vector>

#include "platform/file_chooser.h"

class Thing;

struct PsfuncRequest {
  bool save = false;
  std::string title;
  std::string defaultName;  // at most 255 characters
  std::string description;
  std::string extension;
  // The description, a NUL, "*." and the extension, and a NUL.
  std::string filter;
  bool mustExist = false;         // open: only existing files
  bool confirmOverwrite = false;  // save: ask before overwriting
};

// Shows a dialog: true with the chosen path, false when cancelled.
using Psfunc_Dialog = bool (*)(const PsfuncRequest& request, std::string* chosen);
// The dialog the engine's window offers; null (the default, and the only
// choice without a window) answers every dialog as cancelled.
void Psfunc_setDialog(Psfunc_Dialog dialog);

// The desktop's own file chooser as the dialog. It starts in the engine's
// current folder, or in the folder a save's default name gives, and shows
// the files of the request's extension. Its answer is the chosen file as a
// path of the mapped drives; a save without an extension gets the
// request's. A file outside every mapped drive, a chooser that fails, or no
// chooser at all answers as cancelled, with a line in zul.log saying why.
bool Psfunc_desktopDialog(const PsfuncRequest& request, std::string* chosen);
// The time-outs the desktop dialog waits with (tests shorten them).
void Psfunc_setDesktopOptions(const plat::FileChooserOptions& options);

// The entries of a list value, in order. True with the answer when they
// form a pseudo file name; false when they do not (the value converts the
// ordinary way). An unknown function after "#::#" sets the current message
// "Unknown pseudo function" and answers false.
bool Psfunc_resolve(const std::vector<Thing*>& entries, std::string* answer);

// The same for a script value: a list is asked by its entries; any other
// value (or none) gives no answer.
bool Psfunc_resolveValue(Thing* value, std::string* answer);
