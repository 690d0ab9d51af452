/*
 * Lays out and draws Unicode text with bitmap fonts in answer to bus messages. Messages fill the
 * numbered styles, of which style 0 is the current one; Draw copies that into Attributes, finds or
 * creates the target sprite, and passes the text to Layout. Layout measures each line first, then
 * walks it again and hands glyphs to PlaceGlyph, which collects them in a GlyphRun that DrawRun
 * paints in batches. Escapes between backslashes switch style, reverse or hide text along the way.
 * Init must come before messages have an effect.
 */
#include "player/unicode_text_out.h"

#include <algorithm>
#include <limits>
#include <new>

#include "common/msgids.h"

namespace {

constexpr std::uint32_t kFontType = FourCC("UFI1");
constexpr std::uint32_t kTableType = FourCC("STBL");
// Measuring without a target lays the text out in a box this deep.
constexpr std::int32_t kMeasureDepth = 32768;
// The most characters a style number is read from.
constexpr std::size_t kStyleDigits = 9;
// Glyphs collected before they are drawn.
constexpr std::size_t kRunBatch = 1024;

constexpr char16_t kBackslash = u'\\';

// `upper` must be a capital ASCII letter, since the small one is found by adding the fixed
// distance between the cases.
bool IsLetter(char16_t c, char16_t upper) {
  return c == upper || c == static_cast<char16_t>(upper + (u'a' - u'A'));
}

// Position just past the next backslash at or after `from`; the end of the
// text when there is none, so an escape without its closing backslash ends
// with the text.
std::size_t SkipEscape(const std::u16string& t, std::size_t from) {
  while (from < t.size() && t[from] != kBackslash) ++from;
  return from < t.size() ? from + 1 : t.size();
}

// The style number of an \F escape whose digits start at `from`, and the
// position after the escape. The number is read like a decimal integer from
// at most nine characters; -1 when there is none.
std::int64_t ReadStyleNumber(const std::u16string& t, std::size_t from, std::size_t* next) {
  std::size_t close = std::min(from, t.size());
  while (close < t.size() && t[close] != kBackslash) ++close;
  *next = close < t.size() ? close + 1 : t.size();
  // Nine characters, spaces and sign included, keep the value far inside 64 bits. Further digits
  // are ignored, yet `next` still goes past the closing backslash.
  const std::size_t stop = std::min(close, from + kStyleDigits);
  std::size_t i = from;
  while (i < stop && t[i] == u' ') ++i;
  // A negative number is read as such, and callers then ignore it because they accept 0 up to
  // kStyles - 1.
  bool negative = false;
  if (i < stop && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
  std::int64_t v = 0;
  bool any = false;
  for (; i < stop && t[i] >= u'0' && t[i] <= u'9'; ++i) {
    v = v * 10 + (t[i] - u'0');
    any = true;
  }
  if (!any) return 0;
  return negative ? -v : v;
}

// Positions are summed in 64 bits and narrowed here, so extreme boxes from a message saturate
// instead of wrapping.
std::int32_t ClampToInt(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Each component is cut to its low byte, so 256 becomes 0. Red 255, green 128, blue 0, alpha 255
// gives FFFF8000.
std::uint32_t Argb(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t a) {
  return (static_cast<std::uint32_t>(a) & 0xFF) << 24 | (static_cast<std::uint32_t>(r) & 0xFF) << 16 |
         (static_cast<std::uint32_t>(g) & 0xFF) << 8 | (static_cast<std::uint32_t>(b) & 0xFF);
}

// The low half holds the foreground and the high half the background, with exactly 256 meaning
// none. 01000005 hex gives foreground 5 and no background. Other values keep their low byte, so
// 261 becomes 5.
void SetIndices(std::int32_t packed, std::int32_t* foreground, std::int32_t* background) {
  const auto bits = static_cast<std::uint32_t>(packed);
  const std::uint32_t low = bits & 0xFFFF, high = bits >> 16;
  *foreground = low == 256 ? CUnicodeTextOut::kNoIndex : static_cast<std::int32_t>(low & 0xFF);
  *background = high == 256 ? CUnicodeTextOut::kNoIndex : static_cast<std::int32_t>(high & 0xFF);
}

}  // namespace

// The locked image a text is drawn into.
struct CUnicodeTextOut::Target {
  LockedImage image;
  // The size that PlaceGlyph mirrors and clamps against. It comes from the locked image in Draw,
  // or from the caller in LayOut, where there is no image.
  std::int64_t width = 0;
  std::int64_t height = 0;
  GlyphRun* run = nullptr;  // the glyphs placed and not drawn yet
  bool draws = true;        // false: the glyphs are only collected
  IntRect inked;            // the cells of the glyphs placed, inside the image
};

// Gives back the reference that LoadFont took, once the last style or running draw sharing the
// font lets go.
CUnicodeTextOut::LoadedFont::~LoadedFont() {
  if (bus_) bus_->ReleaseResource(id_, kFontType);
}

CUnicodeTextOut::CUnicodeTextOut(const std::array<std::uint32_t, 256>* palette_colours)
    : palette_(palette_colours), drawer_(palette_colours) {}

// Fonts carry their own bus pointer, so they still release their resources here after DeInit has
// cleared bus_. The bus must therefore outlive this object.
CUnicodeTextOut::~CUnicodeTextOut() {
  for (Style& s : styles_) {
    s.font.reset();
    s.table.reset();
  }
}

bool CUnicodeTextOut::Init(CDispatcher* bus) {
  if (!bus) return false;
  bus_ = bus;
  bus_->Subscribe(this, MSG_TEXT_DRAW, MSG_TEXT_SET_DIRECTION);
  bus_->Subscribe(this, MSG_TEXT_SET_LAYOUT, 0);
  bus_->Subscribe(this, MSG_TEXT_SET_COLORS, 0);
  bus_->Subscribe(this, MSG_TEXT_DEFINE_STYLE_RGB, 0);
  bus_->Subscribe(this, MSG_TEXT_FONT_SIZE, 0);
  bus_->Subscribe(this, MSG_RESOURCE_UNLOADED, 0);
  return true;
}

// Mirrors Init pair by pair, so a subscription added there needs its counterpart here. Clearing
// bus_ makes a second call do nothing and HandleMessage refuse further messages.
void CUnicodeTextOut::DeInit() {
  if (!bus_) return;
  bus_->Unsubscribe(this, MSG_TEXT_DRAW, MSG_TEXT_SET_DIRECTION);
  bus_->Unsubscribe(this, MSG_TEXT_SET_LAYOUT, 0);
  bus_->Unsubscribe(this, MSG_TEXT_SET_COLORS, 0);
  bus_->Unsubscribe(this, MSG_TEXT_DEFINE_STYLE_RGB, 0);
  bus_->Unsubscribe(this, MSG_TEXT_FONT_SIZE, 0);
  bus_->Unsubscribe(this, MSG_RESOURCE_UNLOADED, 0);
  bus_ = nullptr;
}

int CUnicodeTextOut::HandleMessage(MessageRecord* msg, MsgWord* result) {
  if (!bus_) return 0;
  Style& current = styles_[0];
  // Style numbers come straight from the message, so they are range-checked before indexing; a
  // null here makes the callers answer 0.
  auto style_number = [&]() -> Style* {
    const std::int32_t n = msg->IntArg(0);
    return n >= 0 && n < kStyles ? &styles_[static_cast<std::size_t>(n)] : nullptr;
  };
  switch (msg->id) {
    case MSG_TEXT_DRAW: {
      IntRect box;
      box.Set(msg->IntArg(2), msg->IntArg(3), msg->IntArg(4), msg->IntArg(5));
      *result = Draw(msg->IntArg(0), msg->IntArg(1), box);
      return 1;
    }
    case MSG_TEXT_SET_FONT: {
      // Setting a font also resets the colours, even when loading fails, so colour messages must
      // follow the font message to have a lasting effect.
      const bool loaded = LoadFont(current, static_cast<std::uint32_t>(msg->IntArg(0)));
      current.foreground = current.background = kNoIndex;
      current.colour1 = current.colour2 = kDefaultColour;
      current.explicit_colours = false;
      *result = loaded ? 1 : 0;
      return 1;
    }
    case MSG_TEXT_SET_COLOR_TABLE:
      *result = LoadTable(current, static_cast<std::uint32_t>(msg->IntArg(0))) ? 1 : 0;
      return 1;
    case MSG_TEXT_SET_COLOR_INDEX:
      SetIndices(msg->IntArg(0), &current.foreground, &current.background);
      current.explicit_colours = false;
      return 1;
    case MSG_TEXT_DEFINE_STYLE: {
      Style* s = style_number();
      if (!s) {
        *result = 0;
        return 1;
      }
      // Both loads run before the results are combined, because joining the calls with || would
      // skip the table whenever the font loaded.
      const bool font = LoadFont(*s, static_cast<std::uint32_t>(msg->IntArg(1)));
      const bool table = LoadTable(*s, static_cast<std::uint32_t>(msg->IntArg(2)));
      SetIndices(msg->IntArg(3), &s->foreground, &s->background);
      s->direction = msg->IntArg(4);
      s->explicit_colours = false;
      *result = font || table ? 1 : 0;
      return 1;
    }
    case MSG_TEXT_SET_DIRECTION:
      current.direction = msg->IntArg(0);
      return 1;
    case MSG_TEXT_SET_COLORS:
      current.colour1 = Argb(msg->IntArg(0), msg->IntArg(1), msg->IntArg(2), msg->IntArg(3));
      current.colour2 = Argb(msg->IntArg(4), msg->IntArg(5), msg->IntArg(6), msg->IntArg(7));
      current.explicit_colours = true;
      return 1;
    case MSG_TEXT_DEFINE_STYLE_RGB: {
      Style* s = style_number();
      if (!s) {
        *result = 0;
        return 1;
      }
      const bool font = LoadFont(*s, static_cast<std::uint32_t>(msg->IntArg(1)));
      s->direction = msg->IntArg(2);
      s->colour1 = Argb(msg->IntArg(3), msg->IntArg(4), msg->IntArg(5), msg->IntArg(6));
      s->colour2 = Argb(msg->IntArg(7), msg->IntArg(8), msg->IntArg(9), msg->IntArg(10));
      s->explicit_colours = true;
      *result = font ? 1 : 0;
      return 1;
    }
    case MSG_TEXT_FONT_SIZE:
      *result = FontSize(msg->IntArg(0));
      return 1;
    case MSG_TEXT_SET_LAYOUT:
      alignment_ = msg->IntArg(0);
      multi_line_ = msg->IntArg(1) == 0;
      return 1;
    case MSG_RESOURCE_UNLOADED:
      ResourceGone(static_cast<std::uint32_t>(msg->IntArg(0)), static_cast<std::uint32_t>(msg->IntArg(1)));
      return 1;
    default:
      // Other ids inside the subscribed range count as handled although nothing is done for them.
      return msg->id >= MSG_TEXT_DRAW && msg->id <= MSG_TEXT_SET_DIRECTION ? 1 : 0;
  }
}

// Gives the style a font, sharing one that another style already holds so the resource is parsed
// once. On failure the style is left with no font and id 0, not with its former font.
bool CUnicodeTextOut::LoadFont(Style& style, std::uint32_t id) {
  if (style.font && style.font->Font() && style.font_id == id) return true;
  // Dropped before the search, so the loop below cannot match this style itself.
  style.font.reset();  // deleted here when no other style holds it
  style.font_id = 0;
  for (const Style& other : styles_) {
    if (other.font && other.font->Font() && other.font_id == id) {
      style.font = other.font;
      style.font_id = id;
      return true;
    }
  }
  const auto* data = static_cast<const std::uint8_t*>(bus_->GetResource(id, kFontType));
  if (!data) return false;
  std::unique_ptr<CUfiFont> font;
  try {
    // Parsing allocates by the glyph count in the data; running out of memory is treated like an
    // unreadable font, so the reference is still released below.
    font = CUfiFont::Parse(data, bus_->GetResourceSize(id, kFontType));
  } catch (const std::bad_alloc&) {
    font.reset();
  }
  if (!font) {
    bus_->ReleaseResource(id, kFontType);
    return false;
  }
  // The reference stays with the font: its glyphs are read in place.
  style.font = std::make_shared<LoadedFont>(bus_, id, std::move(font));
  style.font_id = id;
  return true;
}

bool CUnicodeTextOut::LoadTable(Style& style, std::uint32_t id) {
  style.table.reset();
  style.table_id = 0;
  if (!bus_->GetResource(id, kTableType)) return false;
  style.table = std::make_unique<HeldResource>(bus_, id, kTableType);
  style.table_id = id;
  return true;
}

// Id 0 asks for the current font, while a positive id is looked up without loading it into a
// style. IsFont guarantees the header, so byte 10, the same one Parse stores as the size, can be
// read.
std::int32_t CUnicodeTextOut::FontSize(std::int32_t id) {
  if (id == 0) {
    const CUfiFont* f = styles_[0].font ? styles_[0].font->Font() : nullptr;
    return f ? f->Size() : 0;
  }
  if (id < 0) return 0;
  const auto uid = static_cast<std::uint32_t>(id);
  const auto* data = static_cast<const std::uint8_t*>(bus_->GetResource(uid, kFontType));
  if (!data) return 0;
  const std::int32_t size = CUfiFont::IsFont(data, bus_->GetResourceSize(uid, kFontType)) ? data[10] : 0;
  bus_->ReleaseResource(uid, kFontType);
  return size;
}

void CUnicodeTextOut::ResourceGone(std::uint32_t id, std::uint32_t type) {
  for (Style& s : styles_) {
    if (type == kFontType && s.font && s.font_id == id) {
      // Several styles may share one LoadedFont, and each of them must drop it, so the loop runs
      // on after a match. Forget comes before reset because the object can live on in a draw's
      // Attributes.
      s.font->Forget();  // also for every draw that holds it right now
      s.font.reset();
      s.font_id = 0;
    }
    if (type == kTableType && s.table && s.table_id == id) {
      s.table->Forget();
      s.table.reset();
      s.table_id = 0;
    }
  }
}

// Overlays a style on the running attributes: a missing font, a missing index or direction 0 keeps
// what was there, while the colours are always replaced. `n` is not checked here, so callers test
// the range first.
void CUnicodeTextOut::ApplyStyle(std::int32_t n, Attributes& attrs) const {
  const Style& s = styles_[static_cast<std::size_t>(n)];
  if (s.font && s.font->Font()) attrs.font = s.font;
  if (s.foreground != kNoIndex) attrs.foreground = s.foreground;
  if (s.background != kNoIndex) attrs.background = s.background;
  attrs.colour1 = s.colour1;
  attrs.colour2 = s.colour2;
  attrs.explicit_colours = s.explicit_colours;
  if (s.direction != 0) attrs.direction = s.direction;
}

// An index outside 0 to 255 falls back to entry 0, and without a palette the colour is 0.
std::uint32_t CUnicodeTextOut::PaletteColour(std::int64_t index) const {
  if (!palette_) return 0;
  return (*palette_)[index >= 0 && index <= 255 ? static_cast<std::size_t>(index) : 0];
}

// Returns a private copy, since Layout reverses parts of its text in place and the store's
// characters must stay as they are. A missing string, a refused range or a lack of memory all give
// empty text.
std::u16string CUnicodeTextOut::ReadText(std::int32_t string) {
  MessageBuf<1> ask_length(MSG_STRING_LENGTH, IntWord(string));
  const auto length = static_cast<std::int64_t>(static_cast<std::int32_t>(Send(ask_length)));
  if (length <= 0) return {};
  MessageBuf<1> ask_chars(MSG_STRING_CHARS, IntWord(string));
  // The characters must lie where the store's answer says, all of them.
  const auto* chars = WordArray<const char16_t>(Send(ask_chars), length);
  if (!chars) return {};
  try {
    return std::u16string(chars, static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// The copy shares ownership of the font, so the font object outlives a style change made while a
// draw is sending messages.
CUnicodeTextOut::Attributes CUnicodeTextOut::CurrentAttributes() const {
  Attributes attrs;
  const Style& s = styles_[0];
  attrs.font = s.font;
  attrs.foreground = s.foreground;
  attrs.background = s.background;
  attrs.direction = s.direction;
  attrs.colour1 = s.colour1;
  attrs.colour2 = s.colour2;
  attrs.explicit_colours = s.explicit_colours;
  return attrs;
}

// Collects the glyphs without drawing, for a caller that wants the run itself. Unlike Draw, it
// neither mirrors nor clips the box. The text is taken by value because Layout may reorder it.
std::int32_t CUnicodeTextOut::LayOut(std::u16string text, const IntRect& box, std::int32_t width,
                                     std::int32_t height, GlyphRun* run) {
  Attributes attrs = CurrentAttributes();
  Target target;
  target.width = width;
  target.height = height;
  target.run = run;
  // Must stay false here: no image is locked, so a full batch must not reach DrawRun.
  target.draws = false;
  run->Clear();
  return Layout(text, attrs, box, &target);
}

// Handles three cases: sprite 0 only measures, an existing sprite is drawn into, and an unknown
// one is created to fit the measured text. Returns the text's height, or 0 when an existing sprite
// cannot be locked as ARGB or the clipped box is empty.
std::int32_t CUnicodeTextOut::Draw(std::int32_t sprite, std::int32_t string, IntRect box) {
  Attributes attrs = CurrentAttributes();

  Target target;
  target.image.bus = bus_;
  bool drawing = false;
  bool mirrored = false;  // the box was turned round for right-to-left drawing
  if (sprite != 0) {
    MessageBuf<2> find(MSG_SPRITE_FIND, IntWord(sprite), IntWord(0));
    if (Send(find) != 0) {
      if (!target.image.LockChecked(sprite, 0, kLockWantArgb | kLockNoResourceFallback) ||
          !target.image.IsArgb())
        return 0;
      drawing = true;
      const std::int32_t w = target.image.width;
      // PlaceGlyph mirrors each glyph over the image width, so the box is mirrored first to cancel
      // that. In an image 200 wide, a box of 20 to 80 becomes 120 to 180, and a glyph placed at
      // 120 ends at column 80, the right edge asked for. An all-zero box must stay as it is, or
      // the whole-image test below would miss it.
      mirrored = attrs.direction == kRightToLeft && !(box.left == box.right && box.top == box.bottom);
      if (mirrored)
        box.Set(ClampToInt(std::int64_t{w} - box.right), box.top, ClampToInt(std::int64_t{w} - box.left),
                box.bottom);
    } else {
      // A new sprite as wide as the box and as deep as the text reaches: a
      // tall line above a short one goes below the last line's bottom, and
      // a sprite only as high as that would hold neither.
      IntRect measure = box;
      measure.top = 0;
      measure.bottom = kMeasureDepth;
      std::u16string measured_text = ReadText(string);
      Attributes measured_attrs = attrs;
      std::int64_t deepest = 0;
      const std::int32_t measured = Layout(measured_text, measured_attrs, measure, nullptr, &deepest);
      // If the first line advances 30 but reaches 38, and the second reaches 6 below its own top,
      // Layout returns 36 while the deepest point is 38.
      const std::int32_t height = std::max(measured, ClampToInt(deepest));
      box.bottom = ClampToInt(std::int64_t{box.top} + height);
      const std::int64_t width = box.Width();
      if (height != 0 && width > 0 && width <= std::numeric_limits<std::int32_t>::max()) {
        MessageBuf<7> create(MSG_CREATE_IMAGE, IntWord(sprite), IntWord(static_cast<std::int32_t>(width)),
                             IntWord(height), 0, 0, 0, 0);
        if (Send(create) != 0) {
          MessageBuf<5> place(MSG_SPRITE_FROM_BMAP, IntWord(sprite), 0, IntWord(box.left), IntWord(box.top),
                              0);
          Send(place);
          // The new image holds just the text, so from here the box is relative to the image and
          // not to the place where the sprite was put.
          box.Set(0, 0, static_cast<std::int32_t>(width), height);
          if (const CUfiFont* f = attrs.Font()) {
            SetDrawModeMessage mode(sprite, 0, f->Mode() < 3 ? 1 : 0);
            Send(mode);
          }
        }
      }
      // Also reached when nothing was created; the lock then decides between drawing and returning
      // the measured height.
      if (!target.image.LockChecked(sprite, 0, kLockWantArgb | kLockNoResourceFallback) ||
          !target.image.IsArgb())
        return measured;  // measured only
      drawing = true;
    }
  }

  if (drawing) {
    target.width = target.image.width;
    target.height = target.image.height;
    if (box.left == 0 && box.top == 0 && box.right == 0 && box.bottom == 0) {
      box.Set(0, 0, target.image.width, target.image.height);
    } else {
      // Clipping comes before layout, so lines wrap at the image's edge when the box reaches
      // beyond it.
      box.Set(std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, target.image.width),
              std::min(box.bottom, target.image.height));
    }
    if (box.IsEmpty()) return 0;
  } else {
    box.top = 0;
    box.bottom = kMeasureDepth;
  }

  // Read afresh, because the measuring pass may have reversed parts of its own copy.
  std::u16string text = ReadText(string);
  target.run = &run_;
  run_.Clear();
  const std::int32_t height = Layout(text, attrs, box, drawing ? &target : nullptr);
  if (drawing) {
    // Draws what is left over, since PlaceGlyph empties the run only when a batch is full.
    DrawRun(target);
    // The box as the caller gave it (a right-to-left text lies in it, drawn
    // at the mirrored columns), and wherever a glyph went beyond it: a style
    // may switch the direction inside the text.
    IntRect changed = box;
    if (mirrored)
      changed.Set(target.image.width - box.right, box.top, target.image.width - box.left, box.bottom);
    changed = UnionRects(changed, target.inked);
    InvalidateRectMessage invalidate(sprite, 0, changed.left, changed.top, changed.right, changed.bottom);
    Send(invalidate);
  }
  return height;
}

// Returns the height from the top of the box and places glyphs when there is a target. Both passes
// must treat escapes and advances alike, or the drawn line would not match its measured width.
// `attrs` carries style changes from line to line, and `t` is altered by the D escape.
std::int32_t CUnicodeTextOut::Layout(std::u16string& t, Attributes& attrs, const IntRect& box, Target* target,
                                     std::int64_t* deepest) {
  const std::size_t n = t.size();
  const std::int64_t box_width = box.Width();
  std::int64_t pen_y = box.top;
  std::int64_t result = 0;
  bool hidden = false;
  bool reversed = false;
  std::size_t pos = 0;

  while (pos < n) {
    // Measure one line with a copy of the attributes.
    struct Mark {
      std::size_t at = 0;
      std::int64_t width = 0, extent = 0;
      bool set = false;
    };
    Mark brk, stop;
    bool by_return = false, ran_through = false;
    {
      // Measuring may read past the point where the line is finally cut, so styles met there must
      // not leak into `attrs`.
      Attributes m = attrs;
      std::int64_t width = 0, extent = 0;
      bool after_non_space = false;
      std::size_t i = pos;
      for (;;) {
        if (i >= n) {
          ran_through = true;
          stop = {n, width, extent, true};
          break;
        }
        char16_t c = t[i];
        if (c == u'\n') {
          ++i;
          continue;
        }
        if (c == u'\r') {
          by_return = true;
          stop = {i, width, extent, true};
          break;
        }
        // Remembers the backslash of an escaped character, so that a line cut here keeps both
        // units together.
        const std::size_t unit = i;
        if (c == kBackslash) {
          if (i + 1 >= n) {
            i = n;
            continue;
          }
          const char16_t letter = t[i + 1];
          if (IsLetter(letter, u'D') || IsLetter(letter, u'H')) {
            i = SkipEscape(t, i + 2);
            continue;
          }
          if (IsLetter(letter, u'F')) {
            const std::int64_t style = ReadStyleNumber(t, i + 2, &i);
            if (style >= 0 && style < kStyles) ApplyStyle(static_cast<std::int32_t>(style), m);
            continue;
          }
          c = letter;  // drawn as it stands
          ++i;
        }
        // Only the first space of a group is a break, which keeps trailing spaces out of the
        // line's width. In a box 50 wide with advances of 10, "abc defg" breaks at index 3 with
        // width 30 when "e" would reach 60.
        if (c == u' ' && after_non_space) brk = {unit, width, extent, true};
        const CUfiFont* font = m.Font();
        const CUfiFont::Glyph* g = font ? font->Find(static_cast<std::uint16_t>(c)) : nullptr;
        const std::int64_t advance = g ? g->Advance() : 0;
        // Spaces may overhang the box; they never force a break themselves.
        if (c != u' ' && width + advance > box_width) {
          stop = {unit, width, extent, true};
          break;
        }
        if (g) {
          width += advance;
          // How far the glyph's bottom lies below the top of the line: size 16 and descent 4 give
          // 20.
          extent = std::max<std::int64_t>(extent, std::int64_t{font->Size()} + g->descent);
        }
        after_non_space = c != u' ';
        ++i;
      }
    }
    Mark line = stop;
    // Single-line text is cut at the character that does not fit instead of going back to a space.
    if (!by_return && !ran_through && brk.set && brk.width > 0 && multi_line_) line = brk;
    // Guarantees progress: when even the first glyph is too wide, or no glyph with an advance is
    // left, the loop would otherwise stay at the same place. A return may end an empty line, since
    // it is skipped below.
    if (line.width == 0 && !by_return) return ClampToInt(pen_y - box.top);

    result = pen_y + line.extent - box.top;
    if (deepest) *deepest = std::max(*deepest, result);
    // A line reaching below the box is not drawn, but the returned height already includes it.
    if (pen_y + line.extent > box.bottom) break;

    std::int64_t x = box.left;
    if (alignment_ == 2)
      x = box.right - line.width;
    else if (alignment_ != 0)
      x = box.left + (box.right - line.width - box.left) / 2;

    // Draw the characters of the line.
    std::int64_t line_advance = 0;
    std::size_t i = pos;
    while (i < line.at && i < n) {
      char16_t c = t[i];
      if (c == u'\n') {
        ++i;
        continue;
      }
      if (c == kBackslash) {
        if (i + 1 >= n) {
          i = n;
          break;
        }
        const char16_t letter = t[i + 1];
        if (IsLetter(letter, u'D')) {
          const std::size_t from = SkipEscape(t, i + 2);
          // The opening escape reverses everything up to the next D escape in place, so "abc"
          // between two of them is then read as "cba". The closing one only clears the flag, which
          // outlives the line because the pair may span several.
          if (reversed) {
            reversed = false;
          } else {
            std::size_t to = from;
            while (to < n && !(t[to] == kBackslash && to + 1 < n && IsLetter(t[to + 1], u'D'))) ++to;
            std::reverse(t.begin() + static_cast<std::ptrdiff_t>(from),
                         t.begin() + static_cast<std::ptrdiff_t>(to));
            reversed = true;
          }
          i = from;
          continue;
        }
        if (IsLetter(letter, u'F')) {
          const std::int64_t style = ReadStyleNumber(t, i + 2, &i);
          // Applied to `attrs` itself this time, so the style holds for the following lines too.
          if (style >= 0 && style < kStyles) ApplyStyle(static_cast<std::int32_t>(style), attrs);
          continue;
        }
        if (IsLetter(letter, u'H')) {
          // A 0 after the letter shows text again and anything else hides it. Hidden glyphs still
          // advance x, which is why measuring can skip this escape.
          hidden = !(i + 2 < n && t[i + 2] == u'0');
          i = SkipEscape(t, i + 2);
          continue;
        }
        c = letter;
        ++i;
      }
      const CUfiFont* font = attrs.Font();
      const std::int64_t size = font ? font->Size() : 0;
      // The largest font size used sets the distance to the next line, even for characters the
      // font lacks.
      line_advance = std::max(line_advance, size);
      const CUfiFont::Glyph* g = font ? font->Find(static_cast<std::uint16_t>(c)) : nullptr;
      if (g) {
        if (!hidden && target) PlaceGlyph(*font, *g, x, pen_y + size, attrs, *target);
        x += g->Advance();
      }
      ++i;
    }

    // Swallows the break itself, so the next line does not begin with the space it was split at.
    pos = line.at;
    while (pos < n && (t[pos] == u'\n' || t[pos] == u'\r' || t[pos] == u' ')) ++pos;
    pen_y += line_advance;
    if (!multi_line_) break;
  }
  return ClampToInt(result);
}

// `y` is the baseline and `x` the pen position before the bearing. Right-to-left text uses the
// right bearing and is mirrored: in an image 200 wide, x 10, bearing 1 and width 8 give 200 - 19 =
// 181.
void CUnicodeTextOut::PlaceGlyph(const CUfiFont& font, const CUfiFont::Glyph& g, std::int64_t x,
                                 std::int64_t y, const Attributes& attrs, Target& target) {
  const bool rtl = attrs.direction == kRightToLeft;
  std::int64_t left = x + (rtl ? g.right : g.left);
  const std::int64_t top = y + g.descent - g.height;
  if (rtl) left = target.width - (left + g.width);
  // Clamping both edges keeps the redraw area inside the image: a glyph 8 wide at -5 covers
  // columns 0 to 3, and one wholly outside shrinks to nothing.
  const IntRect cell{ClampToInt(std::clamp<std::int64_t>(left, 0, target.width)),
                     ClampToInt(std::clamp<std::int64_t>(top, 0, target.height)),
                     ClampToInt(std::clamp<std::int64_t>(left + g.width, 0, target.width)),
                     ClampToInt(std::clamp<std::int64_t>(top + g.height, 0, target.height))};
  target.inked = UnionRects(target.inked, cell);
  GlyphInk ink;
  // Explicit colours take the place of the palette index. The colour is resolved now, so a later
  // style change does not affect glyphs already collected.
  ink.foreground = attrs.explicit_colours ? attrs.colour1 : PaletteColour(attrs.foreground);
  ink.colour1 = attrs.colour1;
  ink.colour2 = attrs.colour2;
  ink.explicit_colours = attrs.explicit_colours;
  target.run->Add(font, g, left, top, ink);
  if (target.draws && target.run->Size() >= kRunBatch) DrawRun(target);
}

// Needs a locked ARGB image, which Draw checks before it lays out text, because the pixels are
// used as 32-bit values.
void CUnicodeTextOut::DrawRun(Target& target) {
  GlyphTarget pixels;
  pixels.pixels = static_cast<std::uint32_t*>(target.image.pixels);
  pixels.pitch = target.image.pitch;
  pixels.width = static_cast<std::int32_t>(target.width);
  pixels.height = static_cast<std::int32_t>(target.height);
  if (plain_drawing_)
    drawer_.DrawPlain(*target.run, pixels);
  else
    drawer_.Draw(*target.run, pixels);
  // Emptied after each batch so that no glyph is painted twice and the next batch starts from
  // zero.
  target.run->Clear();
}
