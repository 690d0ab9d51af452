// A bitmap over a picture held in memory, with a palette requirement and a
// transparency flag of the test's choosing; pixels filled by the test.
#pragma once

#include <cstdint>
#include <random>

#include "engine/display/bitmap.h"

namespace testkit {

class MemoryBitmap : public Bitmap {
 public:
  MemoryBitmap(std::int32_t width, std::int32_t height, Frap* frap = nullptr, bool transparent = false);

  void picture(RefPtr<Pict>& out) override { out = pict_; }
  bool isTransparent() override { return transparent_; }
  void frap(RefPtr<Frap>& out) override { out = frap_; }
  void setFrap(const RefPtr<Frap>& frap) override { frap_ = frap; }

  Pict& pict() { return *pict_; }
  void setTransparent(bool on) { transparent_ = on; }
  // Pixel (x, y), rows counted from the top.
  std::uint8_t& at(std::int32_t x, std::int32_t y) { return pict_->row(y)[x]; }
  // Every pixel drawn from 0..255, or 0..254 without `with255`.
  void fillRandom(std::mt19937& rng, bool with255);

 private:
  RefPtr<Pict> pict_;
  RefPtr<Frap> frap_;
  bool transparent_ = false;
};

}  // namespace testkit
