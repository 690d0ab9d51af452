// Metafile values: a script names a Windows metafile file ("WMF", with or
// without the placeable header in front); on first use it becomes a
// metafile handle and a physical size. Printing plays it on a page; a
// drawing canvas can show it too.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/display/geometry.h"
#include "engine/foundation/heapstring.h"
#include "engine/runtime/objects.h"
#include "platform/metafile.h"

class DataBlock;
class DrawCanvas;

// The placeable header's signature and the sizes of the two headers.
constexpr std::uint32_t kMetafilePlaceableMagic = 0x9AC6CDD7u;
constexpr std::size_t kMetafilePlaceableBytes = 22;
constexpr std::size_t kMetafileHeaderBytes = 18;
// The size of a metafile without the placeable header: 5 x 5 cm in 24.8.
constexpr std::int32_t kMetafileDefaultSize = 1280;

// What the headers of a metafile file say.
struct MetafileHeaders {
  bool placeable = false;
  std::int16_t left = 0, top = 0, right = 0, bottom = 0;  // placeable box
  std::uint16_t unitsPerInch = 0;
  std::int32_t width = kMetafileDefaultSize;  // centimetres, 24.8
  std::int32_t height = kMetafileDefaultSize;
  std::size_t dataStart = 0;  // where the standard header begins
};

// Reads the headers at the start of a file's bytes (at least the first
// kMetafilePlaceableBytes + kMetafileHeaderBytes of them, or the whole file
// when shorter). False for a placeable header whose checksum is wrong or
// whose units per inch are 0, a file shorter than its headers, or a
// standard header of a type other than 0 or 1 or a version other than
// 0x0300 or 0x0100.
bool Metafile_readHeaders(const std::uint8_t* bytes, std::size_t available, std::uint64_t fileLength,
                          MetafileHeaders* out);

class Metafile : public ThingValue {
 public:
  explicit Metafile(const std::string& path);
  Metafile(const Metafile& other);
  ~Metafile() override;
  Metafile& operator=(const Metafile&) = delete;

  const char* path() const { return path_.c_str() ? path_.c_str() : ""; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  const MetafileHeaders& headers() const { return headers_; }
  plat::HMETAFILE handle() const { return handle_; }

  // The handle, read from the file the first time; null (the value stays
  // unloaded) when the file is missing or its headers or records are bad.
  plat::HMETAFILE load();

  // Plays the metafile into the box of the canvas (pixel space), each
  // colour becoming the index `colorIndex` gives it; false when it does not
  // load.
  bool drawInto(DrawCanvas& canvas, const Rect& box,
                const std::function<std::uint8_t(plat::ColorRef)>& colorIndex);
  // The same with each colour becoming the nearest entry of the canvas's
  // palette (index 0 when its frap has none), as shapes take theirs.
  bool drawInto(DrawCanvas& canvas, const Rect& box);

  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  void describe(std::ostream& out, int indent) override;
  Thing* copy() override;
  bool sameValue(Thing* other) override;

 private:
  HeapString path_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  plat::HMETAFILE handle_ = nullptr;
  MetafileHeaders headers_;
};

const TypeRecord* Types_metafile();

Thing* Metafile_fileLoader(const char* path);
RefObject* Metafile_readData(DataBlock* block);

// A drawing target that plays metafiles onto a drawing canvas: fills by
// scanlines sampled at the pixels' centres, strokes one pixel wide with the
// canvas's lines, pictures by their nearest source pixel.
class MetafileCanvasTarget final : public plat::MetaTarget {
 public:
  MetafileCanvasTarget(DrawCanvas& canvas, std::function<std::uint8_t(plat::ColorRef)> colorIndex);
  void fill(std::span<const std::vector<plat::MetaPoint>> rings, bool winding, plat::ColorRef color) override;
  void stroke(std::span<const plat::MetaPoint> points, bool closed, plat::ColorRef color,
              double width) override;
  void picture(double x0, double y0, double x1, double y1, int w, int h,
               std::span<const std::uint32_t> pixels) override;

 private:
  void segment(plat::MetaPoint a, plat::MetaPoint b, std::uint8_t c);
  DrawCanvas& canvas_;
  std::function<std::uint8_t(plat::ColorRef)> colorIndex_;
};

// Adds the metafile native, loader, reader and byte form (called by
// Scene_registerNatives).
void Metafile_registerNatives();
