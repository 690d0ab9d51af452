/*
 * Draws printed pages with cairo into a temporary PDF and hands the finished file to a print
 * service, which sends it to CUPS, copies it to a chosen path or, in the fake one, counts it.
 * PrinterDC::Create takes the sheet's geometry from the service; StartDoc then opens the PDF,
 * NewPage ends a page, and EndDoc submits the file while AbortDoc discards it. An open document is
 * marked by a non-null `cr_`, and drawing calls do nothing without one. Text is measured on a
 * separate small context that is given the same font, so it can be measured before a document
 * starts.
 */
#include "platform/printer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/lazy_cairo.h"
#include "platform/lazy_cups.h"

namespace plat {

namespace {

// Cairo sizes PDF sheets in points of 1/72 inch, so 210 mm becomes about 595.3.
constexpr double kPointsPerMm = 72.0 / 25.4;

PrintService* g_service = nullptr;

bool CopyDocument(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

class CupsService final : public PrintService {
 public:
  // Without CUPS's library there are no destinations (as without its
  // service); the reason was written when it was first needed.
  bool DefaultDestination(std::string* name) override {
    if (!lazy_cups::Library().Available()) return false;
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // The null name asks for the user's default destination. `d` points into `dests`, so the name
    // has to be copied out before the list is freed.
    const cups_dest_t* d = cupsGetDest(nullptr, nullptr, n, dests);
    const bool found = d && d->name;
    if (found) *name = d->name;
    cupsFreeDests(n, dests);
    return found;
  }

  bool Geometry(const std::string& name, PrinterGeometry* out) override {
    if (!lazy_cups::Library().Available()) return false;
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cups_dest_t* d = cupsGetDest(name.c_str(), nullptr, n, dests);
    if (!d) {
      cupsFreeDests(n, dests);
      return false;
    }
    PrinterGeometry g;
    // This may return null, when the printer does not answer for instance; the size then counts as
    // unknown, but the destination is still reported as found.
    cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, d);
    cups_size_t size{};
    if (info && cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, d, info, 0, &size) && size.width > 0 &&
        size.length > 0) {
      // Hundredths of a millimetre.
      g.mediaWidthMm = size.width / 100.0;
      g.mediaHeightMm = size.length / 100.0;
      g.leftMm = size.left / 100.0;
      g.topMm = size.top / 100.0;
      // Margins come off both sides: 21000 wide with 635 left and right leaves 197.3 mm. The floor
      // of 1 mm keeps the area positive when the margins exceed the sheet.
      g.printableWidthMm = std::max(1.0, (size.width - size.left - size.right) / 100.0);
      g.printableHeightMm = std::max(1.0, (size.length - size.top - size.bottom) / 100.0);
    } else {
      // The other fields keep PrinterGeometry's defaults, so pages can still be laid out; the flag
      // makes physicalSize refuse to answer.
      g.mediaKnown = false;
    }
    if (info) cupsFreeDestInfo(info);
    cupsFreeDests(n, dests);
    *out = g;
    return true;
  }

  bool Submit(const std::string& name, const std::filesystem::path& pdf, const std::string& title) override {
    if (!lazy_cups::Library().Available()) return false;
    // CUPS returns the new job's number, or 0 when it could not be created.
    return cupsPrintFile2(CUPS_HTTP_DEFAULT, name.c_str(), pdf.c_str(), title.c_str(), 0, nullptr) > 0;
  }
};

class FileService final : public PrintService {
 public:
  explicit FileService(std::filesystem::path target) : target_(std::move(target)) {}
  bool DefaultDestination(std::string* name) override {
    *name = "PDF file";
    return true;
  }
  bool Geometry(const std::string& name, PrinterGeometry* out) override {
    // Only the name that DefaultDestination hands out is accepted, so PrinterDC::Create fails for
    // any other.
    if (name != "PDF file") return false;
    *out = PrinterGeometry{};
    return true;
  }
  bool Submit(const std::string&, const std::filesystem::path& pdf, const std::string&) override {
    // An existing file at the target is replaced, so a second document overwrites the first.
    return CopyDocument(pdf, target_);
  }

 private:
  std::filesystem::path target_;
};

// A new empty file for a document.
std::filesystem::path NewDocumentFile() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = (dir / "kf-print-XXXXXX").string();
  // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return {};
  // Only the name is needed from here on, since cairo opens the file itself by path. The file now
  // exists, so whoever asked for it must remove it.
  close(fd);
  return std::filesystem::path(buffer.data());
}

}  // namespace

PrintService& CurrentPrintService() {
  // Built on the first call and kept. A service given to SetPrintService takes precedence; it is
  // not owned, so it must outlive its use, and setting null brings CUPS back.
  static std::unique_ptr<PrintService> cups = PrintService_cups();
  return g_service ? *g_service : *cups;
}

void SetPrintService(PrintService* service) { g_service = service; }

std::unique_ptr<PrintService> PrintService_cups() { return std::make_unique<CupsService>(); }

std::unique_ptr<PrintService> PrintService_file(std::filesystem::path target) {
  return std::make_unique<FileService>(std::move(target));
}

bool FakePrintService::DefaultDestination(std::string* name) {
  if (noDestination) return false;
  *name = "Test printer";
  return true;
}

bool FakePrintService::Geometry(const std::string& name, PrinterGeometry* out) {
  if (noDestination || name != "Test printer") return false;
  *out = geometry;
  return true;
}

bool FakePrintService::Submit(const std::string&, const std::filesystem::path& pdf, const std::string&) {
  if (failSubmit) return false;
  // Counted before the copy, so a document whose copy fails is counted too. With no target the
  // submission succeeds without writing a file.
  ++submitted;
  return target.empty() || CopyDocument(pdf, target);
}

// ---- the device context ---------------------------------------------------------------------------

std::unique_ptr<PrinterDC> PrinterDC::Create(PrintService& service, const std::string& name) {
  PrinterGeometry g;
  if (name.empty() || !service.Geometry(name, &g)) return nullptr;
  // the pages are drawn with cairo: no printer without it
  if (!lazy_cairo::Library().Available()) return nullptr;
  // StartDoc divides by these and horzRes and vertRes multiply by them, so zero or a negative
  // value must not get through.
  g.dotsPerInchX = std::clamp(g.dotsPerInchX, 1, 9600);
  g.dotsPerInchY = std::clamp(g.dotsPerInchY, 1, 9600);
  return std::unique_ptr<PrinterDC>(new PrinterDC(service, name, g));
}

PrinterDC::PrinterDC(PrintService& service, std::string name, PrinterGeometry geometry)
    : service_(service), name_(std::move(name)), geometry_(geometry) {
  // Text measuring needs a cairo context but no real drawing area, so one pixel is enough.
  measureSurface_ = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  measure_ = cairo_create(measureSurface_);
  applyFont();
}

PrinterDC::~PrinterDC() {
  // A document still open is thrown away, not printed: only EndDoc submits.
  AbortDoc();
  cairo_destroy(measure_);
  cairo_surface_destroy(measureSurface_);
}

int PrinterDC::horzRes() const {
  // Millimetres to inches to pixels: 190.5 mm at 300 dots an inch is 7.5 * 300 = 2250.
  return int(std::lround(geometry_.printableWidthMm / 25.4 * geometry_.dotsPerInchX));
}
int PrinterDC::vertRes() const {
  return int(std::lround(geometry_.printableHeightMm / 25.4 * geometry_.dotsPerInchY));
}
int PrinterDC::horzSizeMm() const { return int(std::lround(geometry_.printableWidthMm)); }
int PrinterDC::vertSizeMm() const { return int(std::lround(geometry_.printableHeightMm)); }

bool PrinterDC::physicalSize(int* width, int* height) const {
  if (!geometry_.mediaKnown) return false;
  *width = int(std::lround(geometry_.mediaWidthMm / 25.4 * geometry_.dotsPerInchX));
  *height = int(std::lround(geometry_.mediaHeightMm / 25.4 * geometry_.dotsPerInchY));
  return true;
}

bool PrinterDC::StartDoc(const std::string& title) {
  // a context already in a document refuses another; the open one goes on
  if (cr_) return false;
  // The service is asked before anything is created, so a refusal leaves nothing to undo.
  if (!service_.BeginJob(name_)) return false;
  document_ = NewDocumentFile();
  if (document_.empty()) return false;
  surface_ = cairo_pdf_surface_create(document_.c_str(), geometry_.mediaWidthMm * kPointsPerMm,
                                      geometry_.mediaHeightMm * kPointsPerMm);
  // Cairo reports failure through an error surface, not a null pointer, so the status has to be
  // asked for and the surface destroyed all the same.
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(document_, ec);
    return false;
  }
  if (!title.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
  title_ = title;
  cr_ = cairo_create(surface_);
  // Pixels of the printable area on the sheet, clipped to it.
  cairo_translate(cr_, geometry_.leftMm * kPointsPerMm, geometry_.topMm * kPointsPerMm);
  // After this one unit is one printer pixel: at 600 dots an inch it is 0.12 points. The margin
  // shift above is in points and so must come before the scaling.
  cairo_scale(cr_, 72.0 / geometry_.dotsPerInchX, 72.0 / geometry_.dotsPerInchY);
  cairo_rectangle(cr_, 0, 0, horzRes(), vertRes());
  cairo_clip(cr_);
  // A new cairo context starts with cairo's own default font, so the one selected earlier is set
  // again.
  applyFont();
  return true;
}

bool PrinterDC::NewPage() {
  if (!cr_) return false;
  // Showing a page leaves the transformation, clip and font in place, so what StartDoc set up
  // holds for the following pages too.
  cairo_show_page(cr_);
  return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
}

bool PrinterDC::EndDoc() {
  if (!cr_) return false;
  // Cairo keeps a drawing error in the context, so it must be read before the context is
  // destroyed.
  const bool drawn = cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr_);
  cr_ = nullptr;
  // Finishing writes out the rest of the PDF, so the surface's status says whether the file is
  // complete only after this call.
  cairo_surface_finish(surface_);
  const bool written = drawn && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  // The file is removed right after this, sent or not, so a service must be done with it when
  // Submit returns.
  const bool sent = written && service_.Submit(name_, document_, title_);
  std::error_code ec;
  std::filesystem::remove(document_, ec);
  document_.clear();
  return sent;
}

void PrinterDC::AbortDoc() {
  // Makes the call harmless after EndDoc or without a document, which the destructor relies on.
  if (!cr_) return;
  cairo_destroy(cr_);
  cr_ = nullptr;
  cairo_surface_finish(surface_);
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  std::error_code ec;
  std::filesystem::remove(document_, ec);
  document_.clear();
}

void PrinterDC::SetPageMapping(double sx, double sy, double ox, double oy) {
  // Only stored for the two conversions below; cairo's own matrix is not touched, so the drawing
  // methods take device pixels.
  sx_ = sx;
  sy_ = sy;
  ox_ = ox;
  oy_ = oy;
}

void PrinterDC::PageToDevice(double* x, double* y) const {
  cairo_matrix_t m;
  // Scales first, then shifts: with a scale of 2 and an offset of 10, 5 becomes 20.
  cairo_matrix_init(&m, sx_, 0, 0, sy_, ox_, oy_);
  cairo_matrix_transform_point(&m, x, y);
}

void PrinterDC::DeviceToPage(double* x, double* y) const {
  cairo_matrix_t m;
  cairo_matrix_init(&m, sx_, 0, 0, sy_, ox_, oy_);
  // A scale of zero has no inverse; the point is then left as it was.
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return;
  cairo_matrix_transform_point(&m, x, y);
}

void PrinterDC::StretchPicture(double x, double y, double dw, double dh, int w, int h,
                               const std::uint32_t* pixels) {
  // A zero width or height would give cairo a matrix it cannot invert, and that error would stick
  // to the context and make EndDoc drop the whole document. Negative sizes pass and mirror the
  // picture.
  if (!cr_ || w <= 0 || h <= 0 || !pixels || dw == 0 || dh == 0) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(dw) || !std::isfinite(dh)) return;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
  if (stride <= 0) return;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return;
  }
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int rowStride = cairo_image_surface_get_stride(image);
  // The input rows are packed, `w` pixels each, while cairo's rows may be padded, so each side
  // steps by its own stride. Any nonzero alpha becomes opaque: 0x01102030 turns into 0xFF102030,
  // and 0x00FFFFFF into 0.
  for (int row = 0; row < h; ++row) {
    auto* out = reinterpret_cast<std::uint32_t*>(data + std::size_t(row) * std::size_t(rowStride));
    const std::uint32_t* in = pixels + std::size_t(row) * std::size_t(w);
    // Premultiplied: a clear pixel is all zeros.
    for (int col = 0; col < w; ++col) out[col] = (in[col] >> 24) ? (in[col] | 0xFF000000u) : 0u;
  }
  // Cairo has to be told that the pixels were changed behind its back, or it may draw from an
  // older copy.
  cairo_surface_mark_dirty(image);
  cairo_save(cr_);
  cairo_translate(cr_, x, y);
  // One picture pixel becomes dw / w by dh / h printer pixels: 100 pixels stretched to 400 are 4
  // wide each. The save and restore keep this from affecting later drawing.
  cairo_scale(cr_, dw / w, dh / h);
  cairo_set_source_surface(cr_, image, 0, 0);
  // Nearest keeps the enlarged pixels sharp-edged where cairo's default filter would blend them.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr_, 0, 0, w, h);
  cairo_fill(cr_);
  cairo_restore(cr_);
  cairo_surface_destroy(image);
}

void PrinterDC::SelectFont(const PrinterFont& font) {
  font_ = font;
  // NaN, infinity and sizes of zero or less become 1, since a font size of zero would also put the
  // context into an error state.
  if (!std::isfinite(font_.pixelHeight) || font_.pixelHeight <= 0) font_.pixelHeight = 1;
  // FreeType renders no glyph above 65535 pixels an em, and one error
  // spoils the whole document; 30000 pixels is taller than any sheet
  font_.pixelHeight = std::min(font_.pixelHeight, 30000.0);
  applyFont();
}

void PrinterDC::applyFont() {
  // Both contexts get the same font, so widths from the measuring one match the text drawn; `cr_`
  // is null and skipped when no document is open.
  for (cairo_t* c : {cr_, measure_}) {
    if (!c) continue;
    cairo_select_font_face(c, font_.family.c_str(),
                           font_.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font_.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c, font_.pixelHeight);
  }
}

void PrinterDC::FontExtents(double* ascent, double* descent) const {
  cairo_font_extents_t e;
  cairo_font_extents(measure_, &e);
  *ascent = e.ascent;
  *descent = e.descent;
}

double PrinterDC::TextWidth(const std::string& utf8) const {
  cairo_text_extents_t e;
  cairo_text_extents(measure_, utf8.c_str(), &e);
  // The advance, unlike the inked width, counts leading and trailing spaces, so pieces of text can
  // be set side by side.
  return e.x_advance;
}

void PrinterDC::TextOut(double x, double y, const std::string& utf8, std::uint32_t color, bool opaque,
                        std::uint32_t background) {
  if (!cr_) return;
  double ascent = 0, descent = 0;
  FontExtents(&ascent, &descent);
  // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFF8000 gives 1.0, about 0.5
  // and 0.
  auto channel = [](std::uint32_t c, int shift) { return ((c >> shift) & 0xFF) / 255.0; };
  if (opaque) {
    cairo_set_source_rgb(cr_, channel(background, 16), channel(background, 8), channel(background, 0));
    cairo_rectangle(cr_, x, y, TextWidth(utf8), ascent + descent);
    cairo_fill(cr_);
  }
  cairo_set_source_rgb(cr_, channel(color, 16), channel(color, 8), channel(color, 0));
  // `y` is the top of the line, but cairo places text by its baseline, hence the ascent.
  cairo_move_to(cr_, x, y + ascent);
  cairo_show_text(cr_, utf8.c_str());
  // cairo_show_text leaves a current point behind the text; clearing it keeps it out of the next
  // path.
  cairo_new_path(cr_);
}

}  // namespace plat
