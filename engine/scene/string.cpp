/*
 * Keeps a script string's 16-bit characters, which may come from a UTF-8 text file, and registers
 * the commands, loader and data reader that work on strings. In-place edits first call own(),
 * which loads a pending file and forgets its path, then alter text_ and end in changed(). That
 * call drops the cooked markup, counts the change, refreshes held character entries and notifies
 * the owning entry. changesOnly() has to come before changed(), which uses the narrowed range once
 * and resets it. The native commands take their operands from the value stack and return 0 when a
 * string operand is something else.
 */
#include "engine/scene/string.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/foundation/widetext.h"
#include "engine/foundation/xfstream.h"
#include "engine/runtime/conditions.h"
#include "engine/runtime/datablock.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/psfunc.h"
#include "engine/runtime/scripterrors.h"
#include "engine/scene/fixedstring.h"
#include "engine/scene/markup.h"
#include "engine/scene/textlib.h"

namespace {

// Shared by all strings. fetchText() raises it before the file is opened, so a missing file is
// counted too.
int g_fileReads = 0;

std::u16string DecodeUtf8(const char* bytes, std::size_t size, const char* source) {
  const std::int64_t count = CountUtf8CharsWarning(bytes, size, source);
  // The characters are counted first so that the buffer can be sized once. It gets one unit more
  // than the count, which the resize below drops again, so a count of 0 leaves an empty string.
  std::u16string out(static_cast<std::size_t>(count) + 1, u'\0');
  Utf8ToWide(reinterpret_cast<std::uint16_t*>(out.data()), bytes, size, out.size());
  out.resize(static_cast<std::size_t>(count));
  return out;
}

}  // namespace

String::String(std::u16string text) : ScriptText(std::move(text)) {}

// The cooked form, the character entries and the change count are not copied. The copy builds its
// own entries on demand, since an entry names one string as its container.
String::String(const String& other) : ScriptText(other), source_(other.source_), kind_(other.kind_) {}

namespace {

// An entry for one character of a string; it keeps its index (from 1).
class CharEntry : public Entry {
 public:
  CharEntry(Thing* value, int index) : Entry(value, 0), index_(index) {}
  int index() const { return index_; }

 private:
  int index_;
};

// Characters of a string as entries: they cannot be added or detached, and
// a character put into one is written into the string.
class StringCharsHandler : public EntryHandler {
 public:
  // The string finds these entries by index in a map, so there are no links between neighbours to
  // undo.
  void unlink(Entry*) override {}
  Entry* nextEntry(Entry* e) override { return step(e, 1); }
  Entry* previousEntry(Entry* e) override { return step(e, -1); }
  bool addAfter(Entry*, Entry*) override { return refuseInsert(); }
  bool addBefore(Entry*, Entry*) override { return refuseInsert(); }
  // The code is read from the value the entry holds now; the Thing passed in is not looked at. A
  // value that is no Character, a container that is no String and an index past the end all give
  // the same message and false.
  bool replaceValue(Entry* e, Thing*) override {
    auto* c = dynamic_cast<Character*>(e->value());
    auto* s = dynamic_cast<String*>(e->container());
    auto* ce = static_cast<CharEntry*>(e);
    if (!c || !s || !s->setCharAt(ce->index(), c->code())) {
      Engine_setCurrentMessage("must be a Character");
      return false;
    }
    return true;
  }
  bool detach(Entry*) override {
    Engine_setCurrentMessage("Can't detach characters from a string.");
    return false;
  }

 private:
  // Neighbours are found by index, not by links. In a string of three characters, the step forward
  // from entry 3 asks for 4 and gets null, which ends a walk; the step back from entry 1 asks for
  // 0 and ends the same way.
  static Entry* step(Entry* e, int by) {
    auto* s = dynamic_cast<String*>(e->container());
    return s ? s->findEntry(static_cast<CharEntry*>(e)->index() + by, 0, 0) : nullptr;
  }
  static bool refuseInsert() {
    Engine_setCurrentMessage(
        "Can't insert new characters into a string.  Sorry, I know this is an idiotic restriction.");
    return false;
  }
};

// The handler has no state of its own, so one instance serves every string; the entry passed to it
// leads to the string.
EntryHandler* CharsHandler() {
  static StringCharsHandler handler;
  return &handler;
}

}  // namespace

// An entry still held elsewhere would otherwise keep the dead string as its container, and step()
// and replaceValue() follow that pointer.
String::~String() {
  // entries swept in the same collection are no longer this string's
  for (auto& [index, entry] : charEntries_)
    if (entry && entry->container() == this) entry->attach(nullptr, EntryHandler_unattached());
}

Entry* String::findEntry(int count, std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId != 0 || typeNumber != 0) return ScriptText::findEntry(count, nameId, typeNumber);
  // text() comes before the direct use of text_ below, because it loads a pending file. For "abc"
  // the counts 1 to 3 are accepted, and 3 reads text_[2].
  if (count < 1 || static_cast<std::size_t>(count) > text().size()) return nullptr;
  const std::uint16_t code = text_[static_cast<std::size_t>(count) - 1];
  // Looking up an index for the first time makes an empty slot, which is filled at once. Later
  // searches return that same entry.
  RefPtr<Entry>& slot = charEntries_[count];
  if (!slot) {
    RefPtr<Thing> c(new Character(code));
    slot = RefPtr<Entry>(new CharEntry(c.get(), count));
    slot->attach(this, CharsHandler());
  } else if (auto* c = dynamic_cast<Character*>(slot->value())) {
    // The entry keeps its identity and its Character; just the code inside is brought in line with
    // the text.
    c->setCode(code);
  }
  return slot.get();
}

bool String::setCharAt(int index, std::uint16_t code) {
  // The length of a pending file is unknown until it is loaded, so this precedes the range check.
  // An index out of range therefore still makes the string its own, though no change is counted.
  own();
  if (index < 1 || static_cast<std::size_t>(index) > text_.size()) return false;
  text_[static_cast<std::size_t>(index) - 1] = static_cast<char16_t>(code);
  changesOnly(static_cast<std::size_t>(index), static_cast<std::size_t>(index));
  changed();
  return true;
}

// Nothing is opened here. A wrong path shows itself when the characters are first needed, not when
// the string is made.
String* String::fromTextFile(std::string path) {
  auto* s = new String(u"");
  s->source_ = std::move(path);
  s->kind_ = kFromFile;
  s->pending_ = true;
  return s;
}

String* String::empty() {
  auto* s = new String(u"");
  // This kind sets the string apart from one built with empty text, which is kOwns. describe() and
  // sameValue() treat the two differently while there are no characters.
  s->kind_ = kMadeEmpty;
  return s;
}

int String::fileReadsForTesting() { return g_fileReads; }

void String::fetchText() {
  // Cleared before the file is opened, so loaded() is true from here on, even when the file is
  // missing.
  pending_ = false;
  ++g_fileReads;
  XfIStream in(source_.c_str(), xfmode::kBinary);
  if (!in) Errors_ScriptErrorWithText("Missing text file:", source_.c_str(), nullptr);
  std::vector<char> bytes(kTextFileReadMax);
  // One read of at most kTextFileReadMax bytes. A shorter file is normal, so gcount() gives the
  // size to decode; a longer one is cut at the limit.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  // text_ is assigned directly, without changed(): loading reveals the characters and does not
  // count as a change or alert watchers.
  text_ = DecodeUtf8(bytes.data(), got, source_.c_str());
  cooked_.clear();
}

void String::changed() {
  cooked_.clear();
  ++changes_;
  // Held character entries give the character now at their index; those
  // past the end keep what they had.
  const std::size_t last = std::min(refreshLast_, text_.size());
  // The map is ordered by index, so the walk can begin at the first affected entry and stop after
  // the last. Its keys are int, hence the clamp to INT_MAX before the cast.
  for (auto it = charEntries_.lower_bound(static_cast<int>(std::min<std::size_t>(refreshFirst_, INT_MAX)));
       it != charEntries_.end() && static_cast<std::size_t>(it->first) <= last; ++it) {
    if (auto* c = it->second ? dynamic_cast<Character*>(it->second->value()) : nullptr)
      c->setCode(text_[static_cast<std::size_t>(it->first) - 1]);
  }
  // Back to the whole string, so that a later change which names no range refreshes every entry up
  // to the end.
  refreshFirst_ = 1;
  refreshLast_ = SIZE_MAX;
  ScriptText::changed();
  if (Entry* entry = owner()) {
    // The extra reference keeps the entry alive during the call, even if a watcher lets go of it.
    RefPtr<Entry> keep(entry);
    Entry_NotifyChanged(entry, this, this);
  }
}

// The array belongs to the string and lasts until the next change clears it. A full array has one
// record more than the text has characters, so a cleared one fails the size test even for empty
// text, where 0 meets 1.
const CookedChar* const* String::cooked() {
  const std::u16string& t = text();
  // also rebuilt when the characters changed behind the string's back
  if (cooked_.size() != t.size() + 1) {
    cooked_.assign(t.size() + 1, nullptr);
    MarkupReader reader(t.data(), t.size(), 0);
    reader.cook(0, t.size(), cooked_.data());
  }
  return cooked_.data();
}

// The text is fetched before source_ is cleared, because fetchText() opens the file by that path.
void String::own() {
  (void)text();
  kind_ = kOwns;
  source_.clear();
}

// The old characters are about to be replaced, so text() is not called first as in own().
void String::setText(std::u16string text) {
  kind_ = kOwns;
  source_.clear();
  ScriptText::setText(std::move(text));
}

void String::append(const std::u16string& other) {
  own();
  // The index of the first added character. With five characters and two added it is 6, and
  // changed() cuts the open end to 7, so entries 1 to 5 are left alone.
  const std::size_t from = text_.size() + 1;
  text_ += other;
  changesOnly(from, SIZE_MAX);
  changed();
}

void String::prepend(const std::u16string& other) {
  own();
  text_.insert(0, other);
  // Every old character has moved to another index, so the refresh range stays the whole string.
  changed();
}

void String::removeRange(std::int64_t start, std::int64_t count) {
  // Done before the checks, so even a call that removes nothing makes the string its own.
  own();
  if (start < 0) start = 0;
  const auto length = static_cast<std::int64_t>(text_.size());
  if (count <= 0 || start > length) return;
  // With length 5, start 3 and count 10, the count becomes 2. A start equal to the length passes
  // with a count of 0 and is still counted as a change.
  if (count > length - start) count = length - start;
  text_.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
  // start counts from 0 but entries count from 1, so the first character that moved up has index
  // start + 1.
  changesOnly(static_cast<std::size_t>(start) + 1, SIZE_MAX);
  changed();
}

namespace {

// The text a value adds to a string: a string's, or a character's code.
bool AddedText(Thing* value, std::u16string* text) {
  // The text is copied out before the caller edits anything, so a string can be added to itself.
  if (auto* s = dynamic_cast<ScriptText*>(value)) {
    *text = s->text();
    return true;
  }
  if (auto* c = dynamic_cast<Character*>(value)) {
    *text = std::u16string(1, static_cast<char16_t>(c->code()));
    return true;
  }
  Engine_setCurrentMessage(
      "Tried to append or prepend something other than a string or a character to a string.");
  return false;
}

}  // namespace

void String::appendEntry(Entry* entry) {
  std::u16string add;
  if (entry && AddedText(entry->value(), &add)) append(add);
}

void String::prependEntry(Entry* entry) {
  std::u16string add;
  if (entry && AddedText(entry->value(), &add)) prepend(add);
}

// A null value fails both casts in AddedText() and sets the message, while a null entry in
// appendEntry() is passed over silently.
void String::appendEntriesOf(Thing* other) {
  std::u16string add;
  if (AddedText(other, &add)) append(add);
}

bool String::ownsProperty(std::int16_t nameId) const {
  return nameId == kStringLengthNameId || nameId == kStringSourceFileNameId;
}

Entry* String::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (ownsProperty(nameId)) return getBuiltinProperty(nameId);
  return ScriptText::getMember(nameId, typeNumber);
}

Entry* String::getBuiltinProperty(std::int16_t nameId) {
  // Asking for the length loads a pending file; asking for the source file does not. After an edit
  // the source file reads as a null value, since the kind is no longer kFromFile.
  if (nameId == kStringLengthNameId) {
    RefPtr<Thing> n(NumberValue_NewInteger(static_cast<std::int32_t>(length())));
    return Values_FreshProperty(this, nameId, n.get(), &Builtins_ConstantRoutine);
  }
  if (nameId == kStringSourceFileNameId) {
    RefPtr<Thing> v;
    if (kind_ == kFromFile)
      v = RefPtr<Thing>(ScriptText_new(source_));
    else
      v = RefPtr<Thing>(new NullValue());
    return Values_FreshProperty(this, nameId, v.get(), &Builtins_ConstantRoutine);
  }
  return ScriptText::getBuiltinProperty(nameId);
}

void String::describe(std::ostream& out, int indent) {
  const std::u16string& t = text();
  if (kind_ == kMadeEmpty && t.empty()) {
    out << "[uninitialized string: NULL]\n";
  } else {
    const auto* wide = reinterpret_cast<const std::uint16_t*>(t.c_str());
    const std::size_t n = Utf8ByteLength(wide, kTextFileReadMax);
    std::string utf8(n + 1, '\0');
    WideToUtf8(utf8.data(), wide, utf8.size());
    utf8.resize(n);
    std::string shown;
    shown.reserve(n);
    // A carriage return is dropped when a line feed follows it; a lone one, or one at the very
    // end, stays.
    for (std::size_t i = 0; i < n; ++i)
      if (!(utf8[i] == '\r' && i + 1 < n && utf8[i + 1] == '\n')) shown.push_back(utf8[i]);
    out << shown;
  }
  // the characters stand as they are; only entries add a body
  if (firstEntry()) describeBody(out, indent);
}

Thing* String::copy() { return new String(*this); }

bool String::sameValue(Thing* other) {
  auto* s = dynamic_cast<ScriptText*>(other);
  if (!s) return false;
  auto* o = dynamic_cast<String*>(other);
  // True unless this string was made empty and still is. Two such strings are equal, but one
  // differs from a string whose empty text was set. The characters are compared exactly, not by
  // collation as in Compare().
  const bool mine = !(kind_ == kMadeEmpty && text().empty());
  const bool theirs = !(o && o->kind_ == kMadeEmpty && o->text().empty());
  if (mine != theirs) return false;
  return text() == s->text();
}

DataBlock* String_toData(String* string) {
  if (!string) return nullptr;
  // The path stands for the characters here, so the file is not loaded.
  if (string->kind() == String::kFromFile) return DataBlock_NewFromPath(string->sourceFile());
  const std::u16string& text = string->text();
  auto* block = new DataBlock(static_cast<std::int32_t>(text.size() * 2 + 1));
  std::uint8_t* d = block->data();
  // One marker byte, then two bytes for each character, low byte first on any machine. "Hi"
  // becomes 255, 72, 0, 105, 0.
  d[0] = 255;
  for (std::size_t i = 0; i < text.size(); ++i) {
    d[1 + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
    d[2 + 2 * i] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return block;
}

RefObject* String_fromData(DataBlock* block) {
  if (!block || block->size() < 1) return nullptr;
  const std::span<const std::uint8_t> b = block->bytes();
  if (b[0] == 255) {
    // The division leaves out an odd last byte: a block of four bytes gives one character.
    std::u16string text((b.size() - 1) / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(b[1 + 2 * i] | b[2 + 2 * i] << 8);
    return new String(std::move(text));
  }
  if (b[0] == 254)
    return new String(DecodeUtf8(reinterpret_cast<const char*>(b.data() + 1), b.size() - 1, "a data block"));
  // below 254: the block keeps the path of a text file, read when needed
  return String::fromTextFile(DataBlock_ReadPath(block));
}

namespace {

String* StringOf(Entry* e) { return e ? dynamic_cast<String*>(e->value()) : nullptr; }

// The string operand k from the top, or null after setting the message.
ScriptText* TextOperand(int k) {
  Entry* e = ValueStack_At(k);
  auto* s = e ? dynamic_cast<ScriptText*>(e->value()) : nullptr;
  if (!s) Engine_setCurrentMessage("must be a String");
  return s;
}

std::uint8_t String_literal(ExecutionContext* context) {
  const std::string utf8 = context->reader().readString();
  RefPtr<Thing> s(new String(DecodeUtf8(utf8.data(), utf8.size(), "a string literal")));
  return ValueStack_PushObject(s.get());
}

std::uint8_t String_fromTextFile(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> s(String::fromTextFile(path.c_str()));
  return ValueStack_PushObject(s.get());
}

// A null path becomes an empty one, because std::string cannot be built from null.
Thing* String_loadTextFile(const char* path) { return String::fromTextFile(path ? path : ""); }

std::uint8_t String_copy(ExecutionContext* context) {
  ScriptText* s = TextOperand(0);
  if (!s) return 0;
  RefPtr<Thing> copy(s->copy());
  return ValueStack_ReplaceTopNamed(context, copy.get());
}

std::uint8_t String_own(ExecutionContext* context) {
  if (!TextOperand(0)) return 0;
  // Other script texts pass the operand check but have no file to forget, so they stay as they
  // are.
  if (String* s = StringOf(ValueStack_At(0))) s->own();
  return context->returnTop();
}

std::uint8_t Compare(int want) {
  // a is the lower operand, so "less" means that the one pushed first collates before the top one.
  // If a is no string, b is not examined.
  ScriptText* a = TextOperand(1);
  ScriptText* b = a ? TextOperand(0) : nullptr;
  if (!b) return 0;
  const int d = Text_collateCompare(reinterpret_cast<const std::uint16_t*>(a->text().c_str()),
                                    reinterpret_cast<const std::uint16_t*>(b->text().c_str()));
  bool truth = false;
  switch (want) {
    case -1:
      truth = d < 0;
      break;
    case 1:
      truth = d > 0;
      break;
    case 0:
      truth = d == 0;
      break;
    default:
      truth = d != 0;
      break;
  }
  RefPtr<Thing> c(new ConditionValue(truth));
  return ValueStack_DropAndReplaceTop(c.get());
}

std::uint8_t String_isLess(ExecutionContext*) { return Compare(-1); }
std::uint8_t String_isGreater(ExecutionContext*) { return Compare(1); }
std::uint8_t String_isEqual(ExecutionContext*) { return Compare(0); }
std::uint8_t String_isNotEqual(ExecutionContext*) { return Compare(2); }

// Appends a's text to b, then ends as an assignment of a.
std::uint8_t String_appendTo(ExecutionContext* context) {
  ScriptText* a = TextOperand(1);
  ScriptText* b = a ? TextOperand(0) : nullptr;
  if (!b) return 0;
  // A copy, because both operands may be the same string, whose text would change while being
  // added.
  const std::u16string add = a->text();
  if (auto* s = dynamic_cast<String*>(b))
    s->append(add);
  else
    b->setText(b->text() + add);
  return context->returnAssigned();
}

std::uint8_t String_appendValue(ExecutionContext* context) {
  ScriptText* target = TextOperand(0);
  if (!target) return 0;
  Entry* e = ValueStack_At(1);
  Thing* value = e ? e->value() : nullptr;
  // A string appended to itself here adds nothing, unlike in String_appendTo, where the text is
  // doubled.
  if (value != target) {
    std::u16string add;
    std::string resolved;
    // A value that resolves to text adds that text; any other adds what describe() writes for it.
    if (value && Psfunc_resolveValue(value, &resolved)) {
      add = ScriptText_widen(resolved);
    } else if (value) {
      std::ostringstream out;
      value->describe(out, 0);
      std::string text = out.str();
      // A number's description ends in the blank of its empty body: only
      // that is left out, never a digit.
      if (dynamic_cast<NumberValue*>(value)) {
        for (int k = 0; k < 2 && !text.empty() && text.back() == ' '; ++k) text.pop_back();
      }
      add = DecodeUtf8(text.data(), text.size(), nullptr);
    }
    if (auto* s = dynamic_cast<String*>(target))
      s->append(add);
    else
      target->setText(target->text() + add);
  }
  return context->returnNothingPop2();
}

ScriptText* MakeString(std::u16string text) { return new String(std::move(text)); }

}  // namespace

void String_registerNatives() {
  // Gives the base class a way to make texts that are String objects without knowing this class.
  ScriptText_setFactory(&MakeString);
  Natives_add("String_appendValue", &String_appendValue);
  Natives_add("String_literal", &String_literal);
  Natives_add("String_fromTextFile", &String_fromTextFile);
  FileLoaders_add("TXT", &String_loadTextFile);
  Natives_add("String_copy", &String_copy);
  Natives_add("String_own", &String_own);
  Natives_add("String_isLess", &String_isLess);
  Natives_add("String_isGreater", &String_isGreater);
  Natives_add("String_isEqual", &String_isEqual);
  Natives_add("String_isNotEqual", &String_isNotEqual);
  Natives_add("String_appendTo", &String_appendTo);
  DataReaders_add("String", &String_fromData);
}
