// Printers: a print service names the destinations (CUPS here, one PDF file
// when a setting asks for it, or a stand-in that fails on demand), and a
// printer device context makes documents for one destination as PDF pages
// of its media, drawn with cairo in the printer's pixels over the printable
// area and handed to the destination when the document ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

struct _cairo;          // cairo's context (cairo_t)
struct _cairo_surface;  // cairo_surface_t

namespace plat {

// A destination's resolution, media and printable area.
struct PrinterGeometry {
  int dotsPerInchX = 300;
  int dotsPerInchY = 300;
  double mediaWidthMm = 210;
  double mediaHeightMm = 297;
  // The printable area inside the media.
  double leftMm = 0;
  double topMm = 0;
  double printableWidthMm = 210;
  double printableHeightMm = 297;
  // Whether the destination tells its media size.
  bool mediaKnown = true;
  bool canPrintBitmaps = true;
};

class PrintService {
 public:
  virtual ~PrintService() = default;
  // The default destination's name; false when there is none.
  virtual bool DefaultDestination(std::string* name) = 0;
  // A destination's geometry; false when it cannot be found.
  virtual bool Geometry(const std::string& name, PrinterGeometry* out) = 0;
  // Whether a document may begin for the destination.
  virtual bool BeginJob(const std::string& name) { return !name.empty(); }
  // Hands a finished PDF document to the destination.
  virtual bool Submit(const std::string& name, const std::filesystem::path& pdf,
                      const std::string& title) = 0;
};

// The service documents go to: CUPS until a program sets its own.
PrintService& CurrentPrintService();
void SetPrintService(PrintService* service);

// CUPS's destinations; geometry from the default media, 300 dots an inch.
std::unique_ptr<PrintService> PrintService_cups();
// One destination, "PDF file", that writes every document to `target`
// (A4, the whole sheet printable, 300 dots an inch).
std::unique_ptr<PrintService> PrintService_file(std::filesystem::path target);

// A stand-in for tests: a destination "Test printer" of the given geometry
// that fails where asked, writing submitted documents to `target`.
class FakePrintService final : public PrintService {
 public:
  bool noDestination = false;
  bool failStart = false;  // documents cannot be made
  bool failSubmit = false;
  int submitted = 0;
  std::filesystem::path target;
  PrinterGeometry geometry;

  bool DefaultDestination(std::string* name) override;
  bool Geometry(const std::string& name, PrinterGeometry* out) override;
  bool BeginJob(const std::string& name) override { return !failStart && !name.empty(); }
  bool Submit(const std::string& name, const std::filesystem::path& pdf, const std::string& title) override;
};

// Fonts by family (fontconfig's matching): a height in device pixels.
struct PrinterFont {
  std::string family = "sans-serif";
  double pixelHeight = 50;
  bool bold = false;
  bool italic = false;
};

// A device context of one destination: metrics in its pixels, one document
// at a time, page coordinates mapped to pixels by a matrix.
class PrinterDC {
 public:
  // Null when the destination cannot be found.
  static std::unique_ptr<PrinterDC> Create(PrintService& service, const std::string& name);
  ~PrinterDC();
  PrinterDC(const PrinterDC&) = delete;
  PrinterDC& operator=(const PrinterDC&) = delete;

  const std::string& name() const { return name_; }
  const PrinterGeometry& geometry() const { return geometry_; }
  // The printable area in pixels and in millimetres.
  int horzRes() const;
  int vertRes() const;
  int horzSizeMm() const;
  int vertSizeMm() const;
  // The media in pixels; false when the destination does not tell.
  bool physicalSize(int* width, int* height) const;

  // Begins a document (its first page is open); false when it cannot be made
  // or a document is open already.
  bool StartDoc(const std::string& title);
  // Ends the page; the next one opens.
  bool NewPage();
  // Ends the document and hands it to the destination.
  bool EndDoc();
  // Drops the document.
  void AbortDoc();
  bool inDocument() const { return cr_ != nullptr; }
  // The page's context in pixels of the printable area (null outside a document).
  ::_cairo* context() const { return cr_; }

  // Page units to pixels: x scaled by sx, y by sy, then moved by (ox, oy).
  void SetPageMapping(double sx, double sy, double ox, double oy);
  void PageToDevice(double* x, double* y) const;
  void DeviceToPage(double* x, double* y) const;

  // Stretches a w x h picture (0xAARRGGBB, top row first, alpha 0 clear)
  // over the pixel rectangle at (x, y) of width dw and height dh, each of
  // them negative for a mirrored picture; nearest source pixel.
  void StretchPicture(double x, double y, double dw, double dh, int w, int h, const std::uint32_t* pixels);

  void SelectFont(const PrinterFont& font);
  // The selected font's ascent and descent in pixels.
  void FontExtents(double* ascent, double* descent) const;
  double TextWidth(const std::string& utf8) const;
  // Text with its cell's top-left corner at (x, y); colours 0x00RRGGBB; the
  // cell filled with the background first when `opaque`.
  void TextOut(double x, double y, const std::string& utf8, std::uint32_t color, bool opaque,
               std::uint32_t background);

 private:
  PrinterDC(PrintService& service, std::string name, PrinterGeometry geometry);
  void applyFont();

  PrintService& service_;
  std::string name_;
  PrinterGeometry geometry_;
  std::string title_;
  std::filesystem::path document_;
  ::_cairo_surface* surface_ = nullptr;
  ::_cairo* cr_ = nullptr;
  ::_cairo* measure_ = nullptr;  // a context for fonts outside documents
  ::_cairo_surface* measureSurface_ = nullptr;
  PrinterFont font_;
  double sx_ = 1, sy_ = 1, ox_ = 0, oy_ = 0;
};

}  // namespace plat
