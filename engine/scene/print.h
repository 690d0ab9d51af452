// Printing: scripts print one page a document on the chosen printer
// (bitmaps, tile maps, metafiles and string boxes placed in page units of
// 1/25.6 mm from the printable area's bottom-left corner, y upwards), with
// a printing dialog whose Cancel button abandons the job. Also the printer
// pen (a pen whose font is a printer font), the walker that draws string
// boxes on the printer, and the walker that turns a string box into text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/heapstring.h"
#include "engine/scene/pen.h"
#include "engine/scene/stringbox_layout.h"
#include "platform/printer.h"

constexpr std::int16_t kPrinterPenFaceId = -71;
constexpr std::int16_t kPrinterPenSizeId = -174;

// A pen drawing with a printer font of a face and a size in points.
class PrinterPen : public Pen {
 public:
  // `face` in the local code page, or null for the printer's default face.
  PrinterPen(std::int32_t size, const char* face);
  PrinterPen(const PrinterPen& other);

  std::int32_t size() const { return size_; }
  const char* faceName() const { return faceName_.c_str(); }
  bool bold() const { return bold_; }
  bool italic() const { return italic_; }
  // The font: its family and its height in page units.
  const plat::PrinterFont& printerFont() const { return font_; }
  double pageHeight() const { return pageHeight_; }

  void setSize(std::int32_t size);
  void setFace(const char* face);
  void setBold(bool on);
  void setItalic(bool on);

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  Thing* copy() override;

 private:
  void makeFont();

  plat::PrinterFont font_;
  double pageHeight_ = 0;
  HeapString faceName_;
  std::int32_t size_ = 0;
  bool bold_ = false;
  bool italic_ = false;
};

const TypeRecord* Types_printerPen();

// Draws a string box's characters on a printer page: the layout area's
// top-left corner at `origin` (printer pixels). A pen that is not a printer
// pen draws with the default face at 12 points.
class GdiTextWalker : public LayoutWalker {
 public:
  GdiTextWalker(plat::PrinterDC& dc, PictPoint origin) : dc_(dc), origin_(origin) {}
  void begin(StringBoxLayout& box) override;
  void end(StringBoxLayout& box) override;
  void drawChar(std::uint16_t code, PictPoint at, Pen& pen) override;
  std::int32_t charWidth(std::uint16_t code, Pen& pen) override;
  PenLineExtent charExtent(std::uint16_t code, Pen& pen) override;

 private:
  void select(Pen& pen);

  plat::PrinterDC& dc_;
  PictPoint origin_;
  Pen* last_ = nullptr;
  bool selected_ = false;
  plat::PrinterFont current_;
  plat::PrinterFont before_;
  double ascent_ = 0;
  double descent_ = 0;
};

// Turns a string box into text: every character 8 units wide, lines 8
// high, a carriage return and line feed for every line moved down.
class TextExportWalker : public LayoutWalker {
 public:
  void drawChar(std::uint16_t code, PictPoint at, Pen& pen) override;
  std::int32_t charWidth(std::uint16_t, Pen&) override { return 8; }
  PenLineExtent charExtent(std::uint16_t, Pen&) override { return {8, 0}; }
  void end(StringBoxLayout& box) override;
  // The text in the local code page (after the walk).
  const std::string& text() const { return text_; }

 private:
  std::vector<std::uint16_t> chars_;
  std::int64_t lastY_ = 0;
  std::string text_;
};

// The text of a string box, from its view start, in the local code page.
std::string StringBox_exportText(StringBoxLayout& box);
// Script text laid out as a string box with a new default pen, as text
// (the clipboard's text).
std::string StringBox_textOf(std::u16string_view text);

class Bitmap;
class StringPoint;

// What the print commands do, for C++ callers. Drawing does nothing outside
// a document; places and sizes are in page units.
void Print_startDocument(const std::u16string* title);
void Print_bitmapAt(Bitmap* bitmap, std::int32_t x, std::int32_t y, double width, double height);
// The string from the point's position when a point is given; the point
// then moves to where the text stopped.
void Print_textBoxAt(String* string, StringPoint* point, std::int32_t ax, std::int32_t ay, std::int32_t bx,
                     std::int32_t by, Pen* pen);
void Print_endDocument();

// The print natives and the printer pen (called by Scene_registerNatives).
void Print_registerNatives();

// The printing dialog: whether it shows, and its Cancel button (what a
// click on the dialog's button does).
bool Print_dialogShown();
void Print_cancelPressed();
// Forgets the printer, the document and the style pens (tests).
void Print_resetForTesting();
