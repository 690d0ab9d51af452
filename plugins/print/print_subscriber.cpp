/*
 * Runs a print job as a nested conversation on the message bus. MSG_PRINT enters Print, which gets
 * a printer from the source, opens it and announces page after page. While an announcement is
 * being sent, its receivers call back into Dispatch with page size and image requests, which draw
 * on the same printer before the page is ended. The shared state is printer_ and printing_: both
 * are set only for the length of one job, and the two page requests answer 0 without them.
 */
#include "plugins/print/print_subscriber.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/image_lock.h"
#include "common/msgids.h"
#include "platform/winpath.h"

namespace {

// A path setting of section Common as a host path; empty when unset or
// when it does not resolve.
std::filesystem::path PathSetting(CDispatcher* bus, const char* key) {
  // The setting is asked for over the bus, with the answer written into a buffer of 1024 bytes.
  // The returned length decides: zero, a negative value, or 1024 and more all count as no setting,
  // so a value that fills the buffer is not used.
  if (!bus) return {};
  plat::LowBlock buffer(1024);
  if (!buffer) return {};
  auto* text = static_cast<char*>(buffer.get());
  text[0] = '\0';
  MessageBuf<5> ask(MSG_INI_GET_PATH, PtrWord("Common"), PtrWord(key), PtrWord(""), PtrWord(text), 1024);
  const MsgWord length = bus->Send(&ask);
  if (length <= 0 || length >= 1024) return {};
  const std::string value(text, static_cast<std::size_t>(length));
  auto host = plat::CurrentDriveMap().Resolve(value);
  return host ? *host : std::filesystem::path();
}

}  // namespace

CPrintSubscriber::CPrintSubscriber() : CPrintSubscriber(&CPrintSubscriber::DefaultPrinter) {}

// The libraries are pinned at construction, before any job can use them.
CPrintSubscriber::CPrintSubscriber(PrinterSource source) : source_(std::move(source)) {
  print::KeepLibrariesLoaded();
}

CPrintSubscriber::~CPrintSubscriber() = default;

// Runs anew for every job, so a changed setting counts from the next job on. An empty
// KF_PRINT_FILE is the same as none, and a PrintFile that does not resolve falls through to CUPS.
std::unique_ptr<print::CPrinter> CPrintSubscriber::DefaultPrinter(CDispatcher* bus) {
  const char* forced = std::getenv("KF_PRINT_FILE");
  if (forced && *forced) return print::MakeFilePrinter(forced);
  auto file = PathSetting(bus, "PrintFile");
  if (!file.empty()) return print::MakeFilePrinter(std::move(file));
  return print::MakeCupsPrinter(PathSetting(bus, "PrintFileIfNoPrinter"));
}

bool CPrintSubscriber::Init(CDispatcher* bus) {
  dispatcher_ = bus;
  if (!bus) return false;
  bus->Subscribe(this, MSG_PRINT, MSG_PRINT);
  bus->Subscribe(this, MSG_PRINT_GET_PAGE_SIZE, MSG_PRINT_IMAGE);
  return true;
}

// Clearing dispatcher_ makes a second call do nothing; SendError and the page loop also test it
// before they send.
void CPrintSubscriber::DeInit() {
  if (!dispatcher_) return;
  dispatcher_->Unsubscribe(this, MSG_PRINT, 0);
  dispatcher_->Unsubscribe(this, MSG_PRINT_GET_PAGE_SIZE, MSG_PRINT_IMAGE);
  dispatcher_ = nullptr;
}

// Returns 1 when the message was handled, with the answer in `result`; for other messages it
// returns 0 and leaves `result` untouched.
int CPrintSubscriber::Dispatch(MessageRecord* msg, MsgWord* result) {
  if (!msg || !result) return 0;
  switch (msg->id) {
    case MSG_PRINT:
      *result = Print(msg->IntArg(0));
      return 1;
    case MSG_PRINT_GET_PAGE_SIZE:
      *result = GetPageSize(msg);
      return 1;
    case MSG_PRINT_IMAGE:
      *result = PrintImage(msg->IntArg(0), msg->IntArg(1), msg->IntArg(2), msg->IntArg(3), msg->IntArg(4));
      return 1;
    default:
      return 0;
  }
}

void CPrintSubscriber::SendError(std::int32_t code) {
  if (!dispatcher_) return;
  MessageBuf<1> error(MSG_PRINT_ERROR, IntWord(code));
  dispatcher_->Send(&error);
}

MsgWord CPrintSubscriber::Print(std::int32_t count) {
  // One job at a time: a job asked for from inside a page finds the
  // printer taken.
  if (printing_) {
    SendError(kPrintErrorAttach);
    return 0;
  }
  // The printer stays local until Open succeeds, so a failed Open leaves no job state to undo.
  std::unique_ptr<print::CPrinter> printer = source_ ? source_(dispatcher_) : nullptr;
  if (!printer || !printer->Open()) {
    SendError(kPrintErrorNoPrinter);
    return 0;
  }
  printer_ = std::move(printer);
  printing_ = true;
  page_right_ = page_bottom_ = 0;
  // Whatever happens below, the job ends with the printer given back.
  struct JobEnd {
    CPrintSubscriber* self;
    // Runs on every return and when an exception passes through. Errors sent after printing_ is
    // set go out before this, so a receiver that answers one with a new MSG_PRINT is still
    // refused.
    ~JobEnd() {
      self->printing_ = false;
      self->printer_.reset();
    }
  } job_end{this};

  // Must be read after Open: the CUPS printer only knows then whether the job goes to its fallback
  // file.
  const std::filesystem::path where = printer_->Where();
  // A job meant for a file that fails is told in one line: the file and why.
  const auto say_failure = [&] {
    if (where.empty()) return;
    const std::string why = printer_->Failure();
    std::fprintf(stderr, "plintar: the printed pages could not be written to %s: %s\n", where.c_str(),
                 why.empty() ? "the document could not be made" : why.c_str());
  };
  if (!printer_->StartDocument("")) {
    say_failure();
    SendError(kPrintErrorStartDocument);
    return 0;
  }

  // Pages 1 to n; n = 0 counts down (page 1, then page 0), a negative n
  // likewise down to n; 65535 prints until the scripts stop it. However
  // the scripts answer, a job ends after kMaxPrintPages pages.
  const std::int64_t step = count >= 1 ? 1 : -1;
  // `end` is the first page number not printed: 3 gives 4 (pages 1, 2, 3), 0 gives -1 (pages 1, 0)
  // and -2 gives -3 (pages 1, 0, -1, -2). The sums are 64-bit because one step past the largest or
  // smallest count does not fit in 32 bits.
  const std::int64_t end = count == kMaxPrintPages ? kMaxPrintPages
                           : count >= 1            ? std::int64_t{count} + 1
                                                   : std::int64_t{count} - 1;
  bool go_on = true;
  std::int32_t printed = 0;
  for (std::int64_t page = 1; page != end; page += step) {
    if (!go_on || printed >= kMaxPrintPages) break;
    const print::PrintMedia& media = printer_->Media();
    page_right_ = media.DeviceWidth();
    page_bottom_ = media.DeviceHeight();
    if (!printer_->StartPage()) {
      say_failure();
      SendError(kPrintErrorStartPage);
      printer_->AbortDocument();
      return 0;
    }
    MessageBuf<1> announce(MSG_PRINT_PAGE, IntWord(static_cast<std::int32_t>(page)));
    // An answer of 0 stops further pages, but the page just announced is still ended and the
    // document still sent.
    go_on = dispatcher_ && dispatcher_->Send(&announce) != 0;
    ++printed;
    if (!printer_->EndPage()) {
      say_failure();
      SendError(kPrintErrorEndPage);
      printer_->AbortDocument();
      return 0;
    }
  }
  // No AbortDocument here: EndDocument drops the document itself when it fails.
  if (!printer_->EndDocument()) {
    say_failure();
    SendError(kPrintErrorEndPage);
    return 0;
  }
  if (!where.empty()) std::fprintf(stderr, "plintar: the printed pages were written to %s\n", where.c_str());
  return 1;
}

MsgWord CPrintSubscriber::GetPageSize(const MessageRecord* msg) {
  if (!printing_ || !printer_) return 0;
  bool ok = true;
  // A null pointer is allowed and just not written to; an argument that clears `ok` fails the
  // whole request.
  auto* width = msg->OutArg<std::int32_t>(1, &ok);
  auto* height = msg->OutArg<std::int32_t>(2, &ok);
  if (!ok) return 0;
  const print::PrintMedia& media = printer_->Media();
  std::int32_t w, h;
  switch (msg->IntArg(0)) {
    case 0:  // the printable area in hundredths of a millimetre
      // Computed back from whole pixels, so it can fall short of the sheet: 21000 at 300 dpi is
      // 2480 pixels, which gives 20997. The division relies on Open having refused media with a
      // dpi below 1.
      w = static_cast<std::int32_t>(static_cast<std::int64_t>(media.DeviceWidth()) * 2540 / media.dpi);
      h = static_cast<std::int32_t>(static_cast<std::int64_t>(media.DeviceHeight()) * 2540 / media.dpi);
      break;
    case 1:  // the current page's drawing rectangle
      w = page_right_;
      h = page_bottom_;
      break;
    default:  // device pixels
      w = media.DeviceWidth();
      h = media.DeviceHeight();
      break;
  }
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

MsgWord CPrintSubscriber::PrintImage(std::int32_t image, std::int32_t left, std::int32_t top,
                                     std::int32_t right, std::int32_t bottom) {
  if (!printing_ || !printer_ || image == 0 || !dispatcher_) return 0;
  // The lock is given back when `lock` goes, whatever the outcome.
  LockedImage lock(dispatcher_);
  if (!lock.LockChecked(image, 0, kLockWantArgb) || !lock.IsArgb()) return 0;
  if (lock.width > print::kMaxPictureSide || lock.height > print::kMaxPictureSide) return 0;

  // Taken in 64 bits, since two 32-bit edges can lie further apart than 32 bits hold. A right edge
  // left of `left` gives a negative width, which mirrors the picture.
  const std::int64_t w = std::int64_t{right} - left, h = std::int64_t{bottom} - top;
  if (w == 0 || h == 0 || w > INT32_MAX || w < INT32_MIN || h > INT32_MAX || h < INT32_MIN) return 0;
  const auto dw = static_cast<std::int32_t>(w), dh = static_cast<std::int32_t>(h);

  if (printer_->Media().colour_bits > 8)
    return printer_->StretchPixels(lock.Row(0), lock.width, lock.height, lock.pitch, left, top, dw, dh) ? 1
                                                                                                        : 0;

  // A grey printer gets grey pixels: (10 red + 18 green + 4 blue) / 32.
  std::vector<std::uint32_t> grey(static_cast<std::size_t>(lock.width) *
                                  static_cast<std::size_t>(lock.height));
  for (std::int32_t y = 0; y < lock.height; ++y) {
    const std::uint32_t* src = lock.Row(y);
    std::uint32_t* dst = grey.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(lock.width);
    for (std::int32_t x = 0; x < lock.width; ++x) {
      const std::uint32_t p = src[x];
      // The weights add up to 32, so the shift by 5 keeps the range: white stays 255, pure red
      // gives 2550 >> 5 = 79.
      const std::uint32_t g = (10 * (p >> 16 & 0xFF) + 18 * (p >> 8 & 0xFF) + 4 * (p & 0xFF)) >> 5;
      dst[x] = g << 16 | g << 8 | g;
    }
  }
  // The grey copy is packed without gaps, so its pitch is width * 4, not the pitch of the locked
  // image.
  return printer_->StretchPixels(grey.data(), lock.width, lock.height, lock.width * 4, left, top, dw, dh) ? 1
                                                                                                          : 0;
}
