// The printer the printing plug-in draws on: a job of pages on the system's
// default printer (a CUPS destination, the pages rendered to PDF with cairo
// and handed to CUPS when the document ends), or the same PDF written to a
// file in place of a printer.
//
// Drawing works in device units: a fixed resolution over the media's
// printable area, origin at its top left corner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace print {

// One sheet and what the printer can do with it.
struct PrintMedia {
  // The whole sheet and its unprintable margins, in hundredths of a millimetre.
  std::int32_t sheet_width = 21000;
  std::int32_t sheet_height = 29700;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t dpi = 300;
  // Colour depth of the device: 8 or fewer for a grey printer, else 32.
  std::int32_t colour_bits = 32;

  std::int32_t PrintableWidth() const { return sheet_width - left - right; }
  std::int32_t PrintableHeight() const { return sheet_height - top - bottom; }
  // The printable area in device pixels.
  std::int32_t DeviceWidth() const;
  std::int32_t DeviceHeight() const;
  // Sound values: a positive sheet, margins inside it, a resolution of 1 to 2400.
  bool Valid() const;
};

// One print job at a time: Open, StartDocument, then StartPage / drawing /
// EndPage for each page, and EndDocument (or AbortDocument). Every step
// answers false when it fails; a failed job leaves nothing behind.
class CPrinter {
 public:
  virtual ~CPrinter() = default;
  // Finds the printer and asks it for its media; false when there is none
  // or it cannot tell.
  virtual bool Open() = 0;
  // The media found by Open.
  virtual const PrintMedia& Media() const = 0;
  virtual bool StartDocument(const std::string& title) = 0;
  virtual bool StartPage() = 0;
  virtual bool EndPage() = 0;
  // Sends the document to the printer (or its file); false when refused.
  virtual bool EndDocument() = 0;
  // Drops the document, whatever step it is at.
  virtual void AbortDocument() = 0;
  // The file the job goes to, or empty when it goes to a printer.
  virtual std::filesystem::path Where() const { return {}; }
  // Why the last step that answered false failed, in words ("writing failed:
  // No space left on device"); empty when it cannot say.
  virtual std::string Failure() const { return {}; }
  // Draws `height` rows of `width` pixels (words 0x??RRGGBB, the top byte
  // ignored, rows `pitch` bytes apart) stretched onto the device rectangle
  // at (x, y) of w x h; a negative w or h mirrors. False when nothing was
  // drawn (no page open, an empty rectangle, a picture too large).
  virtual bool StretchPixels(const std::uint32_t* rows, std::int32_t width, std::int32_t height,
                             std::int32_t pitch, std::int32_t x, std::int32_t y, std::int32_t w,
                             std::int32_t h) = 0;
};

// Largest side of a picture the printer takes.
constexpr std::int32_t kMaxPictureSide = 32767;

// Keeps the printing libraries (and what they load) in memory until the
// program ends, even after this library is unloaded: they set up state of
// their own, once per process, that they never give back.
void KeepLibrariesLoaded();

// The system's default printer through CUPS. Without a default destination
// the job goes to the file `fallback` when one is given.
std::unique_ptr<CPrinter> MakeCupsPrinter(std::filesystem::path fallback = {});

// A printer whose job is written as a PDF file to `target` (replaced only
// when the document ends well).
std::unique_ptr<CPrinter> MakeFilePrinter(std::filesystem::path target, PrintMedia media = {});

}  // namespace print
