// The script's text value: 16-bit characters, possibly backed by a UTF-8
// text file that is read only when the characters are first needed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/mempool.h"
#include "engine/runtime/scripttext.h"

class DataBlock;
struct CookedChar;

// Names of built-in properties.
constexpr std::int16_t kStringLengthNameId = -174;
constexpr std::int16_t kStringSourceFileNameId = -130;

// At most this many bytes of a text file are read.
constexpr std::size_t kTextFileReadMax = 1000000;

class String : public ScriptText {
 public:
  enum Kind : std::int32_t { kFromFile = 0, kMadeEmpty = 1, kOwns = 2 };

  explicit String(std::u16string text);
  String(const String& other);
  // Character entries that outlive the string are left unattached.
  ~String() override;

  static String* fromTextFile(std::string path);
  static String* empty();

  Kind kind() const { return kind_; }
  // The path of the backing text file, or null.
  const char* sourceFile() const { return kind_ == kFromFile ? source_.c_str() : nullptr; }
  bool loaded() const { return !pending_; }
  std::size_t length() const { return text().size(); }

  // Loads a pending file and keeps the characters as its own.
  void own();
  // Every change of the characters makes the string its own: a string read
  // from a text file forgets the file (and is stored as its characters).
  void setText(std::u16string text) override;
  virtual void append(const std::u16string& other);
  virtual void prepend(const std::u16string& other);
  // Removes `count` characters from `start` (a negative start counts from
  // 0, a count past the end is cut there).
  virtual void removeRange(std::int64_t start, std::int64_t count);

  // Append and prepend take a string or a character; anything else sets
  // the script error and changes nothing.
  void appendEntry(Entry* entry) override;
  void prependEntry(Entry* entry) override;
  void appendEntriesOf(Thing* other) override;

  // Character n (from 1, name and type 0) as an entry holding a Character:
  // the same entry each time; none for 0 or past the end. Other searches
  // are the thing's.
  Entry* findEntry(int count, std::int16_t nameId, std::int16_t typeNumber) override;
  // Writes a character at index (from 1); false past the end.
  bool setCharAt(int index, std::uint16_t code);

  // The built-in properties are made afresh on every reading, so that they
  // follow the characters.
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // The characters as UTF-8, without the carriage returns before line feeds.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

  // The cooked form: the record of each position after markup, then the
  // visible end of the text (length + 1 records). Built when first asked
  // for after a change.
  const CookedChar* const* cooked();

  // Raised by every change of the characters (those who show the string
  // compare it with what they last showed).
  std::uint32_t changes() const { return changes_; }

  // How many times a text file was read (tests).
  static int fileReadsForTesting();

 protected:
  void fetchText() override;
  // Drops the cooked form, counts the change, gives the character entries
  // the characters now at their indexes and tells the watchers of the
  // entry that holds the string.
  void changed() override;
  // The next change touches only the characters from index `first` to
  // `last` (from 1): only their entries are given their new characters.
  void changesOnly(std::size_t first, std::size_t last) {
    refreshFirst_ = first;
    refreshLast_ = last;
  }
  // True for the ids this class answers itself.
  virtual bool ownsProperty(std::int16_t nameId) const;

 private:
  std::string source_;
  Kind kind_ = kOwns;
  // In pool blocks, so that the collector sees the entries through the
  // string.
  using CharEntries =
      std::map<int, RefPtr<Entry>, std::less<int>, PoolAllocator<std::pair<const int, RefPtr<Entry>>>>;
  CharEntries charEntries_;
  std::vector<const CookedChar*> cooked_;
  std::uint32_t changes_ = 0;
  // The character entries the next change refreshes (every one by default).
  std::size_t refreshFirst_ = 1;
  std::size_t refreshLast_ = SIZE_MAX;
};

// Registered by Scene_registerNatives: the string commands, the "TXT"
// loader and the data reader of the "String" class.
void String_registerNatives();
// The stored form of a string: 255 and its characters as 16-bit values. A
// file-backed string is stored as its path, which the data-file path
// forms write, so here it answers null like any value with no form.
DataBlock* String_toData(String* string);
// A string from its data block: a path block (first byte below 254), 255
// and 16-bit characters, or 254 and UTF-8 text. Null for bad data.
RefObject* String_fromData(DataBlock* block);
