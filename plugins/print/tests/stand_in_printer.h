// A printer for tests of the print job: it records each step it is asked
// for, fails at the step it is told to, and hands every step that does not
// fail to an inner printer when it has one (so a failed job can be checked
// to leave no file behind).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugins/print/print_service.h"

namespace print_test {

enum class Step { kNone, kOpen, kStartDocument, kStartPage, kEndPage, kEndDocument };

class CStandInPrinter final : public print::CPrinter {
 public:
  // Fails the `nth` time (1-based) that `step` is asked for.
  CStandInPrinter(std::vector<std::string>* journal, Step fail_at = Step::kNone, int nth = 1,
                  std::unique_ptr<print::CPrinter> inner = nullptr, print::PrintMedia media = {});

  bool Open() override;
  const print::PrintMedia& Media() const override { return inner_ ? inner_->Media() : media_; }
  bool StartDocument(const std::string& title) override;
  bool StartPage() override;
  bool EndPage() override;
  bool EndDocument() override;
  void AbortDocument() override;
  // The real printer's file and failure, when there is one.
  std::filesystem::path Where() const override { return inner_ ? inner_->Where() : std::filesystem::path(); }
  std::string Failure() const override { return inner_ ? inner_->Failure() : std::string(); }
  bool StretchPixels(const std::uint32_t* rows, std::int32_t width, std::int32_t height, std::int32_t pitch,
                     std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override;

 private:
  bool Fails(Step step, const char* name);

  std::vector<std::string>* journal_;
  Step fail_at_;
  int nth_;
  int seen_ = 0;
  std::unique_ptr<print::CPrinter> inner_;
  print::PrintMedia media_;
};

}  // namespace print_test
