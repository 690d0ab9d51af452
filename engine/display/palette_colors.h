// The colour lists of a script palette: its full or its reduced colours as a
// list of colour values. Storing into an element gives the palette its own
// editable colours and changes them.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

class PaletteValue;
class DataBlock;

class PaletteColorList : public ThingValue {
 public:
  // With `hold`, the list keeps the palette alive; the palette's own
  // property does not (it would keep itself alive): it finds the palette
  // through the entry that holds it.
  PaletteColorList(PaletteValue* palette, bool reduced, bool hold = true);
  PaletteColorList(const PaletteColorList& other);
  ~PaletteColorList() override;

  // The full ids of the two lists.
  static constexpr std::int16_t kReducedId = -158;
  static constexpr std::int16_t kFullId = -77;

  PaletteValue* palette() const;
  bool reduced() const { return reduced_ != 0; }
  // The palette's full or reduced colour count.
  std::int32_t count() const;
  // Element i (1..count): a colour value made once and kept; else null.
  Entry* elementAt(std::int32_t i);
  // The position of an element entry of this list, else 0.
  std::int32_t indexOf(const Entry* entry) const;
  // Converts the value by the colour rule into colour i - 1 of the palette
  // (made editable first); false with the message set when it is no colour.
  bool store(std::int32_t i, Thing* value);

  Entry* firstEntry() override { return elementAt(1); }
  void appendEntry(Entry* entry) override;
  void prependEntry(Entry* entry) override;
  void appendEntriesOf(Thing* other) override;
  Entry* findEntry(int count, std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* findNamedEntry(std::int16_t nameId) override;
  int countEntries(std::int16_t nameId, std::int16_t typeNumber) override;
  void removeAllEntries() override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

 private:
  void releaseEntries();

  RefPtr<PaletteValue> palette_;  // null for the palette's own property
  std::int32_t reduced_;
  // The element entries made so far, by position: a scanned block of the
  // memory pool, so that the collector sees them.
  Entry** entries_ = nullptr;
};

const TypeRecord* Types_paletteColorList();
// Its data reader: a stored colour list comes back as an empty list.
RefObject* PaletteColorList_ReadData(DataBlock* block);
