// The globe seen by scripts: `GlobeData` (a directory of region files and
// a label file, with the renderer that draws them) and `Globe`, the 2D
// object that shows the Earth from above a centre place at a scale in
// miles, with markers, a cursor cross and place labels, and that turns,
// scrolls and answers which place lies under a point of the screen.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/display/xyobject.h"
#include "engine/scene/drawcanvas.h"
#include "engine/scene/globegeo.h"

class Font;
class Frap;

class GlobeData : public ThingValue {
 public:
  static constexpr std::int16_t kDirectoryId = -130;

  // The directory as the script named it.
  explicit GlobeData(std::string directory);
  GlobeData(const GlobeData& other) = default;

  const std::string& directory() const { return directory_; }
  GlobeRenderer& renderer() { return *renderer_; }
  Frap* palette() const;
  // The labels of the label file, read at the first use (none when it
  // cannot be opened).
  const std::vector<GlobeLabel>& labels();
  // True the first time only: a failed set-up is logged once per directory.
  bool firstFailure() { return !std::exchange(*failureLogged_, true); }

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // "<type> of <directory>{", a line end, the entries, "} ".
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

 private:
  std::string directory_;
  std::shared_ptr<GlobeRenderer> renderer_;
  std::shared_ptr<std::optional<std::vector<GlobeLabel>>> labels_;
  std::shared_ptr<bool> failureLogged_;
};

// The canvas a globe draws into: colour 255 is white here, not a hole.
class GlobeCanvas : public DrawCanvas {
 public:
  GlobeCanvas(PictPoint size, Frap* frap) : DrawCanvas(size, frap) {}
  bool isTransparent() override { return false; }
};

class Globe : public XyObject {
 public:
  static constexpr std::int16_t kLatitudeId = -103;
  static constexpr std::int16_t kLongitudeId = -110;
  static constexpr std::int16_t kCursorLatitudeId = -184;
  static constexpr std::int16_t kCursorLongitudeId = -185;
  static constexpr std::int16_t kCentreId = -27;
  static constexpr std::int16_t kCursorId = -183;
  static constexpr std::int16_t kScaleId = -164;
  static constexpr std::int16_t kMarkerScaleId = -116;
  static constexpr std::int16_t kMarkersId = -115;
  static constexpr std::int16_t kFont1Id = -177;
  static constexpr std::int16_t kFont2Id = -118;
  static constexpr std::int16_t kFont3Id = -101;

  static constexpr std::uint8_t kMarkerColour = 249;
  static constexpr std::uint8_t kCursorColour = 255;
  static constexpr std::int32_t kLabelThresholds[8] = {500, 900, 2000, 4000, 8000, 10000, 15000, 20000};

  Globe(GlobeData* data, const XyRect& rect);
  Globe(const Globe& other) = default;

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  DisplayObject* clone() override;
  Thing* copy() override;
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;
  void paint(Pict& canvas, Frob& frob, RectList& dirty) override;

  // Draws the whole globe into a canvas of its pixel size: the regions,
  // then markers, labels and the cursor.
  void drawInto(DrawCanvas& canvas);

  GlobePlace centre() const { return centre_; }
  void setCentre(GlobePlace p);
  GlobePlace cursor() const { return cursor_; }
  void setCursor(GlobePlace p);
  std::int32_t scaleMiles() const { return scale_; }
  void setScaleMiles(std::int32_t miles);
  std::int32_t markerScaleMiles() const { return markerScale_; }
  void setMarkerScaleMiles(std::int32_t miles);
  // The markers (null when none); the places of the markers as a list.
  Thing* markers() const { return markers_.get(); }
  void setMarkers(Thing* array);
  std::vector<GlobePlace> markerPlaces() const;
  Font* font(int k) const { return fonts_[k].get(); }
  void setFont(int k, Font* f);
  bool labelsShown() const { return labelsShown_ != 0; }
  void setLabelsShown(bool on);
  GlobeData* data() const { return data_.get(); }

  // The label level of the scale: the largest threshold index whose
  // threshold x height / 400 lies below the scale, or -1.
  int labelLevel() const;

  // The globe's size in pixels of the current display.
  Point pixelSize() const;
  // The view of the globe's surface at its centre and scale (the region
  // level is not loaded); empty without pixels.
  GlobeView view() const;
  // The surface pixel of a screen point (24.8, y upwards) and back.
  Point surfacePixelOf(Point screen);
  Point screenPointOf(Point pixel);

  // Turns the view (direction and angle as 16-bit angles).
  void turn(Angle direction, Angle by);
  // Scrolls by n percent: 0 north, 1 south, 2 east, 3 west.
  void scroll(int way, std::int32_t percent);

 private:
  // Draws into the canvas (a window of a surface of that size).
  void drawSurface(DrawCanvas& canvas, Point surface);

  GlobePlace centre_{};
  std::int32_t scale_ = 10000;
  GlobePlace cursor_ = kGlobeNoPlace;
  RefPtr<GlobeData> data_;
  RefPtr<Thing> markers_;
  std::int32_t markerScale_ = 10000;
  RefPtr<Font> fonts_[3];
  // The size the surface is drawn at through a frob on a wall or floor.
  Point projectedSize_;
  std::int32_t labelsShown_ = 1;
};

const TypeRecord* Types_globeData();
const TypeRecord* Types_globe();

// The globe commands, "GLB" loader and types (called when the globe group
// registers).
void Globe_registerNatives();
