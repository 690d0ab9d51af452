// A small modeless dialog drawn over the display window while a long job
// runs (printing): a caption, a text and a Cancel button. While it shows,
// the window is disabled: its mouse and key messages reach only the
// dialog. A click on the button, or Escape, Enter or Space, closes the
// dialog and calls the owner's cancel procedure. Closing puts back what
// the dialog covered and has the window painted again.
#pragma once

#include <string>

#include "platform/window.h"

// Shows the dialog (texts in the local code page; '&' in the button's text
// underlines). A dialog already showing is closed first. Nothing shows
// without a window; the cancel procedure is still kept.
void CancelDialog_open(const std::string& caption, const std::string& text, const std::string& button,
                       void (*onCancel)());
// Closes the dialog (nothing when none shows).
void CancelDialog_close();
bool CancelDialog_shown();
// Hands the waiting window messages to the window procedure, as a job does
// between its steps so that Cancel is seen; stops once the dialog closed.
// A quit message is left waiting.
void CancelDialog_pump();

// The dialog and its button in client pixels (empty while none shows).
plat::ScreenRect CancelDialog_frame();
plat::ScreenRect CancelDialog_button();

// Closes the dialog without drawing and forgets it (tests).
void CancelDialog_resetForTesting();
