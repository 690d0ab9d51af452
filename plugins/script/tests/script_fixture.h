// Shared set-up of the script engine tests: the plug-in's engine, with its
// own string store, on a fake bus whose host answers settings with their
// defaults.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/msgids.h"
#include "plugins/script/script_engine.h"
#include "plugins/script/string_store.h"
#include "testkit/fake_bus.h"
#include "testkit/script_writer.h"

namespace scripttest {

using namespace testkit;

// The store as the tests look at it.
struct StoreView {
  StringStore* store = nullptr;
  std::int32_t Make(const std::u16string& text) { return store->Create(text.c_str()); }
  // Copies by the stored length, not up to a terminator, so a NUL inside the text survives. A null
  // from Chars gives an empty string, which a test can't tell apart from a string that is really
  // empty.
  std::u16string Text(std::int32_t index) {
    const char16_t* c = store->Chars(index);
    return c ? std::u16string(c, static_cast<std::size_t>(store->Length(index))) : std::u16string();
  }
  std::int32_t Refs(std::int32_t index) { return store->Refs(index); }
  std::int32_t Retain(std::int32_t index) { return store->Retain(index); }
  std::int32_t Live() { return store->Count(); }
};

constexpr std::uint32_t kScrp = FourCC("SCRP");

class ScriptFixture : public ::testing::Test {
 public:
  // Copies the bit pattern instead of converting the value: 1.0f becomes 0x3F800000, not 1. Float
  // below is the inverse. memcpy avoids reading a float through an integer pointer, which is
  // undefined.
  static std::int32_t Bits(float f) {
    std::int32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  }
  static float Float(std::int32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
  }

 protected:
  ScriptFixture() {
    bus_.SetAnswer(MSG_INI_GET_INT, [](MessageRecord* m, MsgWord* r) { *r = m->Arg(2); });
    engine_ = std::make_unique<CScriptEngine>();
    engine_->Init(&bus_);
    view_.store = engine_->Strings()->Store();
    // Bounds a script that never ends, so a broken jump shows up as a failed test and not as a
    // hang.
    engine_->SetStepLimit(1000000);
  }
  // DeInit runs while the bus still exists. Members are destroyed in reverse order of declaration,
  // so bus_ must stay declared before engine_.
  ~ScriptFixture() override { engine_->DeInit(); }

  void Add(std::uint32_t id, const ScriptWriter& w, std::int32_t frame = 0, std::int32_t args = 0) {
    bus_.AddResource(id, kScrp, w.Build(frame, args));
  }
  // Runs a script through MSG_SCRIPT_RUN with the given arguments.
  std::int32_t Run(std::int32_t id, const std::vector<std::int32_t>& args = {}) {
    // Two words for the record's header, then one for each argument. The message carries only a
    // pointer to this buffer, so it has to live until Send returns.
    std::vector<MsgWord> rec(2 + args.size());
    auto* r = reinterpret_cast<MessageRecord*>(rec.data());
    r->size = MessageRecord::SizeFor(static_cast<std::int32_t>(args.size()));
    r->id = MSG_TIMER_LIKE;
    r->count = static_cast<std::int32_t>(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) r->Args()[i] = IntWord(args[i]);
    MessageBuf<2> m(MSG_SCRIPT_RUN, IntWord(id), PtrWord(r));
    return static_cast<std::int32_t>(bus_.Send(&m));
  }
  // Registers under id 1 on every call, so a second call in the same test runs the newer script.
  std::int32_t RunCode(const ScriptWriter& w, std::int32_t frame = 0, std::int32_t args = 0) {
    Add(1, w, frame, args);
    return Run(1);
  }

  std::uint8_t* Mem() const { return engine_->Memory(); }
  // The offset isn't checked against the memory size; callers must keep all four bytes inside.
  std::int32_t Get32(std::int64_t off) const {
    std::int32_t v;
    std::memcpy(&v, Mem() + off, sizeof v);
    return v;
  }
  void Set32(std::int64_t off, std::int32_t v) { std::memcpy(Mem() + off, &v, sizeof v); }
  static constexpr std::int32_t MSG_TIMER_LIKE = 17;
  testkit::FakeBus bus_;
  std::unique_ptr<CScriptEngine> engine_;
  StoreView view_;
  StoreView* strings_ = &view_;
};

}  // namespace scripttest
