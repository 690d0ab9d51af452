// The frame's palette layout over frames made from the input: a hardware
// range, up to 12 fraps of any counts and colours, and frames that list some
// of them at various widths. Every layout must stay inside the palette and
// the screen, leave the frame's list empty, keep the hardware copy's size,
// and remap the screen only to entries of the range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/display/frame.h"
#include "engine/display/pipeline_hooks.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t Next() { return at < size ? data[at++] : 0; }
  bool Done() const { return at >= size; }
};

class Screen : public DisplayPipelineHooks {
 public:
  explicit Screen(Pict* p) : picture(p) {}
  Pict* screenPicture() override { return picture; }
  void flushWholeScreen() override {}
  void addToDirtyList(RectList*, const PictRect& r) override {
    if (r.left != 0 || r.top != 0 || r.right != picture->width() - 1 || r.bottom != picture->height() - 1)
      std::abort();
  }
  // A colour that moves goes to an entry of the hardware range.
  void remapCursor(const std::uint8_t* table) override {
    for (int i = 0; i < 256; ++i)
      if (table[i] != i && (table[i] < first || table[i] >= first + count)) std::abort();
  }
  Pict* picture;
  std::int32_t first = 0;
  std::int32_t count = 256;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  DisplayPalette_resetForTesting();
  const std::int32_t count = 16 + in.Next() % 241;
  const std::int32_t first = in.Next() % (257 - count);
  Display_paletteState().splitRequested = (in.Next() & 1) != 0;
  Display_paletteState().trueColor = (in.Next() & 7) == 0;
  RefPtr<Pict> picture = new Pict(16, 4);
  Screen screen(picture.get());
  screen.first = first;
  screen.count = count;
  DisplayPipelineHooks* old = Display_setPipelineHooks(&screen);
  {
    RefPtr<Frame> frame = new Frame(count, first);
    const std::int32_t hw_count = Display_hardwarePalette()->count();
    std::vector<RefPtr<Frap>> fraps;
    const int n = 1 + in.Next() % 12;
    for (int i = 0; i < n; ++i) {
      const std::uint8_t kind = in.Next();
      if (kind % 4 == 0) {
        fraps.emplace_back(ColorFrap_Get(Rgba{in.Next(), in.Next(), in.Next(), 255}));
        continue;
      }
      const std::int32_t reduced = kind % 4 == 1 ? 0 : (1 << (in.Next() % 6));
      const std::int32_t full = std::max(reduced, 1 + in.Next() % 200);
      RefPtr<OwnPaletteFrap> f = new OwnPaletteFrap(full, reduced);
      for (std::int32_t k = 0; k < full * 3; ++k) f->palette()->entries()[k] = in.Next() & 63;
      for (std::int32_t k = 0; k < reduced * 3; ++k) f->palette2()->entries()[k] = in.Next() & 63;
      f->remapDirty = 1;
      fraps.emplace_back(f.get());
    }
    for (int frame_number = 0; frame_number < 24 && !in.Done(); ++frame_number) {
      ++Display_frameCounter;
      std::uint8_t* block = picture->lockPixels();
      for (std::size_t p = 0; p < picture->byteSize(); ++p) block[p] = in.Next();
      const std::uint8_t mask = in.Next();
      const std::uint8_t mask2 = in.Next();
      // only lists that fit one half: more is the pictures' fault and fatal
      std::int64_t need = 0;
      for (int i = 0; i < n; ++i) {
        if (!((i < 8 ? mask >> i : mask2 >> (i - 8)) & 1)) continue;
        const std::int32_t r = fraps[i]->reducedColors();
        need += r != 0 ? r : fraps[i]->fullColors();
      }
      const bool fits = need <= frame->usableCount();
      for (int i = 0; i < n && fits; ++i) {
        if ((i < 8 ? mask >> i : mask2 >> (i - 8)) & 1)
          Frame_addFrap(frame.get(), PictRect{0, 0, in.Next() % 64, 0}, fraps[i].get());
      }
      if (in.Next() % 5 == 0) Display_SetFadeColor(Rgba{in.Next(), in.Next(), in.Next(), in.Next()});
      Display_CalculatePalette(frame.get(), nullptr);
      if (frame->fraps() != nullptr || Display_hardwarePalette()->count() != hw_count) std::abort();
      if (frame->halfInUse() != 0 && frame->halfInUse() != 1) std::abort();
      for (const RefPtr<Frap>& f : fraps) {
        if (f->weight != 0 || f->nextInFrame) std::abort();
        if (f->position > 256 || f->savedPosition > 255 || f->secondPosition > 255) std::abort();
      }
    }
  }
  Display_SetFadeColor(kRgbaTransparent);
  Display_setPipelineHooks(old);
  DisplayPalette_resetForTesting();
  return 0;
}
