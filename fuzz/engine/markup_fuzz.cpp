// Marked-up texts from outside: the input is cooked, then from every
// position the visible moves, counts and a search must stay inside the text
// and agree with each other, reading backwards over any tag must reach the
// start, and cooking from inside the text must fill every record and agree
// with reading one character at a time.
//
// Bytes are characters of their own code, except that 0xFF takes the next
// two bytes as one 16-bit character (ideographs, kana, marks).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/scene/cookedchar.h"
#include "engine/scene/markup.h"
#include "engine/scene/string.h"
#include "engine/scene/stringpos.h"
#include "fuzz/engine/fuzz_support.h"

namespace {

constexpr std::size_t kMaxChars = 2048;
// How far each search looks, and how long its needle is.
constexpr std::int32_t kSearchWindow = 12;
constexpr std::size_t kNeedleChars = 3;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::u16string TextOf(const std::uint8_t* data, std::size_t size) {
  return fuzzsupport::Text(data, size, kMaxChars);
}

void CheckReadsBothWays(const std::u16string& text) {
  MarkupReader forward(text.data(), text.size(), 0);
  while (forward.skipTags(1) && forward.readChar(1)) {
  }
  Check(forward.position() == text.size() && forward.special() == kCookedTextEnd);
  MarkupReader back(text.data(), text.size(), text.size());
  while (back.skipTags(-1) && back.readChar(-1)) {
  }
  Check(back.position() == 0 && back.special() == kCookedTextStart);
}

void CheckPositions(String* s, String* needle) {
  const auto len = static_cast<std::int32_t>(s->length());
  const CookedChar* const* cooked = s->cooked();
  Check(cooked[len]->visible && cooked[len]->code == 0);
  const StringPos start{s, 0}, end{s, len};
  const std::int32_t visible = start.visibleCountBetween(end);

  // walking forwards passes every visible record once
  StringPos walk = start;
  std::int32_t steps = 0;
  while (walk.moveVisible(1)) ++steps;
  Check(steps == visible && walk.atEnd());

  for (std::int32_t p = 0; p <= len; ++p) {
    const StringPos at{s, p};
    Check(start.visibleCountBetween(at) + at.visibleCountBetween(end) == visible);
    Check(at.cookedAfter()->visible && at.cookedBefore()->visible);
    Check(at.atVisibleEnd() == (at.visibleCodeAfter() == 0));
    (void)at.charBefore();
    (void)at.charAfter();

    StringPos ahead = at;
    if (ahead.moveVisible(1)) {
      Check(ahead.position > p && ahead.visibleCountBetween(at) == 1);
      StringPos back = ahead;
      Check(back.moveVisible(-1) && back.position <= ahead.position - 1);
    } else {
      Check(ahead.atEnd());
    }

    const std::int32_t limit = std::min(len, p + kSearchWindow);
    const std::int32_t found = StringPos::findForward(needle, at, limit);
    Check(found >= p && found <= limit);
    if (found < limit) Check(StringPos::findForward(needle, StringPos{s, found}, found + 1) == found);
  }

  // a shortened string clamps the places of its points
  StringPos beyond{s, len + 5};
  Check(beyond.at() == static_cast<std::size_t>(len) && beyond.atEnd());
}

void CheckCookFromInside(const std::u16string& text) {
  std::vector<const CookedChar*> cooked(text.size() + 1), stepwise(text.size() + 1);
  const std::size_t step = std::max<std::size_t>(1, text.size() / 16);
  for (std::size_t start = 0; start <= text.size(); start += step) {
    MarkupReader reader(text.data(), text.size(), 0);
    reader.cook(start, text.size(), cooked.data());
    Check(cooked[text.size()]->visible && cooked[text.size()]->code == 0);
    for (const CookedChar* r : cooked) Check(r != nullptr);
    // the quick loop cooks as reading one character at a time does
    const std::size_t end = text.size() - start / 2;
    MarkupReader quick(text.data(), text.size(), 0), plain(text.data(), text.size(), 0);
    quick.cook(start, end, cooked.data());
    plain.cookStepwise(start, end, stepwise.data());
    Check(cooked == stepwise && quick.position() == plain.position() && quick.key() == plain.key() &&
          quick.style().bold == plain.style().bold && quick.style().italic == plain.style().italic &&
          quick.style().header == plain.style().header);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = TextOf(data, size);
  CheckReadsBothWays(text);
  RefPtr<String> s(new String(text));
  RefPtr<String> needle(new String(text.substr(0, std::min(text.size(), kNeedleChars))));
  CheckPositions(s.get(), needle.get());
  CheckCookFromInside(text);
  return 0;
}
