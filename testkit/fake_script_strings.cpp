#include "testkit/fake_script_strings.h"

#include <algorithm>

namespace testkit {

namespace {
constexpr std::int32_t kConvertText = 40303;
}

FakeScriptStrings::Slot* FakeScriptStrings::Find(std::int32_t index) {
  if (index < 1 || index >= kSlots || !slots_[static_cast<std::size_t>(index)].used) return nullptr;
  return &slots_[static_cast<std::size_t>(index)];
}

const FakeScriptStrings::Slot* FakeScriptStrings::Find(std::int32_t index) const {
  return const_cast<FakeScriptStrings*>(this)->Find(index);
}

void FakeScriptStrings::AdvanceRover() {
  while (rover_ < kSlots && slots_[static_cast<std::size_t>(rover_)].used) ++rover_;
}

std::int32_t FakeScriptStrings::Create(const std::uint16_t* text) {
  AdvanceRover();
  if (rover_ >= kSlots) return 0;
  const std::int32_t index = rover_;
  Slot& s = slots_[static_cast<std::size_t>(index)];
  s = Slot{true, 1, {}};
  if (text)
    for (; *text; ++text) s.chars.push_back(*text);
  AdvanceRover();
  return index;
}

std::int32_t FakeScriptStrings::Retain(std::int32_t index) {
  if (index < 1 || index >= kSlots) return 0;
  Slot& s = slots_[static_cast<std::size_t>(index)];
  if (!s.used) s = Slot{true, 0, {}};
  ++s.refs;
  AdvanceRover();
  return index;
}

void FakeScriptStrings::Release(std::int32_t* holder) {
  if (!holder) return;
  Slot* s = Find(*holder);
  if (!s) return;
  if (--s->refs > 0) return;
  *s = Slot{};
  if (*holder < rover_) rover_ = *holder;
  *holder = 0;
}

std::uint16_t* FakeScriptStrings::Chars(std::int32_t index) {
  Slot* s = Find(index);
  return s && !s->chars.empty() ? s->chars.data() : nullptr;
}

std::int32_t FakeScriptStrings::Length(std::int32_t index) {
  const Slot* s = Find(index);
  return s ? static_cast<std::int32_t>(s->chars.size()) : 0;
}

std::int32_t FakeScriptStrings::Equal(std::int32_t a, std::int32_t b) {
  const Slot* x = Find(a);
  const Slot* y = Find(b);
  return x && y && x->chars == y->chars ? 1 : 0;
}

void FakeScriptStrings::MakeUnique(std::int32_t* holder) {
  Slot* s = holder ? Find(*holder) : nullptr;
  if (!s || s->refs < 2) return;
  const std::vector<std::uint16_t> copy = s->chars;
  const std::int32_t fresh = Create(nullptr);
  if (!fresh) return;  // full store: nothing changes
  slots_[static_cast<std::size_t>(fresh)].chars = copy;
  --Find(*holder)->refs;
  *holder = fresh;
}

std::int32_t FakeScriptStrings::Assign(std::int32_t* dst, std::int32_t* src) {
  return Substring(dst, src, 0, 0x7FFFFFFF);
}

std::int32_t FakeScriptStrings::Append(std::int32_t* dst, std::int32_t* src) {
  if (!dst || !src || !Find(*dst) || !Find(*src)) return 0;
  const std::vector<std::uint16_t> add = Find(*src)->chars;
  if (add.empty() && Find(*dst)->chars.empty()) return 0;
  MakeUnique(dst);
  auto& c = Find(*dst)->chars;
  c.insert(c.end(), add.begin(), add.end());
  return static_cast<std::int32_t>(add.size());
}

std::int32_t FakeScriptStrings::Substring(std::int32_t* dst, std::int32_t* src, std::int32_t first,
                                          std::int32_t last) {
  if (!dst || !src || !Find(*dst) || !Find(*src) || Find(*dst)->refs < 1) return 0;
  const std::vector<std::uint16_t> from = Find(*src)->chars;  // read before the destination changes
  if (Find(*dst)->refs >= 2) {
    Release(dst);
    *dst = Create(nullptr);
    if (!*dst) return 0;
  }
  auto& c = Find(*dst)->chars;
  c.clear();
  if (from.empty()) return 0;
  const std::int64_t l = std::min<std::int64_t>(last, static_cast<std::int64_t>(from.size()) - 1);
  const std::int64_t f = std::max<std::int64_t>(first, 0);
  if (l < f) return 0;
  c.assign(from.begin() + f, from.begin() + l + 1);
  return static_cast<std::int32_t>(l - f + 1);
}

std::int32_t FakeScriptStrings::Insert(std::int32_t* dst, std::int32_t* src, std::int32_t position) {
  if (!dst || !src || !Find(*dst) || !Find(*src) || Find(*dst)->refs < 1) return 0;
  const std::vector<std::uint16_t> add = Find(*src)->chars;
  MakeUnique(dst);
  auto& c = Find(*dst)->chars;
  const std::int64_t pos = position < 0 ? 0 : std::min<std::int64_t>(position, static_cast<std::int64_t>(c.size()));
  c.insert(c.begin() + pos, add.begin(), add.end());
  return static_cast<std::int32_t>(add.size());
}

std::int32_t FakeScriptStrings::DeleteRange(std::int32_t* holder, std::int32_t first, std::int32_t last) {
  if (!holder || Length(*holder) == 0) return 0;
  MakeUnique(holder);
  auto& c = Find(*holder)->chars;
  const std::int64_t l = std::min<std::int64_t>(last, static_cast<std::int64_t>(c.size()) - 1);
  const std::int64_t f = std::max<std::int64_t>(first, 0);
  const std::int64_t count = l - f + 1;
  if (count > 0) c.erase(c.begin() + f, c.begin() + l + 1);
  return static_cast<std::int32_t>(count);
}

std::int32_t FakeScriptStrings::Resize(std::int32_t* holder, std::int32_t length) {
  if (!holder || !Find(*holder)) return 0;
  MakeUnique(holder);
  auto& c = Find(*holder)->chars;
  if (length <= 0) {
    c.clear();
    return 0;
  }
  c.resize(static_cast<std::size_t>(length), 0);
  return length;
}

std::int32_t FakeScriptStrings::FillFromText(std::int32_t* holder, MsgWord source, MsgWord argument) {
  if (!bus_) return 0;
  MessageBuf<3> ask(kConvertText, source, argument, MsgWord{0});
  const auto n = static_cast<std::int32_t>(bus_->Send(&ask));
  if (n <= 0 || Resize(holder, n) != n) return 0;
  MessageBuf<3> fill(kConvertText, source, argument, PtrWord(Chars(*holder)));
  return static_cast<std::int32_t>(bus_->Send(&fill));
}

int FakeScriptStrings::HandleMessage(MessageRecord* msg, MsgWord* result) {
  switch (msg->id) {
    case 40101: *result = PtrWord(Chars(msg->IntArg(0))); return 1;
    case 40102: *result = Resize(msg->PtrArg<std::int32_t>(0), msg->IntArg(1)); return 1;
    case 40103: *result = Length(msg->IntArg(0)); return 1;
    case 40104: *result = Create(msg->PtrArg<const std::uint16_t>(0)); return 1;
    case 40105: *result = Retain(msg->IntArg(0)); return 1;
    case 40106: Release(msg->PtrArg<std::int32_t>(0)); return 1;
    case 40107:
      *result = FillFromText(msg->PtrArg<std::int32_t>(0), msg->Arg(1), msg->Arg(2));
      return 1;
    default: return 0;
  }
}

std::int32_t FakeScriptStrings::Make(const std::u16string& text) {
  std::vector<std::uint16_t> z(text.begin(), text.end());
  z.push_back(0);
  return Create(z.data());
}

std::u16string FakeScriptStrings::Text(std::int32_t index) const {
  const Slot* s = Find(index);
  return s ? std::u16string(s->chars.begin(), s->chars.end()) : std::u16string();
}

std::int32_t FakeScriptStrings::Refs(std::int32_t index) const {
  const Slot* s = Find(index);
  return s ? s->refs : 0;
}

std::int32_t FakeScriptStrings::Live() const {
  return static_cast<std::int32_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.used; }));
}

}  // namespace testkit
