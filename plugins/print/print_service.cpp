#include "plugins/print/print_service.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/regular_file.h"

namespace print {

namespace {

constexpr double kHundredthsPerInch = 2540.0;
constexpr double kPointsPerInch = 72.0;

double ToPoints(std::int32_t hundredths) { return hundredths * kPointsPerInch / kHundredthsPerInch; }

std::string Because(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// A new empty private file made from `pattern` (its last six characters
// "XXXXXX" replaced); empty when none can be made (`why` then says why).
std::filesystem::path MakeTempFile(std::string pattern, std::string* why) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    // A missing folder is named, with why it could not be made.
    *why = errno == ENOENT ? plat::WhyNoNewFile(pattern, errno)
                           : Because("no new file can be made beside it", errno);
    return {};
  }
  close(fd);
  try {
    return std::filesystem::path(name.data());
  } catch (...) {
    unlink(name.data());  // nobody would know the file's name to remove it
    throw;
  }
}

// The pages of a job as a PDF document. Printed to a file (Where), it is
// that file's replacement, in its place once complete; otherwise a working
// file, handed on by Deliver when the document ends.
class CCairoPrinter : public CPrinter {
 public:
  ~CCairoPrinter() override { Drop(); }

  bool Open() override {
    PrintMedia found;
    if (!FindMedia(&found) || !found.Valid()) return false;
    media_ = found;
    opened_ = true;
    return true;
  }
  const PrintMedia& Media() const override { return media_; }

  bool StartDocument(const std::string& title) override {
    Drop();
    failure_.clear();
    if (!opened_) return false;
    if (const std::filesystem::path target = Where(); !target.empty()) {
      // Missing folders are made; a link, a folder or a read-only file in
      // the target's place is refused, and the last printout stays whole
      // until the new one is.
      std::error_code ec;
      if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
      replacement_.emplace();
      if (!replacement_->Begin(target)) {
        failure_ = plat::WhyNoReplacement(target, errno);
        Drop();
        return false;
      }
      fd_ = replacement_->fd();
    } else {
      work_ = WorkFile(&failure_);
      if (work_.empty()) return false;
      // Every write of the document is checked (see Write), up to its close.
      fd_ = ::open(work_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd_ < 0) {
        failure_ = Because("it cannot be opened", errno);
        Drop();
        return false;
      }
    }
    write_error_ = 0;
    surface_ = cairo_pdf_surface_create_for_stream(&CCairoPrinter::Write, this, ToPoints(media_.sheet_width),
                                                   ToPoints(media_.sheet_height));
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
      Drop();
      return false;
    }
    if (!title.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
    title_ = title;
    cr_ = cairo_create(surface_);
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
      Drop();
      return false;
    }
    return true;
  }

  bool StartPage() override {
    if (!cr_ || in_page_) return false;
    // Device units: pixels at the media's resolution from the printable
    // area's top left corner.
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_translate(cr_, ToPoints(media_.left), ToPoints(media_.top));
    cairo_scale(cr_, kPointsPerInch / media_.dpi, kPointsPerInch / media_.dpi);
    cairo_rectangle(cr_, 0, 0, media_.DeviceWidth(), media_.DeviceHeight());
    cairo_clip(cr_);
    in_page_ = cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
    return in_page_;
  }

  bool EndPage() override {
    if (!cr_ || !in_page_) return false;
    in_page_ = false;
    cairo_restore(cr_);
    cairo_show_page(cr_);
    return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  }

  bool EndDocument() override {
    if (!cr_ || in_page_) {
      Drop();
      return false;
    }
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(surface_);
    bool made = cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS && write_error_ == 0;
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (write_error_ != 0) failure_ = Because("writing failed", write_error_);
    if (replacement_) {
      // Flushed, put in the file's place, and the folder flushed.
      fd_ = -1;
      if (made && !replacement_->Commit()) {
        failure_ = Because("it cannot take the file's place", errno);
        made = false;
      }
      if (!made && failure_.empty()) failure_ = "the document could not be made";
      Drop();
      return made;
    }
    // The data must have reached the disk before the job is handed on.
    if (made && ::fsync(fd_) != 0) {
      failure_ = Because("writing failed", errno);
      made = false;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (made && closed != 0) {
      failure_ = Because("writing failed", errno);
      made = false;
    }
    if (!made && failure_.empty()) failure_ = "the document could not be made";
    const bool sent = made && Deliver(work_, title_, &failure_);
    Drop();
    return sent;
  }

  std::string Failure() const override {
    if (failure_.empty() && write_error_ != 0) return Because("writing failed", write_error_);
    return failure_;
  }

  void AbortDocument() override { Drop(); }

  bool StretchPixels(const std::uint32_t* rows, std::int32_t width, std::int32_t height, std::int32_t pitch,
                     std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    if (!cr_ || !in_page_ || !rows || width <= 0 || height <= 0 || width > kMaxPictureSide ||
        height > kMaxPictureSide || pitch < width * 4 || w == 0 || h == 0)
      return false;
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(picture);
      return false;
    }
    cairo_surface_flush(picture);
    unsigned char* data = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    for (std::int32_t row = 0; row < height; ++row) {
      const auto* src = reinterpret_cast<const unsigned char*>(rows) + static_cast<std::size_t>(row) * pitch;
      auto* dst = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
      std::memcpy(dst, src, static_cast<std::size_t>(width) * 4);
      for (std::int32_t i = 0; i < width; ++i) dst[i] &= 0x00FFFFFFu;
    }
    cairo_surface_mark_dirty(picture);

    // Shrinking averages the pixels that fall together (done here, with a
    // good filter); enlarging repeats each pixel, so a picture keeps its
    // sharp edges whatever the reader of the document does.
    const std::int32_t fit_w = std::min(width, w < 0 ? -w : w), fit_h = std::min(height, h < 0 ? -h : h);
    if (fit_w < width || fit_h < height) {
      cairo_surface_t* fitted = cairo_image_surface_create(CAIRO_FORMAT_RGB24, fit_w, fit_h);
      cairo_t* fit = cairo_create(fitted);
      cairo_scale(fit, static_cast<double>(fit_w) / width, static_cast<double>(fit_h) / height);
      cairo_set_source_surface(fit, picture, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(fit), CAIRO_FILTER_GOOD);
      cairo_pattern_set_extend(cairo_get_source(fit), CAIRO_EXTEND_PAD);
      cairo_set_operator(fit, CAIRO_OPERATOR_SOURCE);
      cairo_paint(fit);
      const bool ok = cairo_status(fit) == CAIRO_STATUS_SUCCESS;
      cairo_destroy(fit);
      cairo_surface_destroy(picture);
      picture = fitted;
      if (!ok || cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(picture);
        return false;
      }
      width = fit_w;
      height = fit_h;
    }

    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    cairo_scale(cr_, static_cast<double>(w) / width, static_cast<double>(h) / height);
    cairo_set_source_surface(cr_, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr_, 0, 0, width, height);
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(picture);
    return cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
  }

 protected:
  // The printer's media; false when there is no printer or it cannot tell.
  virtual bool FindMedia(PrintMedia* media) = 0;
  // For a job not printed to a file: a new working file for the document;
  // empty when none can be made (`why` then says why).
  virtual std::filesystem::path WorkFile(std::string* why) {
    *why = "no printer takes the document";
    return {};
  }
  // Hands the finished working file on; it is removed afterwards. On
  // failure `why` may say why.
  virtual bool Deliver(const std::filesystem::path&, const std::string&, std::string*) { return false; }

 private:
  // cairo's output: every byte goes to the working file, the first failure
  // is kept and ends the document.
  static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<CCairoPrinter*>(closure);
    if (self->write_error_ != 0) return CAIRO_STATUS_WRITE_ERROR;
    while (length > 0) {
      const ssize_t n = ::write(self->fd_, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        self->write_error_ = n < 0 ? errno : ENOSPC;
        return CAIRO_STATUS_WRITE_ERROR;
      }
      data += n;
      length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
  }

  // Drops the document and its working file.
  void Drop() {
    if (replacement_) {
      fd_ = -1;  // the replacement's own, closed and removed with it
      replacement_.reset();
    }
    if (cr_) cairo_destroy(cr_);
    cr_ = nullptr;
    if (surface_) {
      cairo_surface_finish(surface_);
      cairo_surface_destroy(surface_);
    }
    surface_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_page_ = false;
    if (!work_.empty()) {
      std::error_code ec;
      std::filesystem::remove(work_, ec);
      work_.clear();
    }
  }

  PrintMedia media_;
  bool opened_ = false;
  std::filesystem::path work_;
  std::optional<plat::FileReplacement> replacement_;
  std::string title_;
  std::string failure_;
  int fd_ = -1;
  int write_error_ = 0;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  bool in_page_ = false;
};

class CFilePrinter final : public CCairoPrinter {
 public:
  CFilePrinter(std::filesystem::path target, PrintMedia media) : target_(std::move(target)), media_(media) {}

 protected:
  bool FindMedia(PrintMedia* media) override {
    if (target_.empty()) return false;
    *media = media_;
    return true;
  }
  std::filesystem::path Where() const override { return target_; }

 private:
  std::filesystem::path target_;
  PrintMedia media_;
};

class CCupsPrinter final : public CCairoPrinter {
 public:
  explicit CCupsPrinter(std::filesystem::path fallback) : fallback_(std::move(fallback)) {}
  ~CCupsPrinter() override { Forget(); }

  std::filesystem::path Where() const override { return to_file_ ? fallback_ : std::filesystem::path(); }

 protected:
  bool FindMedia(PrintMedia* media) override {
    to_file_ = false;
    if (FindDestination(media)) return true;
    Forget();
    if (fallback_.empty()) return false;
    *media = PrintMedia{};
    to_file_ = true;
    return true;
  }
  std::filesystem::path WorkFile(std::string* why) override {
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    return MakeTempFile((dir / "plintar-job-XXXXXX").string(), why);
  }
  bool Deliver(const std::filesystem::path& document, const std::string& title, std::string*) override {
    if (!dest_) return false;
    return cupsPrintFile2(CUPS_HTTP_DEFAULT, dest_->name, document.c_str(), title.c_str(), 0, nullptr) > 0;
  }

 private:
  // The default destination and its default media.
  bool FindDestination(PrintMedia* media) {
    Forget();
    dest_ = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest_ || !dest_->name) return false;
    cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest_);
    if (!info) return false;
    cups_size_t size{};
    const int found = cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest_, info, 0, &size);
    cupsFreeDestInfo(info);
    if (!found) return false;
    media->sheet_width = size.width;
    media->sheet_height = size.length;
    media->left = size.left;
    media->right = size.right;
    media->top = size.top;
    media->bottom = size.bottom;
    media->colour_bits = IsGrey() ? 8 : 32;
    return true;
  }
  // A destination that says it prints no colour.
  bool IsGrey() const {
    const char* mode = cupsGetOption("print-color-mode", dest_->num_options, dest_->options);
    if (mode && std::strcmp(mode, "monochrome") == 0) return true;
    const char* type = cupsGetOption("printer-type", dest_->num_options, dest_->options);
    if (!type) return false;
    const long bits = std::strtol(type, nullptr, 0);
    return (bits & CUPS_PRINTER_COLOR) == 0;
  }
  void Forget() {
    if (dest_) cupsFreeDests(1, dest_);
    dest_ = nullptr;
  }

  std::filesystem::path fallback_;
  bool to_file_ = false;
  cups_dest_t* dest_ = nullptr;
};

}  // namespace

std::int32_t PrintMedia::DeviceWidth() const {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(PrintableWidth()) * dpi / 2540);
}
std::int32_t PrintMedia::DeviceHeight() const {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(PrintableHeight()) * dpi / 2540);
}
bool PrintMedia::Valid() const {
  constexpr std::int32_t kLargest = 10'000'000;  // 100 metres
  const auto in = [](std::int32_t v) { return v >= 0 && v <= kLargest; };
  if (!in(sheet_width) || !in(sheet_height) || !in(left) || !in(top) || !in(right) || !in(bottom))
    return false;
  return PrintableWidth() > 0 && PrintableHeight() > 0 && dpi >= 1 && dpi <= 2400 && DeviceWidth() > 0 &&
         DeviceHeight() > 0 && colour_bits >= 1;
}

void KeepLibrariesLoaded() {
  for (const char* name : {"libcups.so.2", "libcairo.so.2"}) {
    void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    if (handle) dlclose(handle);
  }
}

std::unique_ptr<CPrinter> MakeCupsPrinter(std::filesystem::path fallback) {
  return std::make_unique<CCupsPrinter>(std::move(fallback));
}

std::unique_ptr<CPrinter> MakeFilePrinter(std::filesystem::path target, PrintMedia media) {
  return std::make_unique<CFilePrinter>(std::move(target), media);
}

}  // namespace print
