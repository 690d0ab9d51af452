// The text module "UnicodeTextOut": scripts draw their 16-bit strings into
// sprite images with "UFI1" bitmap fonts. A text is laid out in a box (word
// wrap, alignment, line heights from the fonts) with a small markup inside
// the string: \Fn\ switches to text style n, \D\ ... \D\ draws a run right to
// left, \H1\ ... \H0\ hides a run but keeps its room; a backslash before any
// other character draws that character. Glyphs are drawn as coverage of the
// foreground colour or as palette colours into the 32-bit pixels of the
// target sprite, which is created when it does not exist yet.
//
// There are 64 numbered text styles (font, colour table, colours); style 0
// is the current one that the setters change.
//
// A font holds its resource from loading until no style names it any more:
// the glyphs are read in place. When the data library that holds a font or
// a colour table goes away (MSG_RESOURCE_UNLOADED), every style forgets it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bus.h"
#include "common/image_lock.h"
#include "common/int_rect.h"
#include "player/glyph_run.h"
#include "player/ufi_font.h"

class CUnicodeTextOut final : public CSubscriber {
 public:
  static constexpr std::int32_t kStyles = 64;
  static constexpr std::int32_t kNoIndex = -1;
  static constexpr std::uint32_t kDefaultColour = 0xFF000000u;
  static constexpr std::int32_t kRightToLeft = 2;

  // A font with the resource reference it holds.
  class LoadedFont {
   public:
    LoadedFont(CDispatcher* bus, std::uint32_t id, std::unique_ptr<CUfiFont> font)
        : bus_(bus), id_(id), font_(std::move(font)) {}
    ~LoadedFont();
    LoadedFont(const LoadedFont&) = delete;
    LoadedFont& operator=(const LoadedFont&) = delete;
    // The font, or null once its resource has gone away.
    const CUfiFont* Font() const { return font_.get(); }
    std::uint32_t Id() const { return id_; }
    // The resource has gone: the glyphs are no longer readable, and there is
    // no reference left to give back.
    void Forget() {
      font_.reset();
      bus_ = nullptr;
    }

   private:
    CDispatcher* bus_;
    std::uint32_t id_;
    std::unique_ptr<CUfiFont> font_;
  };

  // One reference on a resource, given back when the holder goes.
  class HeldResource {
   public:
    HeldResource(CDispatcher* bus, std::uint32_t id, std::uint32_t type) : bus_(bus), id_(id), type_(type) {}
    ~HeldResource() {
      if (bus_) bus_->ReleaseResource(id_, type_);
    }
    HeldResource(const HeldResource&) = delete;
    HeldResource& operator=(const HeldResource&) = delete;
    void Forget() { bus_ = nullptr; }

   private:
    CDispatcher* bus_;
    std::uint32_t id_, type_;
  };

  struct Style {
    std::shared_ptr<LoadedFont> font;
    std::uint32_t font_id = 0;
    std::unique_ptr<HeldResource> table;  // kept with the style, not used for drawing
    std::uint32_t table_id = 0;
    std::int32_t foreground = kNoIndex;
    std::int32_t background = kNoIndex;  // kept with the style, not used for drawing
    std::int32_t direction = 1;
    std::uint32_t colour1 = kDefaultColour;
    std::uint32_t colour2 = kDefaultColour;
    bool explicit_colours = true;
  };

  // What a text is drawn with: a copy of style 0 that the \F escapes change.
  struct Attributes {
    std::shared_ptr<LoadedFont> font;
    std::int32_t foreground = kNoIndex;
    std::int32_t background = kNoIndex;
    std::int32_t direction = 1;
    std::uint32_t colour1 = kDefaultColour;
    std::uint32_t colour2 = kDefaultColour;
    bool explicit_colours = true;

    const CUfiFont* Font() const { return font ? font->Font() : nullptr; }
  };

  // `palette_colours` is the player's palette as ARGB colours (entries 0-255),
  // used for palette-index colours; it must outlive the module. Null draws
  // every palette colour as 0.
  explicit CUnicodeTextOut(const std::array<std::uint32_t, 256>* palette_colours);
  ~CUnicodeTextOut() override;
  CUnicodeTextOut(const CUnicodeTextOut&) = delete;
  CUnicodeTextOut& operator=(const CUnicodeTextOut&) = delete;

  const char* GetName() override { return "UnicodeTextOut"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // The coverage blend of one pixel: coverage y (0-255) of colour f over dst.
  static std::uint32_t BlendCoverage(std::uint32_t dst, std::uint32_t f, std::uint32_t y) {
    return ::BlendCoverage(dst, f, y);
  }

  // Lays a text out as MSG_TEXT_DRAW does into a target of width x height
  // (style 0, the layout settings, `box` already mirrored and clipped),
  // collecting its glyphs into `run` without drawing them; the laid-out
  // height. For measuring the layout apart from the drawing.
  std::int32_t LayOut(std::u16string text, const IntRect& box, std::int32_t width, std::int32_t height,
                      GlyphRun* run);
  // Draws glyphs with the plain drawing instead of the fast one (the same
  // pixels), for comparing the two.
  void UsePlainDrawing(bool plain) { plain_drawing_ = plain; }

  // State, for tests.
  const Style& StyleAt(std::int32_t n) const { return styles_[static_cast<std::size_t>(n)]; }
  std::int32_t Alignment() const { return alignment_; }
  bool MultiLine() const { return multi_line_; }

 private:
  struct Target;

  // MSG_TEXT_DRAW; the laid-out height.
  std::int32_t Draw(std::int32_t sprite, std::int32_t string, IntRect box);
  Attributes CurrentAttributes() const;
  // The result is the bottom of the last line laid out, less the box top;
  // `deepest`, when given, gets the lowest bottom of any line so far.
  std::int32_t Layout(std::u16string& text, Attributes& attrs, const IntRect& box, Target* target,
                      std::int64_t* deepest = nullptr);
  // Adds a glyph drawn at pen (x, y) to the target's run, and draws the run
  // when it has grown long.
  void PlaceGlyph(const CUfiFont& font, const CUfiFont::Glyph& glyph, std::int64_t x, std::int64_t y,
                  const Attributes& attrs, Target& target);
  void DrawRun(Target& target);
  std::u16string ReadText(std::int32_t string);

  // Loads a style's font; true when the style has the font afterwards.
  bool LoadFont(Style& style, std::uint32_t id);
  // Takes a colour table for a style; true when it exists.
  bool LoadTable(Style& style, std::uint32_t id);
  void ApplyStyle(std::int32_t n, Attributes& attrs) const;
  std::int32_t FontSize(std::int32_t id);
  void ResourceGone(std::uint32_t id, std::uint32_t type);
  std::uint32_t PaletteColour(std::int64_t index) const;
  MsgWord Send(MessageRecord& msg) { return bus_->Send(&msg); }

  CDispatcher* bus_ = nullptr;
  const std::array<std::uint32_t, 256>* palette_;
  std::array<Style, kStyles> styles_;
  std::int32_t alignment_ = 0;
  bool multi_line_ = true;
  GlyphRun run_;
  GlyphRunDrawer drawer_;
  bool plain_drawing_ = false;
};
