/*
 * Lets scripts load a library, look up a function in it and call it with the function value's own
 * entries as arguments. Each call uses one LibCallFrame: marshal turns the entries into signature
 * letters and words and copies texts and structures into low-address buffers, LibCall_Invoke makes
 * the call, and writeBack builds new values from those buffers. The frame has to live until the
 * write-back is done, because the words are addresses of its buffers. Characters and fixed strings
 * go through a shared table of hooks, which must be set before such values are marshalled.
 */
#include "engine/runtime/libcalls_values.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "engine/foundation/diag.h"
#include "engine/foundation/display.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/libcalls.h"
#include "engine/runtime/lists.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "platform/dynlib.h"
#include "platform/le_bytes.h"
#include "platform/lowmem.h"

namespace {

// Built on first use, so the hooks can be set at any point of startup, whatever the order of
// static initialisation.
LibCallTextKinds& TextKinds() {
  static LibCallTextKinds kinds;
  return kinds;
}

// A hook that is not set reads as "not a character", so marshal simply goes on to try the next
// kind.
bool CharacterCode(Thing* v, std::uint16_t* code) {
  return TextKinds().characterCode && TextKinds().characterCode(v, code);
}

bool FixedString(Thing* v, std::string* text, std::int32_t* length, bool* inlineFlag) {
  if (!TextKinds().fixedString || !TextKinds().fixedString(v, text, length, inlineFlag)) return false;
  // The length is later converted to an unsigned size, where -1 would become a huge buffer
  // request; a negative length counts as zero.
  if (*length < 0) *length = 0;
  return true;
}

// The text a function left in a buffer of `size` bytes: up to its first
// zero byte, never past the buffer.
std::string_view BufferText(const std::uint8_t* p, std::size_t size) {
  const auto* s = reinterpret_cast<const char*>(p);
  // The view points into the buffer and copies nothing, so it must be used while the frame lives.
  // With size 4, the bytes "ab", 0, "x" give "ab", and "abcd" without a zero byte gives all four.
  return {s, strnlen(s, size)};
}

Thing* NewFixedString(std::string_view bytes, std::int32_t length, bool inlineFlag) {
  return TextKinds().newFixedString ? TextKinds().newFixedString(bytes, length, inlineFlag) : nullptr;
}

// Low word first, the order in which LibCall_Invoke joins the two words of an "f". Example: 1.0 is
// 0x3FF0000000000000, so 0 is pushed and then 0x3FF00000.
void AppendDouble(std::vector<std::uint32_t>* words, double d) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  words->push_back(std::uint32_t(bits));
  words->push_back(std::uint32_t(bits >> 32));
}

}  // namespace

void LibCall_setTextKinds(const LibCallTextKinds& kinds) { TextKinds() = kinds; }

// ---- libraries ---------------------------------------------------------------

LibraryValue::LibraryValue(std::string name) : ThingValue(Types_library()), name_(std::move(name)) {
  if (!name_.empty()) module_ = plat::DynLib::Open(name_);
}

LibraryValue::LibraryValue(const LibraryValue& other) : ThingValue(other), name_(other.name_) {
  if (!name_.empty()) module_ = plat::DynLib::Open(name_);
}

// Defined here and not in the header, because the unique_ptr needs the complete DynLib type to
// destroy it and the header only declares that class.
LibraryValue::~LibraryValue() = default;

void* LibraryValue::find(const char* symbol) const { return module_ ? module_->Find(symbol) : nullptr; }

int LibraryValue::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != kLoadedId) return ThingValue::stateValueMode(mode, nameId);
  // Mode 3 answers 1 or 0; the other modes get -1 and change nothing, so a script cannot set the
  // loaded state.
  return mode == 3 ? (module_ ? 1 : 0) : -1;
}

Entry* LibraryValue::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kNameId) return ThingValue::getBuiltinProperty(nameId);
  RefPtr<Thing> text(ScriptText_new(name_));
  return Values_FreshProperty(this, nameId, text.get(), &Builtins_ConstantRoutine);
}

void LibraryValue::describe(std::ostream& out, int indent) {
  out << "LIBRARY: " << name_ << "\n";
  describeEntries(out, indent + 4);
}

Thing* LibraryValue::copy() { return new LibraryValue(*this); }

// Only the names count, compared exactly: two values of one name are equal even if one has loaded
// and the other has not.
bool LibraryValue::sameValue(Thing* other) {
  auto* o = dynamic_cast<LibraryValue*>(other);
  return o && o->name_ == name_;
}

// ---- functions ---------------------------------------------------------------

LibFunctionValue::LibFunctionValue(LibraryValue* library, std::string name)
    : ThingValue(Types_libFunction()), name_(std::move(name)), library_(library) {
  // The address is looked up once, here, and copies of the value take it over as it is. It points
  // into the library's module, so library_ must be held as long as the address may be called.
  if (library_) address_ = library_->find(name_.c_str());
}

LibFunctionValue::LibFunctionValue(LibraryValue* library, std::int32_t ordinal)
    : ThingValue(Types_libFunction()), ordinal_(ordinal), library_(library) {}

int LibFunctionValue::stateValueMode(int mode, std::int16_t nameId) {
  // Whether the function was found is fixed at construction and can only be read. The long-result
  // flag below is handed over by address, so that the helper can work on the member itself.
  if (nameId == kFoundId) return mode == 3 ? (address_ ? 1 : 0) : -1;
  if (nameId == kLongResultId) return StateValue_ApplyToFlag(mode, &longResult_);
  return ThingValue::stateValueMode(mode, nameId);
}

Entry* LibFunctionValue::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> value;
  switch (nameId) {
    case kNameId:
      value = RefPtr<Thing>(ScriptText_new(name_));
      break;
    case kOrdinalId:
      value = RefPtr<Thing>(NumberValue_NewInteger(ordinal_));
      break;
    case kResultId:
      value = RefPtr<Thing>(NumberValue_NewInteger(result_));
      break;
    default:
      return ThingValue::getBuiltinProperty(nameId);
  }
  return Values_FreshProperty(this, nameId, value.get(), &Builtins_ConstantRoutine);
}

void LibFunctionValue::describe(std::ostream& out, int indent) {
  out << "LIBFUNCTION: ";
  // An empty name marks a function asked for by ordinal, shown for example as "@12".
  if (name_.empty())
    out << "@" << ordinal_;
  else
    out << name_;
  out << " from " << (library_ ? library_->name() : std::string()) << "\n";
  describeEntries(out, indent + 4);
}

Thing* LibFunctionValue::copy() { return new LibFunctionValue(*this); }

bool LibFunctionValue::sameValue(Thing* other) {
  auto* o = dynamic_cast<LibFunctionValue*>(other);
  if (!o) return false;
  // Either both functions hold the same library object, or both have a library and those compare
  // equal by name. A function without a library never matches one that has a library.
  const bool sameLibrary = library_.get() == o->library_.get() ||
                           (library_ && o->library_ && library_->sameValue(o->library_.get()));
  if (!sameLibrary) return false;
  // Ordinals decide only when both names are empty. A named function against an ordinal one
  // reaches the last line and differs there, since one name is empty and the other is not.
  // Address, last result and entries play no part.
  if (name_.empty() && o->name_.empty()) return ordinal_ == o->ordinal_;
  return name_ == o->name_;
}

bool LibFunctionValue::call() {
  if (!address_) {
    // the library did not load or the function was not found: nothing runs
    Engine_setCurrentMessage("The library function was not found, so it can't be called");
    return false;
  }
  // Local to the call, so its buffers are released on every return from here, and after writeBack
  // when the call succeeds.
  LibCallFrame frame;
  std::string error;
  if (!frame.marshal(this, &error)) Errors_Fatal(error.c_str());
  // Tested before LibCall_Invoke makes the same test, so too many words end in the diagnostic and
  // not in a message with a false return. Seven doubles make 14 words and pass; an eighth makes
  // 16.
  if (frame.words().size() > kLibCallMaxWords) Diag_assertFailed("calldll", __LINE__);
  std::uint32_t raw = 0;
  if (!LibCall_Invoke(address_, frame.signature(), frame.words(), &raw, &error)) {
    Engine_setCurrentMessage(error);
    return false;
  }
  // Reached only after a call was made, so a refused call leaves the previous result in place. The
  // raw value is not kept: changing the long-result flag later affects the next call, not this
  // result.
  result_ = LibCall_Result(raw, longResult_);
  frame.writeBack();
  return true;
}

// ---- marshalling -------------------------------------------------------------

namespace {

// The kind fixes how many bytes a field takes in the structure and how writeBack reads them: 2 for
// a short integer, 4 for a short real or an integer, 8 for a real, 1 for a character, the fixed
// length for an inline string, and a 4-byte address for the two pointed kinds.
enum class FieldKind {
  kShortInteger,
  kShortReal,
  kInteger,
  kReal,
  kCharacter,
  kFixedInline,
  kFixedPointed,
  kString
};

// What writeBack needs to find a field again: its byte offset from the start of the structure and
// the entry that receives the new value.
struct Field {
  FieldKind kind = FieldKind::kInteger;
  std::size_t offset = 0;
  std::int32_t length = 0;  // fixed strings
  // An index into Impl::buffers, not a pointer, because that vector grows while marshalling goes
  // on.
  std::size_t buffer = 0;   // pointed fixed strings
  RefPtr<Entry> entry;
};

enum class ArgKind { kFixed, kStructure };

// Recorded only for fixed strings and structures, the arguments that are written back. Numbers,
// characters and ordinary texts leave no record, so the call cannot change them. The length and
// inline flag serve fixed strings, the field list serves structures.
struct Arg {
  ArgKind kind = ArgKind::kFixed;
  RefPtr<Entry> entry;
  std::size_t buffer = 0;
  std::int32_t length = 0;
  bool inlineFlag = false;
  std::vector<Field> fields;
};

}  // namespace

// Buffers are only ever appended, so an index stored in an Arg or a Field stays right for the life
// of the frame.
struct LibCallFrame::Impl {
  std::vector<plat::LowBlock> buffers;
  std::vector<Arg> args;

  // A new zeroed buffer of at least one byte, holding the bytes; false when
  // the low arena has no room. Its word is its address.
  bool add(const std::uint8_t* bytes, std::size_t n, std::size_t size, std::uint32_t* word,
           std::string* error) {
    // A size of 0 still gets one byte, so an empty text or structure has a real address to pass.
    plat::LowBlock b(size ? size : 1);
    std::int32_t cell = 0;
    if (!b.get() || !plat::PtrToCell(b.get(), &cell)) {
      *error = "No room for a call's buffer";
      return false;
    }
    // Zeroing first supplies both the padding and the ending zero byte, since the copy may be
    // shorter than the block. It is also cut at size: 10 bytes for a size of 8 copy 8.
    std::memset(b.get(), 0, b.size());
    if (n) std::memcpy(b.get(), bytes, n < size ? n : size);
    *word = std::uint32_t(cell);
    // The word was taken from the block before this move, so moving a LowBlock must leave its
    // memory where it is.
    buffers.push_back(std::move(b));
    return true;
  }
};

LibCallFrame::LibCallFrame() : impl_(std::make_unique<Impl>()) {}
LibCallFrame::~LibCallFrame() = default;

std::size_t LibCallFrame::bufferCount() const { return impl_->buffers.size(); }

std::uint8_t* LibCallFrame::buffer(std::size_t i, std::size_t* size) const {
  if (i >= impl_->buffers.size()) {
    *size = 0;
    return nullptr;
  }
  *size = impl_->buffers[i].size();
  return static_cast<std::uint8_t*>(impl_->buffers[i].get());
}

// Kinds are tried in a fixed order and the first match wins, with lists last. Letters and words
// are appended without clearing, so a frame serves one marshal. On failure they stay partly filled
// and must not be used for a call. Null arguments, or a value without entries, give an empty
// signature and succeed.
bool LibCallFrame::marshal(Thing* arguments, std::string* error) {
  Impl& m = *impl_;
  for (Entry* e = arguments ? arguments->firstEntry() : nullptr; e; e = e->next()) {
    Thing* v = e->value();
    std::string text;
    std::int32_t length = 0;
    bool inlineFlag = false;
    std::uint16_t code = 0;
    if (auto* s = dynamic_cast<ShortNumberValue*>(v)) {
      if (s->isInteger()) {
        signature_ += 'w';
        // The mask drops the sign extension: -1 becomes 0x0000FFFF, a 16-bit value in a 32-bit
        // word.
        words_.push_back(std::uint32_t(s->toInt()) & 0xFFFF);
      } else {
        signature_ += 'f';
        // Rounded to single precision first and then widened, so the function gets the short
        // value: 0.1 arrives as about 0.100000001.
        AppendDouble(&words_, double(float(s->real())));
      }
    } else if (auto* n = dynamic_cast<NumberValue*>(v)) {
      if (n->isInteger()) {
        signature_ += 'd';
        words_.push_back(std::uint32_t(n->toInt()));
      } else {
        signature_ += 'f';
        AppendDouble(&words_, n->real());
      }
    } else if (CharacterCode(v, &code)) {
      signature_ += 'b';
      // Only the low byte is passed: code 0x141 arrives as 0x41.
      words_.push_back(code & 0xFF);
    } else if (FixedString(v, &text, &length, &inlineFlag)) {
      // the text, and zero bytes for the padding after it
      std::uint32_t word = 0;
      // The buffer has the fixed length: "ab" with length 4 becomes a, b, 0, 0, and a longer text
      // is cut.
      if (!m.add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), std::size_t(length), &word,
                 error))
        return false;
      signature_ += 'p';
      words_.push_back(word);
      Arg a;
      a.kind = ArgKind::kFixed;
      a.entry = RefPtr<Entry>(e);
      // The buffer just added is the last one. The entry is held as well, so that writeBack can
      // replace its value.
      a.buffer = m.buffers.size() - 1;
      a.length = length;
      a.inlineFlag = inlineFlag;
      m.args.push_back(std::move(a));
    } else if (ScriptText_bytes(v, &text)) {
      std::uint32_t word = 0;
      // One byte more than the text, left zero by add, ends the string. No Arg is recorded, so
      // whatever the function writes here is dropped.
      if (!m.add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), text.size() + 1, &word,
                 error))
        return false;
      signature_ += 'p';
      words_.push_back(word);
    } else if (dynamic_cast<ListValue*>(v)) {
      // a packed structure: each field at the next byte, no alignment
      std::string bytes;
      // Example: a short integer, an integer and a real get offsets 0, 2 and 6, and the structure
      // is 14 bytes long. A list inside the list matches none of the field kinds and is refused.
      Arg a;
      a.kind = ArgKind::kStructure;
      a.entry = RefPtr<Entry>(e);
      for (Entry* f = v->firstEntry(); f; f = f->next()) {
        Thing* fv = f->value();
        Field field;
        // Must be taken before the field's bytes are appended, as the current size is where the
        // field will start.
        field.offset = bytes.size();
        field.entry = RefPtr<Entry>(f);
        if (auto* s = dynamic_cast<ShortNumberValue*>(fv)) {
          if (s->isInteger()) {
            field.kind = FieldKind::kShortInteger;
            le::Append16(bytes, std::uint16_t(s->toInt()));
          } else {
            field.kind = FieldKind::kShortReal;
            const float real = float(s->real());
            std::uint32_t bits = 0;
            std::memcpy(&bits, &real, sizeof bits);
            le::Append32(bytes, bits);
          }
        } else if (auto* n = dynamic_cast<NumberValue*>(fv)) {
          if (n->isInteger()) {
            field.kind = FieldKind::kInteger;
            le::Append32(bytes, std::uint32_t(n->toInt()));
          } else {
            field.kind = FieldKind::kReal;
            std::uint64_t bits = 0;
            const double real = n->real();
            std::memcpy(&bits, &real, sizeof bits);
            le::Append32(bytes, std::uint32_t(bits));
            le::Append32(bytes, std::uint32_t(bits >> 32));
          }
        } else if (CharacterCode(fv, &code)) {
          field.kind = FieldKind::kCharacter;
          bytes.push_back(char(code & 0xFF));
        } else if (FixedString(fv, &text, &length, &inlineFlag)) {
          field.length = length;
          if (inlineFlag) {
            field.kind = FieldKind::kFixedInline;
            const std::size_t at = bytes.size();
            // The resize may move the string's storage, so the target address is computed after
            // it. The new bytes are zero and pad a shorter text; the copy is limited to the field
            // so that a longer one cannot run over.
            bytes.resize(at + std::size_t(length), '\0');
            std::memcpy(bytes.data() + at, text.data(), std::min(text.size(), std::size_t(length)));
          } else {
            field.kind = FieldKind::kFixedPointed;
            std::uint32_t word = 0;
            // The text lies outside the structure, which holds only its address. The extra byte
            // keeps a zero after a text that fills the whole length.
            if (!m.add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                       std::size_t(length) + 1, &word, error))
              return false;
            field.buffer = m.buffers.size() - 1;
            le::Append32(bytes, word);
          }
        } else if (ScriptText_bytes(fv, &text)) {
          field.kind = FieldKind::kString;
          std::uint32_t word = 0;
          if (!m.add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), text.size() + 1, &word,
                     error))
            return false;
          // Four bytes are enough for the address because the buffers come from the low arena. No
          // buffer index is stored, as this kind is not read back.
          le::Append32(bytes, word);
        } else {
          *error = "Type not allowed inside structure!";
          return false;
        }
        a.fields.push_back(std::move(field));
      }
      std::uint32_t word = 0;
      // Added after the fields, whose own buffers may have come first. That is why the structure's
      // index is taken below, once its own buffer is the last.
      if (!m.add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), bytes.size(), &word,
                 error))
        return false;
      a.buffer = m.buffers.size() - 1;
      signature_ += 'p';
      words_.push_back(word);
      m.args.push_back(std::move(a));
    } else {
      *error = "Type not allowed as argument!";
      return false;
    }
  }
  return true;
}

namespace {

// A short number holding an integer or a real.
Thing* NewShortNumber(bool integer, std::int32_t i, double r) {
  auto* s = new ShortNumberValue();
  if (integer)
    s->setInteger(i);
  else
    s->setReal(r);
  return s;
}

void Replace(Entry* entry, Thing* value) {
  // Holding the value first lets it be released on return even if it is not assigned. A null
  // value, as NewFixedString gives without its hook, leaves the entry unchanged.
  RefPtr<Thing> keep(value);
  if (entry && value) Entry_Assign(entry, value);
}

}  // namespace

// Meant to run once the function has returned. Recorded entries get new values whether or not the
// bytes changed, with no comparison against the old ones.
void LibCallFrame::writeBack() {
  Impl& m = *impl_;
  for (Arg& a : m.args) {
    const plat::LowBlock& b = m.buffers[a.buffer];
    const auto* p = static_cast<const std::uint8_t*>(b.get());
    if (a.kind == ArgKind::kFixed) {
      // The text ends at the first zero byte but the fixed length stays: if a buffer of 8 now
      // starts with "ab" and a zero, the new value is "ab" with length 8.
      Replace(a.entry.get(), NewFixedString(BufferText(p, std::size_t(a.length)), a.length, a.inlineFlag));
      continue;
    }
    for (Field& f : a.fields) {
      // Fields are packed, so this address may be unaligned; reals are therefore copied out with
      // memcpy and not read through a typed pointer.
      const std::uint8_t* at = p + f.offset;
      switch (f.kind) {
        case FieldKind::kShortInteger:
          // Read as signed: the bytes FF FF give -1, the value that was packed as 0xFFFF.
          Replace(f.entry.get(), NewShortNumber(true, le::S16(at), 0));
          break;
        case FieldKind::kShortReal: {
          float real = 0;
          std::memcpy(&real, at, sizeof real);
          Replace(f.entry.get(), NewShortNumber(false, 0, double(real)));
          break;
        }
        case FieldKind::kInteger:
          Replace(f.entry.get(), NumberValue_NewInteger(le::S32(at)));
          break;
        case FieldKind::kReal: {
          double real = 0;
          // Joins the halves in the order marshal stored them, the low four bytes first.
          const std::uint64_t bits = std::uint64_t(le::U32(at)) | std::uint64_t(le::U32(at + 4)) << 32;
          std::memcpy(&real, &bits, sizeof real);
          Replace(f.entry.get(), NumberValue_NewReal(real));
          break;
        }
        case FieldKind::kCharacter:
          // Without the hook no character can be made, and the entry keeps its old value.
          if (TextKinds().newCharacter) Replace(f.entry.get(), TextKinds().newCharacter(*at));
          break;
        case FieldKind::kFixedInline:
          Replace(f.entry.get(), NewFixedString(BufferText(at, std::size_t(f.length)), f.length, true));
          break;
        case FieldKind::kFixedPointed: {
          // the function may have pointed the field elsewhere: the text is
          // read from the buffer made for it, within its fixed length
          const auto* q = static_cast<const std::uint8_t*>(m.buffers[f.buffer].get());
          Replace(f.entry.get(), NewFixedString(BufferText(q, std::size_t(f.length)), f.length, false));
          break;
        }
        // Changes the function made to an ordinary text are not read back; the entry keeps its
        // value.
        case FieldKind::kString:
          break;
      }
    }
  }
}

// ---- natives -----------------------------------------------------------------

const TypeRecord* Types_library() {
  static constinit EngineTypeHandle handle("LIBRARY");
  return handle.get();
}
const TypeRecord* Types_libFunction() {
  static constinit EngineTypeHandle handle("LIBFUNCTION");
  return handle.get();
}

std::uint8_t Library_Open(ExecutionContext* context) {
  std::string name;
  if (!ScriptText_operand(0, &name)) return 0;
  // An empty name is stopped here, before a value is made. A library that does not load still
  // gives a value, and scripts can ask it whether it is loaded.
  if (name.empty()) Diag_assertFailed("alibrary", __LINE__);
  RefPtr<Thing> library(new LibraryValue(name));
  return ValueStack_ReplaceTopNamed(context, library.get());
}

std::uint8_t LibFunction_Find(ExecutionContext* context) {
  auto* library = ValueStack_Operand<LibraryValue>(0, Types_library());
  if (!library) return 0;
  // The library is on top of the stack, with the function's name or number below it.
  Entry* left = ValueStack_At(1);
  RefPtr<Thing> function;
  std::string name;
  // Text is tried first, and only a value that gives none is read as an ordinal. A name that is
  // not found still makes a function value, whose found state is then 0.
  if (left && ScriptText_bytes(left->value(), &name)) {
    function = RefPtr<Thing>(new LibFunctionValue(library, name));
  } else {
    auto* number = ValueStack_Operand<NumberValue>(1, Types_number());
    if (!number) return 0;
    function = RefPtr<Thing>(new LibFunctionValue(library, number->toInt()));
  }
  // Two operands are used up and one result remains, so one is dropped and the other replaced.
  return ValueStack_Drop1ReplaceTopNamed(context, function.get());
}

std::uint8_t LibFunction_MainWindowHandle(ExecutionContext*) {
  // a handle only means something as a low address; a window elsewhere
  // gives 0, as no window does
  std::int32_t cell = 0;
  // The reset to 0 covers both a missing window and an address that does not fit a cell, whatever
  // the conversion left in cell.
  if (void* window = Engine_mainWindow(); !window || !plat::PtrToCell(window, &cell)) cell = 0;
  RefPtr<Thing> number(NumberValue_NewInteger(cell));
  return ValueStack_PushObject(number.get());
}

std::uint8_t LibFunction_Call(ExecutionContext* context) {
  auto* function = ValueStack_Operand<LibFunctionValue>(0, Types_libFunction());
  // Stops both for an operand of another type and for a call that was refused; in the second case
  // call has already set the message. After a successful call, the function's result is read
  // through the value's result property.
  if (!function || !function->call()) return 0;
  return context->returnTop();
}
