/*
 * Adapts a StringStore to the ScriptStrings interface, so the interpreter works on string indices
 * and holder cells without knowing the store's type. Calls go straight to the one store held
 * inside the adapter, with results handed back unchanged; only character pointers are cast on the
 * way.
 */
#include "plugins/script/script_strings.h"

#include "plugins/script/string_store.h"

namespace {

// The store's characters are UTF-16 units; the interpreter sees them as
// 16-bit cells.
class StoreStrings final : public ScriptStrings {
 public:
  void SetBus(CDispatcher* bus) override { store_.SetDispatcher(bus); }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override {
    return store_.HandleMessage(msg, result);
  }
  std::int32_t Create(const std::uint16_t* text) override {
    // char16_t has the same size as std::uint16_t, so the cast changes only the pointer's type; no
    // unit is converted.
    return store_.Create(reinterpret_cast<const char16_t*>(text));
  }
  std::int32_t Retain(std::int32_t index) override { return store_.Retain(index); }
  void Release(std::int32_t* holder) override { store_.Release(holder); }
  std::uint16_t* Chars(std::int32_t index) override {
    // Casts the store's own pointer without copying, so what the caller writes lands in the
    // store's characters; a null stays null through the cast.
    return reinterpret_cast<std::uint16_t*>(store_.Chars(index));
  }
  std::int32_t Length(std::int32_t index) override { return store_.Length(index); }
  std::int32_t Equal(std::int32_t a, std::int32_t b) override { return store_.Equal(a, b); }
  void MakeUnique(std::int32_t* holder) override { store_.MakeUnique(holder); }
  std::int32_t Assign(std::int32_t* dst, std::int32_t* src) override { return store_.Assign(dst, src); }
  std::int32_t Append(std::int32_t* dst, std::int32_t* src) override { return store_.Append(dst, src); }
  std::int32_t Substring(std::int32_t* dst, std::int32_t* src, std::int32_t first,
                         std::int32_t last) override {
    return store_.Substring(dst, src, first, last);
  }
  std::int32_t Insert(std::int32_t* dst, std::int32_t* src, std::int32_t position) override {
    return store_.Insert(dst, src, position);
  }
  std::int32_t DeleteRange(std::int32_t* holder, std::int32_t first, std::int32_t last) override {
    return store_.DeleteRange(holder, first, last);
  }
  std::int32_t Resize(std::int32_t* holder, std::int32_t length) override {
    return store_.Resize(holder, length);
  }
  std::int32_t FillFromText(std::int32_t* holder, MsgWord source, MsgWord argument) override {
    return store_.FillFromText(holder, source, argument);
  }
  std::int32_t FillFromTextAt(const std::function<void*()>& cell, MsgWord source, MsgWord argument) override {
    return store_.FillFromTextAt(cell, source, argument);
  }
  // Replaces the interface's null default; the pointer stays owned by this object and must not be
  // used after it is destroyed.
  StringStore* Store() override { return &store_; }

 private:
  StringStore store_;
};

}  // namespace

// StoreStrings has no name outside this source, so other code obtains one here and owns it through
// the interface, whose virtual destructor also destroys the store inside.
std::unique_ptr<ScriptStrings> MakeScriptStrings() { return std::make_unique<StoreStrings>(); }
