// Script values for calls into other libraries: a LIBRARY keeps a library
// loaded while it lives; a LIBFUNCTION names one of its functions and holds
// the arguments of the next call as its entries. The call command turns
// every argument into 32-bit words (numbers, characters, the low addresses
// of text buffers and packed structures), calls the function and writes
// changed texts and structure fields back into the arguments.
//
// Libraries load by their Windows-style name ("x.dll" loads "x.so" from the
// program's folder or a folder added to the library search list, never from
// the system's library path). Functions are found by name; an ordinal finds
// nothing on this platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/objects.h"

namespace plat {
class DynLib;
}

class LibraryValue : public ThingValue {
 public:
  // Loads the library of that name (nothing loaded for an empty name or a
  // library that is not there).
  explicit LibraryValue(std::string name);
  // Loads the library again, so that each value releases only its own.
  LibraryValue(const LibraryValue& other);
  ~LibraryValue() override;

  const std::string& name() const { return name_; }
  bool loaded() const { return module_ != nullptr; }
  // The exported function of that name, or null.
  void* find(const char* symbol) const;

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

  static constexpr std::int16_t kNameId = -130;
  static constexpr std::int16_t kLoadedId = -108;

 private:
  std::string name_;
  std::unique_ptr<plat::DynLib> module_;
};

class LibFunctionValue : public ThingValue {
 public:
  // A function found by name.
  LibFunctionValue(LibraryValue* library, std::string name);
  // A function asked for by ordinal: nothing is found on this platform.
  LibFunctionValue(LibraryValue* library, std::int32_t ordinal);
  LibFunctionValue(const LibFunctionValue& other) = default;

  const std::string& name() const { return name_; }
  std::int32_t ordinal() const { return ordinal_; }
  LibraryValue* library() const { return library_.get(); }
  void* address() const { return address_; }
  std::int32_t result() const { return result_; }
  bool longResult() const { return longResult_; }

  // Marshals the entries, calls, keeps the result and writes back. False
  // (the current message set) when the function has no address; an
  // argument of a kind that cannot be passed and more than 14 words end the
  // program.
  bool call();

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

  static constexpr std::int16_t kNameId = -130;
  static constexpr std::int16_t kOrdinalId = -134;
  static constexpr std::int16_t kResultId = -160;
  static constexpr std::int16_t kFoundId = -216;
  static constexpr std::int16_t kLongResultId = -111;

 private:
  std::string name_;
  std::int32_t ordinal_ = -1;
  RefPtr<LibraryValue> library_;
  void* address_ = nullptr;
  std::int32_t result_ = 0;
  bool longResult_ = false;
};

// Characters and fixed strings belong to the text layer, above this one; it
// tells the calls how to read and make them. Without these hooks such
// arguments are not allowed.
struct LibCallTextKinds {
  // The character's code; false when the value is no character.
  bool (*characterCode)(Thing* value, std::uint16_t* code) = nullptr;
  Thing* (*newCharacter)(std::uint16_t code) = nullptr;
  // The fixed string's unpadded text narrowed to bytes, its fixed length and
  // its inline flag; false when the value is no fixed string.
  bool (*fixedString)(Thing* value, std::string* text, std::int32_t* length, bool* inlineFlag) = nullptr;
  // A new fixed string of that length holding the bytes.
  Thing* (*newFixedString)(std::string_view bytes, std::int32_t length, bool inlineFlag) = nullptr;
};
void LibCall_setTextKinds(const LibCallTextKinds& kinds);

// One call's arguments: the words and letters made from the entries of a
// value, the buffers they point to (in the low-address arena, so that a
// word is an address), and the write-back after the call.
class LibCallFrame {
 public:
  LibCallFrame();
  ~LibCallFrame();
  LibCallFrame(const LibCallFrame&) = delete;
  LibCallFrame& operator=(const LibCallFrame&) = delete;

  // Marshals every entry of the value in order. False with the reason when
  // an argument or a structure field is of a kind that cannot be passed
  // (the call command ends the program with it).
  bool marshal(Thing* arguments, std::string* error);
  const std::string& signature() const { return signature_; }
  const std::vector<std::uint32_t>& words() const { return words_; }
  // The buffers made, in order, with their sizes (for tests and fuzzing).
  std::size_t bufferCount() const;
  std::uint8_t* buffer(std::size_t i, std::size_t* size) const;
  // Replaces fixed-string arguments and the fields of structure arguments
  // by values made from the buffers' bytes.
  void writeBack();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string signature_;
  std::vector<std::uint32_t> words_;
};

const TypeRecord* Types_library();
const TypeRecord* Types_libFunction();

// The natives of the group.
std::uint8_t Library_Open(ExecutionContext* context);
std::uint8_t LibFunction_Find(ExecutionContext* context);
std::uint8_t LibFunction_MainWindowHandle(ExecutionContext* context);
std::uint8_t LibFunction_Call(ExecutionContext* context);
