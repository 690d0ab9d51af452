// Shared set-up of the font and pen tests: a program whose registration
// rows hold the text group's strings, fonts, pens and styles with colours,
// coordinates and a few recording natives; and a small picture in memory
// cleared to 0.
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/display/color_value.h"
#include "engine/display/display_pipeline.h"
#include "engine/display/pict.h"
#include "engine/foundation/assoc.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/tests/run_support.h"
#include "engine/scene/font.h"
#include "engine/scene/scene.h"
#include "engine/scene/textlib.h"

namespace scenetest {

// A picture of w x h pixels, every one 0.
class Canvas {
 public:
  Canvas(int w, int h) : pict_(new Pict(w, h)), w_(w), h_(h) {
    for (int y = 0; y < h; ++y) std::fill_n(pict_->row(y), w, std::uint8_t{0});
  }
  Pict& operator*() const { return *pict_; }
  int at(int x, int y) const { return pict_->row(y)[x]; }
  std::vector<int> row(int y) const {
    std::vector<int> r;
    for (int x = 0; x < w_; ++x) r.push_back(at(x, y));
    return r;
  }
  std::vector<int> pixels() const {
    std::vector<int> all;
    for (int y = 0; y < h_; ++y) {
      const std::vector<int> r = row(y);
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  }

 private:
  RefPtr<Pict> pict_;
  int w_, h_;
};

// Values the script handed to Test_Keep, oldest first; held where the
// collector sees them, since the program collects at its steps.
inline std::vector<::Kept<Thing>>& Kept() {
  static std::vector<::Kept<Thing>> kept;
  return kept;
}

class TextProgramTest : public enginetest::ProgramTest {
 protected:
  TextProgramTest() : program_(Groups(), Parents(), Overloads()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    enginetest::Seen().clear();
    FileNameAssoc_resetForTesting();
    enginetest::AddTestNatives();
    Scene_registerNatives();
    Natives_add("Test_Show", &Show);
    Natives_add("Test_Size", &Size);
    Natives_add("Test_Color", &Color);
    Natives_add("Test_Keep", &Keep);
    Natives_add("Test_DefaultFont", &DefaultFont);
    Natives_add("Test_Screen", &Screen);
  }
  void TearDown() override {
    Kept().clear();
    Display_setScreenRect(ShortRect{0, 0, 639, 479});
    ScriptText_setFactory(nullptr);
    Text_setDirection(kBidiLeft);
    FileNameAssoc_resetForTesting();
    ProgramTest::TearDown();
  }

  testkit::Script script() { return testkit::Script(program_); }
  void load(const testkit::Script& code) { loadProgram(program_, Groups(), code); }
  // Binds the tables without running anything (for values made in C++).
  void bind() { load(script()); }
  void run(const testkit::Script& code) {
    load(code);
    runToEnd();
  }
  static testkit::Script& lit(testkit::Script& s, const std::string& utf8) {
    return s.Cmd("String_literal").Str(utf8);
  }
  static testkit::Script& color(testkit::Script& s, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                std::uint8_t a) {
    return s.Cmd("Test_Color")
        .Int32(static_cast<std::int32_t>(r | g << 8 | b << 16 | std::uint32_t(a) << 24));
  }

  testkit::EngineProgram program_;

 private:
  static constexpr RegRow T(const char* name, RegReader reader = RegReader::kAnswersNull) {
    return {RegKind::kType, name, 1, reader};
  }
  static constexpr RegRow N(const char* name) { return {RegKind::kNative, name, 1}; }

  static std::span<const RegGroup> Groups() {
    static const RegRow kRows[] = {
        T("ConditionValue"),
        T("NullValue"),
        T("ColorValue"),
        T("Coordinate2D"),
        T("String", RegReader::kReads),
        N("String_appendValue"),
        N("String_literal"),
        N("String_fromTextFile"),
        {RegKind::kFileLoader, "TXT"},
        T("Font"),
        N("Font_fromFile"),
        {RegKind::kFileLoader, "FNT"},
        N("Font_measureString"),
        T("Pen"),
        N("Pen_fromFont"),
        N("Pen_fromFontAndColors"),
        T("Style"),
        N("Style_plain"),
        N("Style_bold"),
        N("Style_italic"),
        N("Style_header"),
        N("Style_boldHeader"),
        N("Style_italicHeader"),
        N("Test_Show"),
        N("Test_Size"),
        N("Test_Color"),
        N("Test_Keep"),
        N("Test_DefaultFont"),
        N("Test_Screen"),
        N("Files_Load"),
        N("Vars_FindIn"),
    };
    static const std::vector<RegGroup> kGroups = {enginetest::RunGroups()[0], {"text", kRows}};
    return kGroups;
  }
  static const std::map<std::string, std::string>& Parents() {
    static const std::map<std::string, std::string> kParents = [] {
      std::map<std::string, std::string> p = enginetest::RunParents();
      for (const char* value :
           {"ConditionValue", "NullValue", "ColorValue", "Coordinate2D", "String", "Style"})
        p[value] = "ThingValue";
      p["Font"] = "Thing";
      p["Pen"] = "Item";
      return p;
    }();
    return kParents;
  }
  static const std::map<std::string, std::vector<std::vector<std::string>>>& Overloads() {
    static const std::map<std::string, std::vector<std::vector<std::string>>> kOverloads = [] {
      auto o = enginetest::RunOverloads();
      o["Font_measureString"] = {{"Thing", "Thing"}};
      o["Pen_fromFont"] = {{"Thing"}};
      o["Pen_fromFontAndColors"] = {{"Thing", "Thing", "Thing"}};
      for (const char* one :
           {"Style_header", "Style_boldHeader", "Style_italicHeader", "Test_Show", "Test_Size", "Test_Keep"})
        o[one] = {{"Thing"}};
      return o;
    }();
    return kOverloads;
  }

  // Records the description of the top value (without the blank that ends
  // an empty body); leaves it.
  static std::uint8_t Show(ExecutionContext* c) {
    Entry* e = ValueStack_At(0);
    std::ostringstream s;
    if (e && e->value()) e->value()->describe(s, 0);
    std::string text = s.str();
    if (!text.empty() && text.back() == ' ') text.pop_back();
    enginetest::Seen().push_back(text);
    return c->returnTop();
  }
  // Records "x,y" of the coordinate on top, in 24.8 units.
  static std::uint8_t Size(ExecutionContext* c) {
    auto* v = dynamic_cast<CoordinateValue*>(ValueStack_At(0)->value());
    enginetest::Seen().push_back(v ? std::to_string(v->component(0)) + "," + std::to_string(v->component(1))
                                   : "none");
    return c->returnTop();
  }
  // Pushes the colour of the int32 that follows (red in the low byte).
  static std::uint8_t Color(ExecutionContext* c) {
    const auto v = static_cast<std::uint32_t>(c->reader().readInt32());
    RefPtr<Thing> colour(
        ColorValue_New(Rgba{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}));
    return ValueStack_PushObject(colour.get());
  }
  // Pushes the default font (without a "default.fnt" it has no glyphs).
  static std::uint8_t DefaultFont(ExecutionContext*) {
    RefPtr<Thing> font(new Font());
    return ValueStack_PushObject(font.get());
  }
  // Sets the display's size from the two int32s that follow.
  static std::uint8_t Screen(ExecutionContext* c) {
    const std::int32_t w = c->reader().readInt32();
    const std::int32_t h = c->reader().readInt32();
    Display_setScreenRect(
        ShortRect{0, 0, static_cast<std::int16_t>(w - 1), static_cast<std::int16_t>(h - 1)});
    return c->returnNothing();
  }
  static std::uint8_t Keep(ExecutionContext* c) {
    Kept().emplace_back(ValueStack_At(0)->value());
    return c->returnTop();
  }
};

}  // namespace scenetest
