/*
 * Packs animation scores, buttons and data tables into little-endian byte strings, and gathers a
 * score with its sounds into a library section. Every button starts with the same 16-byte header
 * from WriteButtonHeader, followed by its corners, points or sprite numbers. Counts are taken from
 * the lists where there is one, while steps, columns and rows are written as the caller gives
 * them.
 */
#include "testkit/player_resources.h"

#include "platform/le_bytes.h"

namespace testkit {

namespace {

// The array type accepts only literals of four letters, and the length of 4 leaves out their
// closing zero.
void Tag(std::string& s, const char (&t)[5]) { s.append(t, 4); }

std::string Box(std::uint16_t kind, std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
                std::uint16_t order, bool enabled) {
  // The count is 0 because a box has a fixed four coordinates after its header.
  std::string s = WriteButtonHeader(kind, enabled, order, 0);
  for (std::int16_t v : {x1, y1, x2, y2}) le::Append16(s, static_cast<std::uint16_t>(v));
  return s;
}

}  // namespace

// After two 32-bit numbers come 8 bytes a track and then the stream, which has no length of its
// own. Two tracks and three stream words make 8 + 16 + 6 = 30 bytes.
std::string WriteAnim(const std::vector<AnimTrack>& tracks, std::uint32_t steps,
                      const std::vector<std::uint16_t>& stream) {
  std::string s;
  le::Append32(s, static_cast<std::uint32_t>(tracks.size()));
  le::Append32(s, steps);
  for (const AnimTrack& t : tracks) {
    le::Append16(s, t.kind);
    le::Append16(s, t.sub);
    le::Append32(s, t.value);
  }
  for (std::uint16_t w : stream) le::Append16(s, w);
  return s;
}

std::shared_ptr<DataLibSection> WriteSoundStock(
    std::uint16_t id, const std::string& score,
    const std::vector<std::pair<std::uint16_t, std::string>>& waves) {
  auto stock = std::make_shared<DataLibSection>();
  // Written low byte first, the number spells its tag: 0x41 is the A.
  stock->Add(0x4D494E41u /* "ANIM" */, id, score, 0x20);
  for (const auto& [wave_id, bytes] : waves) stock->Add(0x45564157u /* "WAVE" */, wave_id, bytes);
  return stock;
}

std::string WriteButtonHeader(std::uint16_t kind, bool enabled, std::uint16_t order, std::uint16_t count) {
  std::string s;
  // The low 12 bits hold the kind and the top bit says enabled: kind 3 gives 0x8003 when enabled
  // and 0x0003 when not.
  le::Append16(s, static_cast<std::uint16_t>((kind & 0x0FFF) | (enabled ? 0x8000 : 0)));
  le::Append16(s, order);
  le::Append16(s, 0);
  le::Append16(s, 0);
  le::Append16(s, 0);
  le::Append16(s, 0);
  le::Append16(s, 0);
  le::Append16(s, count);
  return s;
}

std::string WriteRectButton(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
                            std::uint16_t order, bool enabled) {
  return Box(0, x1, y1, x2, y2, order, enabled);
}

std::string WriteEllipseButton(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
                               std::uint16_t order, bool enabled) {
  return Box(1, x1, y1, x2, y2, order, enabled);
}

std::string WritePolygonButton(const std::vector<ButtonPoint>& points, std::uint16_t order, bool enabled) {
  // The count in the header is cut to 16 bits, while every point is written, so the two agree only
  // up to 65535 points.
  std::string s = WriteButtonHeader(3, enabled, order, static_cast<std::uint16_t>(points.size()));
  for (const ButtonPoint& p : points) {
    le::Append16(s, static_cast<std::uint16_t>(p.x));
    le::Append16(s, static_cast<std::uint16_t>(p.y));
  }
  return s;
}

std::string WriteSpriteButton(const std::vector<std::uint16_t>& sprites, std::uint16_t order, bool enabled) {
  std::string s = WriteButtonHeader(4, enabled, order, static_cast<std::uint16_t>(sprites.size()));
  for (std::uint16_t id : sprites) le::Append16(s, id);
  return s;
}

std::string WriteDataTable(std::uint32_t columns, std::uint32_t rows, const std::vector<std::uint32_t>& cells,
                           const std::vector<std::uint32_t>* tags) {
  std::string s;
  Tag(s, "DTAB");
  le::Append32(s, 0);
  le::Append32(s, columns);
  le::Append32(s, rows);
  // The cells go out in the order given and are not checked against the size: 2 columns by 3 rows
  // need 6 of them.
  for (std::uint32_t c : cells) le::Append32(s, c);
  // A null pointer leaves the tag table out; an empty list still writes its 16-byte header.
  if (tags) {
    Tag(s, "TTAB");
    le::Append32(s, 0);
    le::Append32(s, 0);
    le::Append32(s, 0);
    for (std::uint32_t t : *tags) le::Append32(s, t);
  }
  return s;
}

}  // namespace testkit
