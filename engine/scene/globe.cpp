/*
 * Gives scripts a globe they can place on the screen, turn, scroll and query, together with the
 * folder of map data it draws from. A GlobeData value owns the renderer and the labels, while a
 * Globe holds a reference to one plus its own centre, cursor, scale, markers and three fonts.
 * Script commands and property setters change the Globe, whose setters mark it changed; makeFrob
 * then prepares the view and paint draws through drawSurface. The renderer belongs to the data, so
 * drawSurface sets centre and scale on it before each drawing, whereas point queries build a
 * GlobeView of their own. Globe_registerNatives makes the commands known by name.
 */
#include "engine/scene/globe.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "engine/display/frap.h"
#include "engine/display/pict.h"
#include "engine/display/rectlist.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/hostfs.h"
#include "engine/foundation/logs.h"
#include "engine/foundation/widetext.h"
#include "engine/foundation/xfstat.h"
#include "engine/runtime/angles.h"
#include "engine/runtime/arrays.h"
#include "engine/runtime/codereader.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/nullvalue.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/quantities.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/scene/font.h"
#include "engine/scene/latlon.h"
#include "engine/scene/projection.h"
#include "engine/scene/shapes.h"
#include "platform/regular_file.h"

namespace {

// Distance quantities hold millimetres and the globe's scales whole miles; MilesValue and
// WholeMiles convert between them with this factor.
constexpr double kMillimetresPerMile = 1609344.0;
constexpr std::int64_t kLabelTextLimit = 32000;
constexpr const char* kNoMarkersText = "Can't find closest marker: no markers set!";
constexpr const char* kMarkersText = "Must be a homogeneous array of LatLons!";

// Keeps the low 16 bits, so an angle wraps round the circle. A half turn is 32768, hence 32767 + 1
// becomes -32768, that is, just under 180 degrees goes on to -180.
std::int16_t Angle16(std::int64_t v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

double RadiansOf(std::int16_t a) { return Angle_ToRadians(static_cast<Angle>(a)); }

// Scales by 180/32768, so 16384 prints as "90 degs" and -8192 as "-45 degs".
void DescribeAngle(std::ostream& out, std::int16_t a) {
  char text[64];
  std::snprintf(text, sizeof text, "%g degs", a * 180.0 / 32768.0);
  out << text;
}

std::int32_t WholeMiles(const Quantity& q) { return Numbers_saturate(q.real() / kMillimetresPerMile); }

Thing* MilesValue(std::int32_t miles) {
  return UnitQuantity_NewReal(QuantityKind::kDistance, miles * kMillimetresPerMile);
}

// The host folder of a directory the script named: resolved as the file
// layer resolves names (relative ones from the home folder), else through
// the drive map, else as it stands.
std::filesystem::path HostDirectory(const std::string& directory) {
  XfStat st;
  // A directory inside a bale is passed over here, as is one without a host name; both go on to
  // the drive map and, failing that, to the name as given.
  if (st.resolve(directory.c_str()) == 0 && st.isDirectory() && !st.isInBale()) {
    const std::string host = Xf_hostName(st.path());
    if (!host.empty()) return host;
  }
  if (auto host = Engine_hostPath(directory)) return *host;
  return directory;
}

// The cast to Thing is unchecked, so the owner must be a Thing or null. Null, or a Thing of
// another type, gives null, which the setters test for.
Globe* GlobeOf(RefObject* owner) { return dynamic_cast<Globe*>(static_cast<Thing*>(owner)); }

// On failure the message is set and `out` keeps its old value, so callers must stop on false.
bool AngleFrom(RefObject* value, std::int16_t* out) {
  auto* q = dynamic_cast<AngleValue*>(static_cast<Thing*>(value));
  if (!q) {
    Engine_setCurrentMessage("must be an angle");
    return false;
  }
  *out = static_cast<std::int16_t>(Angle_FromRadians(q->real()));
  return true;
}

// Copies both places, changes one coordinate and sets both back. The place left alone equals its
// old value, so its setter returns early and marks nothing.
void SetAngleProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  Globe* g = GlobeOf(owner);
  std::int16_t a = 0;
  if (!g || !AngleFrom(value, &a)) return;
  GlobePlace centre = g->centre();
  GlobePlace cursor = g->cursor();
  switch (nameId) {
    case Globe::kLatitudeId:
      centre.lat = a;
      break;
    case Globe::kLongitudeId:
      centre.lon = a;
      break;
    case Globe::kCursorLatitudeId:
      cursor.lat = a;
      break;
    // Cursor longitude: getBuiltinProperty hands out this setter for four names, and the other
    // three have cases above.
    default:
      cursor.lon = a;
      break;
  }
  g->setCentre(centre);
  g->setCursor(cursor);
}

void SetPlaceProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  Globe* g = GlobeOf(owner);
  auto* place = dynamic_cast<LatLon*>(static_cast<Thing*>(value));
  if (!place) {
    Thing::checkType(static_cast<Thing*>(value), Types_latLon());
    return;
  }
  if (!g) return;
  if (nameId == Globe::kCentreId)
    g->setCentre(place->place());
  else
    g->setCursor(place->place());
}

// Takes a distance in any unit, since the quantity already holds millimetres: 3218688 becomes 2
// miles. Another kind of quantity is refused by the type check.
void SetMilesProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  Globe* g = GlobeOf(owner);
  auto* q = dynamic_cast<UnitQuantity*>(static_cast<Thing*>(value));
  if (!q || q->kind() != QuantityKind::kDistance) {
    Thing::checkType(static_cast<Thing*>(value), Types_distance());
    return;
  }
  if (!g) return;
  if (nameId == Globe::kScaleId)
    g->setScaleMiles(WholeMiles(*q));
  else
    g->setMarkerScaleMiles(WholeMiles(*q));
}

// Elements count from 1. An empty array passes, so it can be set as a marker list that shows
// nothing.
bool AllPlaces(ArrayObject* array) {
  const std::int32_t n = array->elementCount();
  for (std::int32_t i = 1; i <= n; ++i) {
    RefPtr<Thing> v(array->valueAt(i));
    if (!dynamic_cast<LatLon*>(v.get())) return false;
  }
  return true;
}

// The globe keeps a reference to the script's own array and not a copy, so the element check here
// holds just for the moment of setting; markerPlaces checks each element again.
void SetMarkersProperty(RefObject* owner, std::int16_t, RefObject* value) {
  Globe* g = GlobeOf(owner);
  auto* array = dynamic_cast<ArrayObject*>(static_cast<Thing*>(value));
  if (!array || !AllPlaces(array)) {
    Engine_setCurrentMessage(kMarkersText);
    return;
  }
  if (g) g->setMarkers(array);
}

// Tests the type alone. A font whose file could not be loaded is accepted too, and drawSurface
// then leaves out the labels that would use it.
void SetFontProperty(RefObject* owner, std::int16_t nameId, RefObject* value) {
  Globe* g = GlobeOf(owner);
  auto* font = dynamic_cast<Font*>(static_cast<Thing*>(value));
  if (!font) {
    Thing::checkType(static_cast<Thing*>(value), Types_font());
    return;
  }
  if (g) g->setFont(nameId == Globe::kFont1Id ? 0 : nameId == Globe::kFont2Id ? 1 : 2, font);
}

// Setter of the read-only directory property: it leaves the message and changes nothing.
void NoSetter(RefObject*, std::int16_t, RefObject*) { Engine_setCurrentMessage("Can't set this property"); }

}  // namespace

// ---- globe data ----------------------------------------------------------------------

GlobeData::GlobeData(std::string directory)
    : ThingValue(Types_globeData()),
      directory_(std::move(directory)),
      renderer_(std::make_shared<GlobeRenderer>(HostDirectory(directory_))),
      labels_(std::make_shared<std::optional<std::vector<GlobeLabel>>>()),
      failureLogged_(std::make_shared<bool>(false)) {}

Frap* GlobeData::palette() const { return Frap_Screen(); }

// Reads and parses the label file at the first call and keeps the result for later ones. A file
// that cannot be read is parsed as an empty block and that result is kept as well, so the file is
// not tried again. The reference points into the shared cache.
const std::vector<GlobeLabel>& GlobeData::labels() {
  if (!labels_->has_value()) {
    std::vector<std::uint8_t> block;
    // The label block is bounded: a longer file is read up to the bound. A
    // regular file only, so that a pipe in its place never holds the engine.
    if (const auto text =
            plat::ReadRegularFile(HostDirectory(directory_) / "world.lbl", kGlobeLabelFileLimit))
      block.assign(text->begin(), text->end());
    *labels_ = GlobeLabels_parse(block);
  }
  return **labels_;
}

Entry* GlobeData::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kDirectoryId) return getBuiltinProperty(nameId);
  return ThingValue::getMember(nameId, typeNumber);
}

// The directory is handed out as a new text value, so changing that value does not reach
// directory_, on which the renderer was built.
Entry* GlobeData::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kDirectoryId) return ThingValue::getBuiltinProperty(nameId);
  RefPtr<Thing> v(ScriptText_new(directory_));
  return Values_FreshProperty(this, nameId, v.get(), &NoSetter);
}

void GlobeData::describe(std::ostream& out, int indent) {
  out << className() << " of " << directory_ << "{\n";
  describeEntries(out, indent + 4);
  Describe_Indent(out, indent);
  out << "} ";
}

// The renderer, the label cache and the failure flag sit behind shared pointers, so a copy uses
// the same ones: labels are parsed once and a failure is logged once among the copies.
Thing* GlobeData::copy() { return new GlobeData(*this); }

// Compares the directory as the script wrote it, so two spellings of one folder count as
// different.
bool GlobeData::sameValue(Thing* other) {
  auto* o = dynamic_cast<GlobeData*>(other);
  return o && o->directory_ == directory_;
}

// ---- the globe -------------------------------------------------------------------------

Globe::Globe(GlobeData* data, const XyRect& rect) : XyObject(Types_globe(), rect), data_(data) {
  // Each slot gets a default font of its own, so a slot is never null from the start. When the
  // default file is missing the font is there but invalid, which drawSurface tests.
  for (RefPtr<Font>& f : fonts_) f = new Font();
}

DisplayObject* Globe::clone() { return new Globe(*this); }
Thing* Globe::copy() { return clone(); }

// An unchanged place returns early and so causes no redraw; SetAngleProperty relies on this when
// it sets both places back.
void Globe::setCentre(GlobePlace p) {
  if (p == centre_) return;
  centre_ = p;
  markChanged();
}

void Globe::setCursor(GlobePlace p) {
  if (p == cursor_) return;
  cursor_ = p;
  markChanged();
}

void Globe::setScaleMiles(std::int32_t miles) {
  scale_ = miles;
  markChanged();
}

void Globe::setMarkerScaleMiles(std::int32_t miles) {
  markerScale_ = miles;
  markChanged();
}

// Null removes the markers; the command that clears them calls it that way.
void Globe::setMarkers(Thing* array) {
  markers_ = array;
  markChanged();
}

// Gives one place for each element, in order. An element that is no longer a LatLon becomes
// kGlobeNoPlace instead of being dropped, because ClosestMarker turns positions in this list into
// script indexes and a gap would shift them.
std::vector<GlobePlace> Globe::markerPlaces() const {
  std::vector<GlobePlace> out;
  auto* array = dynamic_cast<ArrayObject*>(markers_.get());
  if (!array) return out;
  const std::int32_t n = array->elementCount();
  for (std::int32_t i = 1; i <= n; ++i) {
    RefPtr<Thing> v(array->valueAt(i));
    auto* l = dynamic_cast<LatLon*>(v.get());
    out.push_back(l ? l->place() : kGlobeNoPlace);
  }
  return out;
}

// `k` indexes the array unchecked and must be 0 to 2; SetFontProperty maps the three property
// names to these.
void Globe::setFont(int k, Font* f) {
  fonts_[k] = f;
  markChanged();
}

void Globe::setLabelsShown(bool on) {
  labelsShown_ = on ? 1 : 0;
  markChanged();
}

// The globe's own names are answered before the base class sees them; both this list and the
// switch in getBuiltinProperty need a case for a new property.
Entry* Globe::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  switch (nameId) {
    case kLatitudeId:
    case kLongitudeId:
    case kCursorLatitudeId:
    case kCursorLongitudeId:
    case kCentreId:
    case kCursorId:
    case kScaleId:
    case kMarkerScaleId:
    case kMarkersId:
    case kFont1Id:
    case kFont2Id:
    case kFont3Id:
      return getBuiltinProperty(nameId);
    default:
      return XyObject::getMember(nameId, typeNumber);
  }
}

// Pairs each property's current value with the setter that takes a new one. Angles, places and
// scales are built afresh from the fields, so a script changes the globe through the setter and
// not through the value it read.
Entry* Globe::getBuiltinProperty(std::int16_t nameId) {
  RefPtr<Thing> v;
  BuiltinRoutine routine = nullptr;
  switch (nameId) {
    case kLatitudeId:
      v = AngleValue_New(RadiansOf(centre_.lat));
      routine = &SetAngleProperty;
      break;
    case kLongitudeId:
      v = AngleValue_New(RadiansOf(centre_.lon));
      routine = &SetAngleProperty;
      break;
    case kCursorLatitudeId:
      v = AngleValue_New(RadiansOf(cursor_.lat));
      routine = &SetAngleProperty;
      break;
    case kCursorLongitudeId:
      v = AngleValue_New(RadiansOf(cursor_.lon));
      routine = &SetAngleProperty;
      break;
    case kCentreId:
      v = new LatLon(centre_);
      routine = &SetPlaceProperty;
      break;
    case kCursorId:
      v = new LatLon(cursor_);
      routine = &SetPlaceProperty;
      break;
    case kScaleId:
      v = MilesValue(scale_);
      routine = &SetMilesProperty;
      break;
    case kMarkerScaleId:
      v = MilesValue(markerScale_);
      routine = &SetMilesProperty;
      break;
    case kMarkersId:
      // the markers and fonts stay where the script holds them
      if (markers_) return Values_ShownProperty(this, nameId, markers_.get(), &SetMarkersProperty);
      // Without markers the script reads a null value, but the property still carries its setter,
      // so an array can be assigned.
      v = new NullValue();
      routine = &SetMarkersProperty;
      break;
    case kFont1Id:
    case kFont2Id:
    case kFont3Id:
      return Values_ShownProperty(this, nameId,
                                  fonts_[nameId == kFont1Id   ? 0
                                         : nameId == kFont2Id ? 1
                                                              : 2]
                                      .get(),
                                  &SetFontProperty);
    default:
      return XyObject::getBuiltinProperty(nameId);
  }
  return Values_FreshProperty(this, nameId, v.get(), routine);
}

void Globe::describe(std::ostream& out, int indent) {
  out << className();
  describeCorners(out);
  out << "{\n{\n";
  Describe_Indent(out, indent);
  out << "LATITUDE: ";
  DescribeAngle(out, centre_.lat);
  out << "\nLONGITUDE: ";
  DescribeAngle(out, centre_.lon);
  out << "\nSCALE: " << scale_ << "miles\n";
  describeEntries(out, indent);
  Describe_Indent(out, indent);
  out << "} ";
}

// Finds the last threshold that lies below the scale, or -1 when none does. Thresholds are meant
// for a height of 400 units and shrink or grow with the globe: at a height of 200 a threshold of
// 1000 counts as 500. The shift turns 24.8 units into whole ones.
int Globe::labelLevel() const {
  const std::int64_t height = rect_.height >> 8;
  int level = -1;
  for (int i = 0; i < 8; ++i)
    if (kLabelThresholds[i] * height / 400 < scale_) level = i;
  return level;
}

Point Globe::pixelSize() const { return toScreenPixels({rect_.width, rect_.height}, false, false); }

// Built anew from the current fields, so queries are right even before the first drawing or after
// another globe has used the shared renderer.
GlobeView Globe::view() const {
  GlobeView v;
  v.set(pixelSize(), Display_pixelSize(), centre_, Globe_kmFromMiles(scale_));
  return v;
}

// Screen y grows upwards and surface y downwards, so y is taken from the globe's top edge. With
// the globe at (100, 100), 100 units high, on a 1280 x 960 display, the point (150, 180) is 50
// units right and 20 down, which gives pixel (100, 40). Fractions of a unit are dropped before
// scaling.
Point Globe::surfacePixelOf(Point screen) {
  const Point at = XyObject_screenPosition(this);
  const Point display = Display_pixelSize();
  const std::int64_t ux = (std::int64_t{screen.x} - at.x) / 256;
  const std::int64_t uy = (std::int64_t{at.y} + rect_.height - screen.y) / 256;
  return {Geometry_wrap32(ux * display.x / 640), Geometry_wrap32(uy * display.y / 480)};
}

// The way back from surfacePixelOf: pixel (100, 40) of that example gives (150, 180) again. The
// result falls on whole units, as the division comes before the factor 256, so on a 1280-pixel
// display pixels 100 and 101 give the same x. The lower bound of 1 prevents division by zero.
Point Globe::screenPointOf(Point pixel) {
  const Point at = XyObject_screenPosition(this);
  const Point display = Display_pixelSize();
  const std::int64_t x = std::int64_t{at.x} + std::int64_t{pixel.x} * 640 / std::max(1, display.x) * 256;
  const std::int64_t y =
      std::int64_t{at.y} + rect_.height - std::int64_t{pixel.y} * 480 / std::max(1, display.y) * 256;
  return {Geometry_wrap32(x), Geometry_wrap32(y)};
}

// Moves the centre along one axis, chosen by the quarter the direction falls in: 0 is east and 90
// degrees north. `by` is a 16-bit angle, and sums wrap, so 170 degrees of longitude plus 20 gives
// -170.
void Globe::turn(Angle direction, Angle by) {
  const auto d = static_cast<std::int16_t>(direction);
  const std::int16_t n = static_cast<std::int16_t>(by);
  // -145 degrees as a 16-bit angle
  constexpr std::int32_t kSouthWest = -145 * 0x8000 / 180;
  GlobePlace c = centre_;
  // 0x2000 is 45 degrees and 0x6000 is 135. The comparisons are strict, so exactly 45 counts as
  // east and exactly 135 falls through to west.
  if (d > 0x2000 && d < 0x6000)
    c.lat = Angle16(std::int64_t{c.lat} + n);
  else if (d > kSouthWest && d < -0x2000)
    c.lat = Angle16(std::int64_t{c.lat} - n);
  else if (d >= -0x2000 && d <= 0x2000)
    c.lon = Angle16(std::int64_t{c.lon} + n);
  else
    c.lon = Angle16(std::int64_t{c.lon} - n);
  centre_ = c;
  markChanged();
}

// Ways 0 to 3 are north, south, east and west, and a negative percentage goes the opposite way.
// From afar the step is an angle; close up it is a share of the surface's size, turned back into a
// place by the projection.
void Globe::scroll(int way, std::int32_t percent) {
  if (percent == 0) return;
  std::int64_t scale = scale_;
  // A wide globe counts by its longer side: 400 x 200 at scale 5000 is treated as 10000 and so
  // takes the angle branch.
  if (rect_.width > rect_.height && rect_.height > 0) scale = scale * rect_.width / rect_.height;
  GlobePlace c = centre_;
  if (scale > 7800) {
    // A percentage of a half turn: 25 gives 25 * 32768 / 100 = 8192, which is 45 degrees.
    const std::int64_t by = std::int64_t{percent} * 0x8000 / 100;
    switch (way) {
      case 0:
        c.lat = Angle16(c.lat + by);
        break;
      case 1:
        c.lat = Angle16(c.lat - by);
        break;
      case 2:
        c.lon = Angle16(c.lon + by);
        break;
      default:
        c.lon = Angle16(c.lon - by);
        break;
    }
  } else {
    const GlobeView v = view();
    if (v.empty()) return;
    const Point size = pixelSize();
    // A percentage of the drawn size: 10 on a surface 300 pixels high is 30 pixels. Pixel rows
    // grow downwards, so north subtracts from y.
    const std::int64_t dy = std::int64_t{percent} * size.y / 100;
    const std::int64_t dx = std::int64_t{percent} * size.x / 100;
    std::int64_t px = v.cx();
    std::int64_t py = v.cy();
    switch (way) {
      case 0:
        py -= dy;
        break;
      case 1:
        py += dy;
        break;
      case 2:
        px += dx;
        break;
      default:
        px -= dx;
        break;
    }
    // When the shifted pixel has no place on the globe the centre stays as it was and nothing is
    // marked changed.
    const auto at = v.inverse({Geometry_wrap32(px), Geometry_wrap32(py)});
    if (!at) return;
    c = *at;
  }
  centre_ = c;
  markChanged();
}

// Leaves projectedSize_ for paint, which reads it for projected frobs, so the frob must be made
// for the current view before it is painted.
Frob* Globe::makeFrob(const MonitorView& view, Frob* reuse) {
  Frob* f = XyObject::makeFrob(view, reuse);
  if (!f) return nullptr;
  f->frap = data_ ? data_->palette() : Frap_Screen();
  // on a wall or floor the surface is drawn at the size its corners take
  // through the view, and covers only what its projection covers
  projectedSize_ =
      Projection_isProjected(f) ? Projection_canvasSize(view, {rect_.width, rect_.height}) : Point{};
  auto* xy = f->asXyFrob();
  f->opaque = xy ? xy->coveredPart() : f->bounds;
  return f;
}

// A projected globe is drawn whole at its projected size and then handed to the frob to be mapped
// onto the canvas. A flat one gets a temporary canvas no larger than the area to repaint.
void Globe::paint(Pict& canvas, Frob& frob, RectList& dirty) {
  clearState172();
  if (!data_) return;
  if (Projection_isProjected(&frob)) {
    // A surface with no extent in this view needs no canvas, so it ends here.
    if (projectedSize_.x <= 0 || projectedSize_.y <= 0) return;
    RefPtr<GlobeCanvas> whole(
        new GlobeCanvas(PictPoint{projectedSize_.x, projectedSize_.y}, data_->palette()));
    drawSurface(*whole, projectedSize_);
    static_cast<XyFrob&>(frob).paintPicture(whole.get(), canvas, *this, dirty);
    return;
  }
  const Rect full = Frob_fullRect(frob);
  const ShortRect area = Shape_paintArea(frob, full);
  if (area.isEmpty()) return;
  RefPtr<GlobeCanvas> window(new GlobeCanvas(PictPoint{area.width(), area.height()}, data_->palette()));
  Shape_placeWindow(*window, full, area);
  // The map is laid out for the full size although the canvas covers just the window: repainting
  // 50 x 20 pixels of a 400 x 300 globe uses a 50 x 20 canvas but projects for 400 x 300, so the
  // piece matches its surroundings.
  drawSurface(*window, Shape_pixelSizeOf(full));
  Shape::paintCanvas(canvas, *window, area, false);
}

void Globe::drawInto(DrawCanvas& canvas) { drawSurface(canvas, pixelSize()); }

namespace {

// Says why the globe drew no land.
void LogSetUpFailure(const std::string& directory, GlobeResult result) {
  ZulLog_write(Mprintf("Globe: no region file of %s could be loaded (%d); drawing the sea only.\n",
                       directory.c_str(), result));
}

// Draws one name near its pixel, or nothing when it does not fit. The font must be valid, as its
// data is used without a test; drawSurface checks that first.
void DrawLabel(DrawCanvas& canvas, Point surface, const GlobeLabel& label, Point px, Font& font) {
  FontData* data = font.data();
  // The mask keeps the table index within 0 to 15 whatever the label file holds.
  const std::uint8_t colour = kGlobeLabelColours[label.colour & 15];
  const std::size_t bytes = label.name.size();
  const std::int64_t count =
      std::min<std::int64_t>(CountUtf8Chars(label.name.c_str(), bytes), kLabelTextLimit);
  // Sized by characters and not bytes, since a UTF-8 character may take several; the extra element
  // is for the zero that ends the text.
  std::vector<std::uint16_t> text(static_cast<std::size_t>(count) + 1);
  Utf8ToWide(text.data(), label.name.c_str(), bytes, text.size());
  const std::int64_t w = data->measure(text.data(), static_cast<std::size_t>(count), nullptr);
  const std::int64_t a = data->ascent();
  // Font data without a known deepest glyph holds -1, which must count as no depth.
  const std::int64_t d = std::max<std::int64_t>(0, data->deepestGlyph());
  // Centres the name: 60 pixels wide at pixel 100, it starts at 70.
  const std::int64_t x = px.x - w / 2;
  // With a dot, the lowest part of the text stays two pixels above it: dot at row 100 and depth 3
  // put the base line at 95.
  const std::int64_t base = label.dot ? px.y - d - 2 : px.y + a / 2 - (a + d) / 2;
  // A name that would cross the surface's edge is left out whole. The test uses the surface and
  // not the canvas, so repainting a part decides the same as painting everything.
  if (x < 0 || x + w > surface.x || base - a < 0 || base + d > surface.y) return;
  // The colours are set on a copy, so the palette of the script's font stays untouched and labels
  // of different colours do not affect one another.
  RefPtr<Font> drawn(new Font(font));
  if (data->oneBit()) {
    drawn->setPaletteIndex(0, 255);
    drawn->setPaletteIndex(1, colour);
  } else {
    // the levels of a deeper font: the screen palette's fixed ramp
    std::uint8_t ramp[5];
    // Fonts with more levels take the ramp's colours, so there the label's own colour shows in its
    // dot alone.
    const std::int32_t n = ScreenPaletteFrap::fixedEntries(ramp, true);
    for (std::int32_t i = 0; i < n; ++i) drawn->setPaletteIndex(i, ramp[i]);
  }
  const Point origin = canvas.origin();
  Pict* pict = canvas.picture();
  if (!pict) return;
  // The text is written straight into the picture, whose pixels start at the canvas origin, so
  // surface positions must have the origin subtracted. The dot below goes through the canvas and
  // keeps surface positions.
  Font_drawBidiText(
      *drawn, text.data(),
      PictPoint{static_cast<std::int32_t>(x - origin.x), static_cast<std::int32_t>(base - origin.y)}, *pict,
      false, static_cast<std::size_t>(count));
  if (label.dot) canvas.setPixel(px.x, px.y, colour);
}

}  // namespace

// Draws in layers: land and sea, markers, labels, then the cursor, so later ones cover earlier
// ones. `surface` is the size of the whole globe, which may be larger than the canvas.
void Globe::drawSurface(DrawCanvas& canvas, Point surface) {
  if (!data_ || surface.x <= 0 || surface.y <= 0) return;
  GlobeRenderer& renderer = data_->renderer();
  const GlobeResult result =
      renderer.setView(surface, Display_pixelSize(), centre_, Globe_kmFromMiles(scale_));
  if (result == kGlobeNoSurface) return;
  // Failed region files do not stop the drawing; the renderer still draws. firstFailure is asked
  // just when there is a failure, and keeps the log from filling with one line per repaint.
  if (result != kGlobeReady && data_->firstFailure()) LogSetUpFailure(data_->directory(), result);
  renderer.draw(canvas);
  const GlobeView& v = renderer.view();
  // Markers appear once the globe is close enough: with a marker scale of 5000 they show at 3000
  // and at 5000 but not at 6000.
  if (markers_ && scale_ <= markerScale_) {
    for (const GlobePlace& m : markerPlaces()) {
      if (!m.valid()) continue;
      const auto px = v.project(m);
      if (!px) continue;
      canvas.rect(Rect{px->x, px->y, px->x + 1, px->y + 1}, kMarkerColour, kMarkerColour);
    }
  }
  if (labelsShown_) {
    const int level = labelLevel();
    for (const GlobeLabel& label : data_->labels()) {
      // The lower bound is exclusive and the upper inclusive: limits 2 and 5 show the label at
      // levels 3, 4 and 5.
      if (!(label.lowerLevel < level && level <= label.upperLevel)) continue;
      const GlobePlace place{static_cast<std::int16_t>(Angle_FromArcMinutes(label.latMinutes)),
                             static_cast<std::int16_t>(Angle_FromArcMinutes(label.lonMinutes))};
      const auto px = v.project(place);
      if (!px) continue;
      // The first limit is tested first and wins. With limits 2 and 5, level 2 uses the third
      // font, level 4 the second and level 6 the first.
      Font* font = label.fontLimit1 >= level   ? fonts_[2].get()
                   : label.fontLimit2 >= level ? fonts_[1].get()
                                               : fonts_[0].get();
      if (font && font->isValid()) DrawLabel(canvas, surface, label, *px, *font);
    }
  }
  if (cursor_.valid()) {
    if (const auto px = v.project(cursor_)) {
      canvas.setPenColor(kCursorColour);
      canvas.hspan(px->y, px->x - 2, px->x + 2, kCursorColour);
      canvas.vspan(px->x, px->y - 2, px->y + 2, kCursorColour);
    }
  }
}

// ---- types ------------------------------------------------------------------------------

const TypeRecord* Types_globeData() { return EngineType<"GlobeData">(); }
const TypeRecord* Types_globe() { return EngineType<"Globe">(); }

// ---- commands ---------------------------------------------------------------------------

namespace {

// An angle operand: an angle value or a number, in radians.
bool AngleOperand(int k, std::int16_t* out) {
  // Operands count from the top of the stack, 0 being the top. Any Quantity will do here, while
  // AngleFrom, behind the property setters, insists on an AngleValue.
  Entry* e = ValueStack_At(k);
  auto* q = e ? dynamic_cast<Quantity*>(e->value()) : nullptr;
  if (!q) {
    Engine_setCurrentMessage("must be an angle");
    return false;
  }
  *out = static_cast<std::int16_t>(Angle_FromRadians(q->real()));
  return true;
}

Globe* GlobeOperand(int k) { return ValueStack_Operand<Globe>(k, Types_globe()); }

// The place under a screen point of the globe; no-place off the globe.
GlobePlace PlaceAt(Globe& g, Point screen) {
  const auto at = g.view().inverse(g.surfacePixelOf(screen));
  return at ? *at : kGlobeNoPlace;
}

// A LatLon operand, or a point turned into the place under it.
bool PlaceOperand(int k, Globe& g, GlobePlace* out) {
  // Needs the globe because a point means a place just in relation to its position and view. A
  // point off the globe still succeeds, with kGlobeNoPlace as the result.
  Entry* e = ValueStack_At(k);
  Thing* v = e ? e->value() : nullptr;
  if (auto* l = dynamic_cast<LatLon*>(v)) {
    *out = l->place();
    return true;
  }
  if (auto* xy = dynamic_cast<Coordinate2D*>(v)) {
    *out = PlaceAt(g, {xy->component(0), xy->component(1)});
    return true;
  }
  Engine_setCurrentMessage("must be a LatLon or a point");
  return false;
}

std::uint8_t FromDirectory(ExecutionContext* context) {
  // The path comes from the command's own code through the reader and not from the value stack, so
  // the new value is pushed rather than replacing an operand.
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> data(new GlobeData(path.c_str() ? path.c_str() : ""));
  return ValueStack_PushObject(data.get());
}

Thing* LoadGlobeData(const char* path) { return new GlobeData(path ? path : ""); }

// Expects the data, then two opposite corners, the second on top. A wrong operand returns 0 before
// the stack is changed.
std::uint8_t NewGlobe(ExecutionContext*) {
  auto* data = ValueStack_Operand<GlobeData>(2, Types_globeData());
  if (!data) return 0;
  auto* corner = ValueStack_Operand<Coordinate2D>(1, Types_coordinate2D());
  if (!corner) return 0;
  auto* other = ValueStack_Operand<Coordinate2D>(0, Types_coordinate2D());
  if (!other) return 0;
  const Point c{corner->component(0), corner->component(1)};
  // Corner 100 and opposite corner 300 give a size of 200. Subtracting in 64 bits avoids signed
  // overflow for corners far apart.
  const Point size{Geometry_wrap32(std::int64_t{other->component(0)} - c.x),
                   Geometry_wrap32(std::int64_t{other->component(1)} - c.y)};
  RefPtr<Globe> globe(new Globe(data, XyRect::fromCornerAndSize(c, size)));
  return ValueStack_Drop2AndReplaceTop(globe.get());
}

// Globe, point -> what lies under it.
template <int What>
std::uint8_t PlaceUnder(ExecutionContext*) {
  Globe* g = GlobeOperand(1);
  if (!g) return 0;
  auto* xy = ValueStack_Operand<Coordinate2D>(0, Types_coordinate2D());
  if (!xy) return 0;
  const GlobePlace p = PlaceAt(*g, {xy->component(0), xy->component(1)});
  RefPtr<Thing> answer;
  // Off the globe the longitude answers 0, while the latitude and the LatLon carry what
  // kGlobeNoPlace holds.
  if (What == 0)
    answer = AngleValue_New(RadiansOf(p.lat));
  else if (What == 1)
    answer = AngleValue_New(RadiansOf(p == kGlobeNoPlace ? 0 : p.lon));
  else
    answer = new LatLon(p);
  return ValueStack_DropAndReplaceTop(answer.get());
}

// Globe, LatLon -> point; or globe, latitude, longitude -> point.
std::uint8_t PointOf(ExecutionContext*) {
  Entry* top = ValueStack_At(0);
  // The type of the top value decides the form of the call, and with it where the globe lies and
  // how many operands are dropped at the end.
  const bool twoAngles = !(top && dynamic_cast<LatLon*>(top->value()));
  const int globeAt = twoAngles ? 2 : 1;
  Globe* g = GlobeOperand(globeAt);
  if (!g) return 0;
  GlobePlace p;
  if (twoAngles) {
    if (!AngleOperand(1, &p.lat) || !AngleOperand(0, &p.lon)) return 0;
  } else {
    p = static_cast<LatLon*>(top->value())->place();
  }
  const auto px = g->view().project(p);
  // A place that cannot be projected answers (-1000, -1000) in 24.8 units, which lies outside the
  // 640 x 480 screen.
  const Point at = px ? g->screenPointOf(*px) : Point{-1000 * 256, -1000 * 256};
  RefPtr<Thing> answer(Coordinate2D_New(at.x, at.y));
  return twoAngles ? ValueStack_Drop2AndReplaceTop(answer.get()) : ValueStack_DropAndReplaceTop(answer.get());
}

std::uint8_t Turn(ExecutionContext*) {
  Globe* g = GlobeOperand(2);
  if (!g) return 0;
  Entry* de = ValueStack_At(1);
  std::int16_t direction = 0;
  // The direction may be a direction value or an angle; the direction value is tried first so that
  // AngleOperand sets its message just when neither fits.
  if (auto* d = de ? dynamic_cast<DirectionValue*>(de->value()) : nullptr)
    direction = static_cast<std::int16_t>(d->angle());
  else if (!AngleOperand(1, &direction))
    return 0;
  std::int16_t by = 0;
  if (!AngleOperand(0, &by)) return 0;
  g->turn(static_cast<Angle>(direction), static_cast<Angle>(by));
  return ValueStack_Drop2AndReplaceTop(g);
}

template <bool Index>
std::uint8_t ClosestMarker(ExecutionContext*) {
  // Here the globe is on top and the place below it, the reverse of PlaceUnder and PointOf.
  Globe* g = GlobeOperand(0);
  if (!g) return 0;
  GlobePlace to;
  if (!PlaceOperand(1, *g, &to)) return 0;
  if (!g->markers()) {
    Engine_setCurrentMessage(kNoMarkersText);
    return 0;
  }
  const std::vector<GlobePlace> places = g->markerPlaces();
  const std::ptrdiff_t k = Globe_closestIndex(places, to);
  RefPtr<Thing> answer;
  if (Index)
    answer = NumberValue_NewInteger(static_cast<std::int32_t>(k + 1));
  else
    answer = new LatLon(k >= 0 ? places[static_cast<std::size_t>(k)] : kGlobeNoPlace);
  return ValueStack_DropAndReplaceTop(answer.get());
}

template <int What>
std::uint8_t Switch(ExecutionContext*) {
  // The globe itself stays on the stack as the answer, so a script can go on using it.
  Globe* g = GlobeOperand(0);
  if (!g) return 0;
  if (What == 0) g->setMarkers(nullptr);
  if (What == 1) g->setLabelsShown(true);
  if (What == 2) g->setLabelsShown(false);
  return ValueStack_ReplaceTop(g);
}

template <int Way>
std::uint8_t Scroll(ExecutionContext*) {
  Globe* g = GlobeOperand(1);
  if (!g) return 0;
  std::int32_t percent = 0;
  if (!ValueStack_IntegerOperand(0, &percent)) return 0;
  g->scroll(Way, percent);
  return ValueStack_DropAndReplaceTop(g);
}

}  // namespace

// The template numbers must agree with the cases they select: the scroll ways with Globe::scroll,
// the others with the tests in PlaceUnder and Switch.
void Globe_registerNatives() {
  Natives_add("GlobeData_fromDirectory", &FromDirectory);
  FileLoaders_add("GLB", &LoadGlobeData);
  Natives_add("Globe_new", &NewGlobe);
  Natives_add("Globe_latitudeAt", &PlaceUnder<0>);
  Natives_add("Globe_longitudeAt", &PlaceUnder<1>);
  Natives_add("Globe_latLonAt", &PlaceUnder<2>);
  Natives_add("Globe_pointOf", &PointOf);
  Natives_add("Globe_turn", &Turn);
  Natives_add("Globe_closestMarker", &ClosestMarker<false>);
  Natives_add("Globe_closestMarkerIndex", &ClosestMarker<true>);
  Natives_add("Globe_clearMarkers", &Switch<0>);
  Natives_add("Globe_showLabels", &Switch<1>);
  Natives_add("Globe_hideLabels", &Switch<2>);
  Natives_add("Globe_scrollNorth", &Scroll<0>);
  Natives_add("Globe_scrollSouth", &Scroll<1>);
  Natives_add("Globe_scrollEast", &Scroll<2>);
  Natives_add("Globe_scrollWest", &Scroll<3>);
}
