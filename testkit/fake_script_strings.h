// A plain string store behind the interpreter's string interface, for tests
// of the script engine: 2000 reference-counted slots of 16-bit characters,
// copy on write, a rover, and text conversion through MSG_CONVERT_TEXT.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/script/script_strings.h"

namespace testkit {

class FakeScriptStrings : public ScriptStrings {
 public:
  static constexpr std::int32_t kSlots = 2000;

  void SetBus(CDispatcher* bus) override { bus_ = bus; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;

  std::int32_t Create(const std::uint16_t* text) override;
  std::int32_t Retain(std::int32_t index) override;
  void Release(std::int32_t* holder) override;
  std::uint16_t* Chars(std::int32_t index) override;
  std::int32_t Length(std::int32_t index) override;
  std::int32_t Equal(std::int32_t a, std::int32_t b) override;
  void MakeUnique(std::int32_t* holder) override;
  std::int32_t Assign(std::int32_t* dst, std::int32_t* src) override;
  std::int32_t Append(std::int32_t* dst, std::int32_t* src) override;
  std::int32_t Substring(std::int32_t* dst, std::int32_t* src, std::int32_t first, std::int32_t last) override;
  std::int32_t Insert(std::int32_t* dst, std::int32_t* src, std::int32_t position) override;
  std::int32_t DeleteRange(std::int32_t* holder, std::int32_t first, std::int32_t last) override;
  std::int32_t Resize(std::int32_t* holder, std::int32_t length) override;
  std::int32_t FillFromText(std::int32_t* holder, MsgWord source, MsgWord argument) override;

  // Test side.
  std::int32_t Make(const std::u16string& text);
  std::u16string Text(std::int32_t index) const;
  std::int32_t Refs(std::int32_t index) const;
  std::int32_t Live() const;

 private:
  struct Slot {
    bool used = false;
    std::int32_t refs = 0;
    std::vector<std::uint16_t> chars;
  };
  Slot* Find(std::int32_t index);
  const Slot* Find(std::int32_t index) const;
  void AdvanceRover();

  CDispatcher* bus_ = nullptr;
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  std::int32_t rover_ = 1;
};

}  // namespace testkit
