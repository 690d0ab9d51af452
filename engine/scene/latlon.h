// The script's place on the globe: a latitude and a longitude as 16-bit
// angles, with a 4-byte stored form, its validity as a state value and
// both angles as properties.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/runtime/objects.h"
#include "engine/scene/globegeo.h"

class DataBlock;

class LatLon : public ThingValue {
 public:
  static constexpr std::int16_t kValidStateId = -216;
  static constexpr std::int16_t kLatitudeId = -103;
  static constexpr std::int16_t kLongitudeId = -110;

  explicit LatLon(GlobePlace place);
  LatLon(const LatLon& other) = default;

  GlobePlace place() const { return place_; }
  void setPlace(GlobePlace place) { place_ = place; }

  bool sameValue(Thing* other) override;
  // The valid state answers whether the latitude is between -90 and 90
  // degrees; it cannot be set.
  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // "<type> of <latitude>, <longitude>" and the entries.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  GlobePlace place_;
};

const TypeRecord* Types_latLon();
// A place from its 4 stored bytes (latitude, longitude); null when fewer.
RefObject* LatLon_fromData(DataBlock* block);
// The 4 stored bytes of a place; false for other values.
bool LatLon_byteForm(Thing* value, std::vector<std::uint8_t>* out);

void LatLon_registerNatives();
