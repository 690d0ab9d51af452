// Writers of the player's own resource formats: "ANIM" scores, the sound
// stock of an animation ("STOC": a nested archive that holds the score and
// its "WAVE" sounds), "BUTN" buttons and "DTAB" tables with an optional
// "TTAB" tag block. Tests, fuzz seeds and benchmarks build their resources
// with them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testkit/datalib_writer.h"

namespace testkit {

// ---- "ANIM" ----

struct AnimTrack {
  std::uint16_t kind = 0;   // 1 cue, 2 sound, 3 nested animation, 4 sprite
  std::uint16_t sub = 0;    // sound channel or level offset
  std::uint32_t value = 0;  // frames left at which a sprite's sub-id loses its index
};

// A score: track count, frame steps, the track records, then the frame
// stream words as given.
std::string WriteAnim(const std::vector<AnimTrack>& tracks, std::uint32_t steps,
                      const std::vector<std::uint16_t>& stream);

// Frame stream words, built frame by frame and track by track in the order
// the engine reads them (the leading cue tracks first, then the others).
class AnimStream {
 public:
  AnimStream& Item(std::uint16_t item) { return Word(item); }
  AnimStream& Hold(std::uint16_t steps) { return Word(0xFFFF).Word(steps); }
  AnimStream& Sprite(std::uint16_t sprite, std::int16_t dx = 0, std::int16_t dy = 0) {
    Word(sprite);
    if (sprite != 0) Word(static_cast<std::uint16_t>(dx)).Word(static_cast<std::uint16_t>(dy));
    return *this;
  }
  AnimStream& Word(std::uint16_t w) {
    words_.push_back(w);
    return *this;
  }
  const std::vector<std::uint16_t>& Words() const { return words_; }

 private:
  std::vector<std::uint16_t> words_;
};

// ---- "STOC" ----

// A sound stock for animation `id`: a nested archive holding the score
// (flagged to be kept as a private copy) and the sounds, each "WAVE" under
// its id. Add it to a library with AddNested(FourCC("ANIM"), id, stock).
std::shared_ptr<DataLibSection> WriteSoundStock(
    std::uint16_t id, const std::string& score,
    const std::vector<std::pair<std::uint16_t, std::string>>& waves);

// ---- "BUTN" ----

struct ButtonPoint {
  std::int16_t x, y;
};

// Header: kind (bits 0-11), enabled (bit 15), order key, three unused words,
// the count at offset 14.
std::string WriteButtonHeader(std::uint16_t kind, bool enabled, std::uint16_t order, std::uint16_t count);
std::string WriteRectButton(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
                            std::uint16_t order = 0, bool enabled = true);
std::string WriteEllipseButton(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2,
                               std::uint16_t order = 0, bool enabled = true);
std::string WritePolygonButton(const std::vector<ButtonPoint>& points, std::uint16_t order = 0,
                               bool enabled = true);
std::string WriteSpriteButton(const std::vector<std::uint16_t>& sprites, std::uint16_t order = 0,
                              bool enabled = true);

// ---- "DTAB" and "TTAB" ----

// A table of `columns` x `rows` cells given row after row; with tags (one
// per cell, same layout) a "TTAB" block follows the cells.
std::string WriteDataTable(std::uint32_t columns, std::uint32_t rows, const std::vector<std::uint32_t>& cells,
                           const std::vector<std::uint32_t>* tags = nullptr);

}  // namespace testkit
