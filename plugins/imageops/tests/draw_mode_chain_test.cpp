// Chains of random operations on a few images of different sizes, each
// image's stored draw mode checked against its pixels after every step: the
// later draws trust the mode and take its shortcuts, so a mode that no longer
// describes the pixels makes pictures come out wrong. The operations include
// those that make, grow or shrink their destination (mixes, loads, fills that
// crop to what they filled).
#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "common/pixel_forms.h"
#include "plugins/imageops/tests/imageops_fixture.h"
#include "testkit/data_streams.h"
#include "testkit/image_files.h"

namespace imageops_test {
namespace {

constexpr std::int32_t kW = 10, kH = 8;  // the largest picture a chain starts with
constexpr std::int32_t kImages[] = {1, 2, 3, 4};
constexpr std::int32_t kFile = 900;  // data handle of the picture files loaded

class DrawModeChain : public ImageOpsTest {
 protected:
  testkit::FakeDataStreams streams_{bus_};
  std::vector<std::int32_t> ids_;  // the images of this chain
  std::int32_t next_new_id_ = 100;
  std::uint32_t seed_ = 1;
  int Next(int n) {
    seed_ = seed_ * 1103515245u + 12345u;
    return static_cast<int>((seed_ >> 16) % static_cast<std::uint32_t>(n));
  }
  template <class T, std::size_t N>
  T Pick(const T (&v)[N]) {
    return v[Next(static_cast<int>(N))];
  }
  std::int32_t AnyImage() { return ids_[static_cast<std::size_t>(Next(static_cast<int>(ids_.size())))]; }
  // An image of the chain, or now and then an id that names none yet.
  std::int32_t AnyDestination() { return Next(4) ? AnyImage() : next_new_id_++; }
  // A destination the operation made becomes part of the chain.
  void Adopt(std::int32_t id) {
    if (owner_.Find(id) && std::find(ids_.begin(), ids_.end(), id) == ids_.end()) ids_.push_back(id);
  }
  std::uint32_t Alpha(int mode) {
    static constexpr std::uint32_t kPartial[] = {1, 77, 128, 200, 254};
    if (mode == kDrawModeCopy) return 255;
    if (mode == kDrawModeOpaque || Next(3) == 0) return Next(2) ? 255u : 0u;
    return kPartial[Next(5)];
  }
  void AddRandomImage(std::int32_t id) {
    const int mode = Next(3);
    const std::int32_t w = 3 + Next(kW - 2), h = 3 + Next(kH - 2);
    Words px(static_cast<std::size_t>(w * h));
    for (auto& p : px)
      p = Alpha(mode) << 24 | static_cast<std::uint32_t>(Next(256) << 16 | Next(256) << 8 | Next(256));
    owner_.AddImage(id, w, h, px, mode);
  }

  // A small picture file: a TGA with a colour map whose entries carry alpha,
  // a 32-bit TGA or a 24-bit BMP.
  std::string RandomPictureFile(std::string* kind) {
    const std::int32_t w = 1 + Next(kW + 4), h = 1 + Next(kH + 4);
    switch (Next(3)) {
      case 0: {
        testkit::TgaLayout t;
        t.image_type = 1;
        t.map_length = 4;
        t.map_entry_bits = 32;
        const int mode = Next(3);
        for (int i = 0; i < 4; ++i) {
          t.map += static_cast<char>(Next(256));
          t.map += static_cast<char>(Next(256));
          t.map += static_cast<char>(Next(256));
          t.map += static_cast<char>(Alpha(mode));
        }
        t.width = static_cast<std::uint16_t>(w);
        t.height = static_cast<std::uint16_t>(h);
        t.depth = 8;
        for (std::int32_t i = 0; i < w * h; ++i) t.pixels += static_cast<char>(Next(4));
        *kind = "colour-mapped TGA";
        return testkit::BuildTga(t);
      }
      case 1: {
        testkit::TgaLayout t;
        t.width = static_cast<std::uint16_t>(w);
        t.height = static_cast<std::uint16_t>(h);
        t.depth = 32;
        const int mode = Next(3);
        for (std::int32_t i = 0; i < w * h; ++i) {
          for (int c = 0; c < 3; ++c) t.pixels += static_cast<char>(Next(256));
          t.pixels += static_cast<char>(Alpha(mode));
        }
        *kind = "32-bit TGA";
        return testkit::BuildTga(t);
      }
      default: {
        testkit::BmpLayout b;
        b.width = w;
        b.height = h;
        const auto row = testkit::BmpRowLength(24, w);
        for (std::int64_t i = 0; i < row * h; ++i) b.rows += static_cast<char>(Next(256));
        *kind = "BMP";
        return testkit::BuildBmp(b);
      }
    }
  }

  // Empty when the stored mode describes the pixels: mode 2, every alpha
  // 255; mode 1, every alpha 0 or 255.
  std::string ModeLie(std::int32_t id) const {
    const int mode = owner_.Mode(id);
    if (mode < 0) return {};  // not made (yet)
    for (std::uint32_t p : owner_.Pixels(id)) {
      const std::uint32_t a = p >> 24;
      if ((mode == kDrawModeCopy && a != 255) || (mode == kDrawModeOpaque && a != 0 && a != 255)) {
        std::ostringstream out;
        out << "image " << id << " has mode " << mode << " and a pixel of alpha " << a;
        return out.str();
      }
    }
    return {};
  }

  // One random operation through its message; its text for the report.
  std::string Step() {
    static constexpr int kChannels[] = {0x1111, 0x1110, 0x0001,  0x1001, 0x0010,
                                        0x1101, 0x0100, 0x10001, 0x11111};
    std::ostringstream op;
    const std::int32_t a = AnyImage(), b = AnyImage();
    const int channels = Pick(kChannels);
    switch (Next(9)) {
      case 0: {  // draw, scaled or not, with or without a mask
        static constexpr int kTypes[] = {1, 2, 3, 4, 5, 6, 11, 12};
        static constexpr int kExtra[] = {0, 0, 0, 100, -100};
        const int type = Pick(kTypes), extra = Pick(kExtra);
        const int dx = Next(12) - 4, dy = Next(10) - 3, dw = Next(3) ? 0 : 2 + Next(12),
                  dh = Next(3) ? 0 : 2 + Next(10);
        const std::int32_t mask = Next(3) ? 0 : AnyImage();
        op << "draw " << b << " onto " << a << " at " << dx << "," << dy << " size " << dw << "x" << dh
           << " channels " << std::hex << channels << std::dec << " mask " << mask << " type " << type
           << " extra " << extra;
        Send(MSG_DRAW_IMAGE, Args({a, b, dx, dy, dw, dh, Next(3), Next(3), 0, 0, channels, mask, Next(3) - 1,
                                   Next(3) - 1, type, extra}));
        break;
      }
      case 1: {  // compose, with or without a mask
        static constexpr int kTypes[] = {2, 3, 4, 7, 8, 9, 10, 14, 15, 16};
        static constexpr int kAmounts[] = {0, 50, 128, 255, 100, 0x6464};
        static constexpr int kAlphas[] = {0, 128, 255};
        const int type = Pick(kTypes), amount = Pick(kAmounts), alpha = Pick(kAlphas);
        const std::int32_t mask = Next(3) ? 0 : AnyImage();
        op << "compose " << a << " type " << type << " amount " << amount << " alpha " << alpha
           << " channels " << std::hex << channels << std::dec << " mask " << mask;
        Send(MSG_COMPOSE_RECT, Args({a, Next(256), Next(256), Next(256), alpha, Next(6) - 1, Next(5) - 1,
                                     Next(3) ? 0 : 1 + Next(kW), Next(3) ? 0 : 1 + Next(kH), channels, mask,
                                     Next(3) - 1, Next(3) - 1, type, amount}));
        break;
      }
      case 2: {  // a mix of two rectangles into an image that is made or re-shaped to their size
        static constexpr int kTypes[] = {17, 18, 19, 20, 21};
        static constexpr int kAmounts[] = {0, 60, 128, 255};
        const int type = Pick(kTypes), amount = Pick(kAmounts);
        const std::int32_t dst = AnyDestination();
        const bool whole = Next(3) == 0;
        const int x1 = whole ? 0 : Next(5) - 2, y1 = whole ? 0 : Next(5) - 2, x2 = whole ? 0 : Next(5) - 2,
                  y2 = whole ? 0 : Next(5) - 2, w = whole ? kW : 1 + Next(kW + 3),
                  h = whole ? kH : 1 + Next(kH + 3);
        std::array<std::int32_t, 9> record{};
        if (type == 17)
          record = {Next(256), Next(256), Next(256), Pick(kAmounts)};
        else if (type == 18)
          record = {Next(2) ? 0 : Pick(kAmounts), Next(1000)};
        else if (type == 21)
          record = {1, 1, 1, 1, Next(3), 1, 1, 1, 1};
        const int parameter = type == 18 ? 1 + Next(4) : 3;
        op << "mix " << a << " at " << x1 << "," << y1 << " and " << b << " at " << x2 << "," << y2
           << " size " << w << "x" << h << " into " << dst << " type " << type << " amount " << amount
           << " channels " << std::hex << channels << std::dec;
        Send(MSG_MIX_IMAGES, Args({a, b, dst, x1, y1, x2, y2, w, h, channels, type, parameter, amount,
                                   Next(5) ? P(record.data()) : 0}));
        Adopt(dst);
        break;
      }
      case 3: {  // flood fill, plain or with a pattern
        static constexpr int kAlphas[] = {-1, 0, 128, 255};
        static constexpr int kTypes[] = {1, 2, 20};
        static constexpr int kTolerances[] = {0, 0, 40};
        const int type = Pick(kTypes), alpha = Pick(kAlphas), tolerance = Pick(kTolerances);
        std::array<std::uint32_t, 4> pattern;
        for (auto& p : pattern) p = Alpha(Next(3)) << 24 | 0x123456u;
        const bool patterned = Next(2) == 0;
        // With the two out pointers the written image is cropped to what was filled.
        const bool cropped = Next(3) == 0;
        std::int32_t left = 0, top = 0;
        op << "fill " << a << " from " << b << " type " << type << " alpha " << alpha << " tolerance "
           << tolerance << (patterned ? " patterned" : "") << (cropped ? " cropped" : "");
        Send(MSG_FLOOD_FILL,
             Args({b, a, Next(256), Next(256), Next(256), alpha, Next(2) ? 0xFFFF : 0x000F, Next(kW),
                   Next(kH), type, tolerance, cropped ? P(&left) : 0, cropped ? P(&top) : 0,
                   patterned ? 4 : 0, patterned ? P(pattern.data()) : 0}));
        break;
      }
      case 4: {  // one pixel
        static constexpr int kAlphas[] = {-1, 0, 128, 255};
        const int alpha = Pick(kAlphas);
        op << "set a pixel of " << a << " alpha " << alpha;
        Send(MSG_SET_PIXEL, Args({a, Next(kW), Next(kH), Next(256), -1, 7, alpha}));
        break;
      }
      case 5: {  // a turn or a mirror
        op << "turn " << b << " into " << a;
        Send(MSG_ROTATE_FLIP, Args({a, b, Next(2), Next(2), Next(4)}));
        break;
      }
      case 6: {  // an affine render
        float record[6] = {0.9f, 0.3f, -0.2f, 1.1f, static_cast<float>(Next(4)), static_cast<float>(Next(4))};
        op << "affine " << b << " into " << a;
        Send(MSG_AFFINE_TRANSFORM, Args({a, b, P(record)}));
        break;
      }
      case 7: {  // a picture file loaded into an image, made or re-shaped to the picture's size
        std::string kind;
        streams_.Put(kFile, RandomPictureFile(&kind));
        const std::int32_t dst = AnyDestination();
        op << "load a " << kind << " into " << dst;
        Send(MSG_IMPORT_IMAGE, Args({kFile, dst, 0, 0}));
        Adopt(dst);
        break;
      }
      default:  // a fresh picture now and then
        op << "new picture " << a;
        AddRandomImage(a);
        break;
    }
    return op.str();
  }
};

TEST_F(DrawModeChain, StoredModeDescribesThePixelsAfterEveryStep) {
  for (std::uint32_t chain = 0; chain < 300; ++chain) {
    seed_ = chain * 7919u + 1;
    ids_.assign(std::begin(kImages), std::end(kImages));
    for (std::int32_t id : kImages) AddRandomImage(id);
    std::string history;
    for (int step = 0; step < 40; ++step) {
      history += Step() + "\n";
      for (std::int32_t id : ids_) {
        const std::string lie = ModeLie(id);
        ASSERT_TRUE(lie.empty()) << "chain " << chain << " step " << step << ": " << lie << " after\n"
                                 << history;
      }
    }
    bus_.ClearLog();
  }
}

}  // namespace
}  // namespace imageops_test
