// Video modes: the script's values that say what display to set up, the
// display's current mode value, and the natives that make mode values.
// Only the 640 x 480 window (mode 4096) exists; every other mode describes
// itself as not available and sets up nothing.
#pragma once

#include <cstdint>

#include "engine/runtime/objects.h"

class ExecutionContext;

class VideoModeValue : public Thing {
 public:
  enum Kind : std::uint8_t { kGraphics = 0, kText = 1, kByCode = 2 };
  static constexpr std::int16_t kSizeId = -174;
  static constexpr std::int16_t kWidthId = -226;
  static constexpr std::int16_t kHeightId = -86;
  static constexpr std::int16_t kCodeId = -123;
  static constexpr std::int16_t kAvailableId = -7;

  // A mode of a size (24.8 width and height).
  VideoModeValue(Kind kind, std::int32_t width, std::int32_t height);
  // A mode given by its code.
  explicit VideoModeValue(std::int32_t code);
  VideoModeValue(const VideoModeValue& other) = default;

  Kind kind() const { return kind_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t code() const { return code_; }
  void setSize(std::int32_t width, std::int32_t height) {
    width_ = width;
    height_ = height;
  }
  void setCode(std::int32_t code) { code_ = code; }

  // The code the display is set up with; -1 when the value names no mode.
  std::int32_t effectiveCode() const;
  bool available() const;
  // Same kind and, for modes by code, the same code, else the same size.
  bool sameMode(const VideoModeValue& other) const;

  bool equals(Thing* other) override;
  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  // "video mode 4096", or "320 by 200 graphics mode", each followed
  // directly by "(is not available)" when the mode does not exist.
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;

 private:
  Kind kind_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t code_ = 0;
};

const TypeRecord* Types_videoMode();

// Makes the value the display's mode: true at once when the current value
// has the same effective code; else the value becomes current and the
// display is rebuilt in its mode. False when the value names no mode or
// the rebuild fails.
bool Display_SetVideoMode(VideoModeValue* value);
// The display's current mode value (null before the first is set).
VideoModeValue* Display_videoModeValue();
// Mode 4096 when it can be used, else 320 x 200 graphics.
VideoModeValue* VideoModeValue_Default();
// The window's current mode code, asked once.
std::int32_t Display_currentModeCode();

// Root scanner of the display's mode value.
void Display_ScanVideoMode();
// Forgets the mode value and the cached code. For tests.
void VideoMode_resetForTesting();

// Adds the views group's natives, readers and scanner: colours, monitors,
// viewpoints, video modes and cameras.
void Views_registerNatives();
