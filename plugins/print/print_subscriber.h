// The printing extension: prints the product's pictures page by page on the
// default printer, without a print dialog. A script asks for a job with a
// page count; each page is announced to the scripts with MSG_PRINT_PAGE,
// they place images on it with MSG_PRINT_IMAGE, and their answer decides
// whether another page follows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/bus.h"
#include "common/guarded_subscriber.h"
#include "plugins/print/print_service.h"

// Codes of MSG_PRINT_ERROR.
enum : std::int32_t {
  kPrintErrorNoPrinter = 1,      // no default printer, or it cannot tell its media
  kPrintErrorStartDocument = 2,  // the document cannot be started
  kPrintErrorStartPage = 3,      // a page cannot be started
  kPrintErrorEndPage = 4,        // a page cannot be ended, or the printer refused the job
  kPrintErrorAttach = 5,         // the printer is taken by a job already running
  kPrintErrorAbortProc = 6,      // the job's abort check cannot be set up
};

// The most pages one job prints, whatever the scripts answer.
constexpr std::int32_t kMaxPrintPages = 65535;

// Name of the object and of the library when it has none.
constexpr const char* kPrintExtensionName = "Printing extension failed to load";

class CPrintSubscriber final : public CGuardedSubscriber {
 public:
  // Gives the printer for a new job (not yet opened); null when none.
  using PrinterSource = std::function<std::unique_ptr<print::CPrinter>(CDispatcher* bus)>;

  // The default source: the file named by the environment variable
  // KF_PRINT_FILE, else the file named by the setting PrintFile of section
  // Common, else the default CUPS printer (or, without one, the file named
  // by PrintFileIfNoPrinter).
  CPrintSubscriber();
  explicit CPrintSubscriber(PrinterSource source);
  ~CPrintSubscriber() override;

  const char* GetName() override { return kPrintExtensionName; }
  int Dispatch(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  bool Printing() const { return printing_; }

  static std::unique_ptr<print::CPrinter> DefaultPrinter(CDispatcher* bus);

 private:
  MsgWord Print(std::int32_t count);
  MsgWord GetPageSize(const MessageRecord* msg);
  MsgWord PrintImage(std::int32_t image, std::int32_t left, std::int32_t top, std::int32_t right,
                     std::int32_t bottom);
  void SendError(std::int32_t code);

  PrinterSource source_;
  CDispatcher* dispatcher_ = nullptr;
  std::unique_ptr<print::CPrinter> printer_;
  bool printing_ = false;
  // Right and bottom of the current page's drawing rectangle.
  std::int32_t page_right_ = 0, page_bottom_ = 0;
};
