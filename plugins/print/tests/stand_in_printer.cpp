/*
 * Stands between the print job and an optional real printer, so that a test can read the order of
 * the steps and break one on purpose. A step that can be told to fail first goes through Fails,
 * which writes it to the journal and decides its fate. Only a step let through reaches the inner
 * printer; without one it simply succeeds.
 */
#include "plugins/print/tests/stand_in_printer.h"

#include <utility>

namespace print_test {

CStandInPrinter::CStandInPrinter(std::vector<std::string>* journal, Step fail_at, int nth,
                                 std::unique_ptr<print::CPrinter> inner, print::PrintMedia media)
    : journal_(journal), fail_at_(fail_at), nth_(nth), inner_(std::move(inner)), media_(media) {}

bool CStandInPrinter::Fails(Step step, const char* name) {
  if (journal_) journal_->push_back(name);
  // Only the chosen step is counted, so with kEndPage and 3 two page ends pass, the third fails
  // and later ones pass again.
  if (step != fail_at_ || ++seen_ != nth_) return false;
  if (journal_) journal_->back() += ":failed";
  return true;
}

bool CStandInPrinter::Open() { return !Fails(Step::kOpen, "open") && (!inner_ || inner_->Open()); }

bool CStandInPrinter::StartDocument(const std::string& title) {
  return !Fails(Step::kStartDocument, "start-document") && (!inner_ || inner_->StartDocument(title));
}

bool CStandInPrinter::StartPage() {
  return !Fails(Step::kStartPage, "start-page") && (!inner_ || inner_->StartPage());
}

bool CStandInPrinter::EndPage() {
  return !Fails(Step::kEndPage, "end-page") && (!inner_ || inner_->EndPage());
}

bool CStandInPrinter::EndDocument() {
  if (Fails(Step::kEndDocument, "end-document")) {
    // Aborts the inner printer without a journal entry, so "abort" there always means that the job
    // asked for it.
    if (inner_) inner_->AbortDocument();
    return false;
  }
  return !inner_ || inner_->EndDocument();
}

void CStandInPrinter::AbortDocument() {
  if (journal_) journal_->push_back("abort");
  if (inner_) inner_->AbortDocument();
}

bool CStandInPrinter::StretchPixels(const std::uint32_t* rows, std::int32_t width, std::int32_t height,
                                    std::int32_t pitch, std::int32_t x, std::int32_t y, std::int32_t w,
                                    std::int32_t h) {
  if (journal_) journal_->push_back("stretch");
  return inner_ ? inner_->StretchPixels(rows, width, height, pitch, x, y, w, h) : (w != 0 && h != 0);
}

}  // namespace print_test
