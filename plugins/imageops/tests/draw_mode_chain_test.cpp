// Chains of random operations on a few images, each image's stored draw
// mode checked against its pixels after every step: the later draws trust
// the mode and take its shortcuts, so a mode that no longer describes the
// pixels makes pictures come out wrong.
#include <array>
#include <sstream>
#include <string>

#include "common/pixel_forms.h"
#include "plugins/imageops/tests/imageops_fixture.h"

namespace imageops_test {
namespace {

constexpr std::int32_t kW = 10, kH = 8;
constexpr std::int32_t kImages[] = {1, 2, 3, 4};

class DrawModeChain : public ImageOpsTest {
 protected:
  std::uint32_t seed_ = 1;
  int Next(int n) {
    seed_ = seed_ * 1103515245u + 12345u;
    return static_cast<int>((seed_ >> 16) % static_cast<std::uint32_t>(n));
  }
  template <class T, std::size_t N>
  T Pick(const T (&v)[N]) {
    return v[Next(static_cast<int>(N))];
  }
  std::int32_t AnyImage() { return Pick(kImages); }
  std::uint32_t Alpha(int mode) {
    static constexpr std::uint32_t kPartial[] = {1, 77, 128, 200, 254};
    if (mode == kDrawModeCopy) return 255;
    if (mode == kDrawModeOpaque || Next(3) == 0) return Next(2) ? 255u : 0u;
    return kPartial[Next(5)];
  }
  void AddRandomImage(std::int32_t id) {
    const int mode = Next(3);
    Words px(static_cast<std::size_t>(kW * kH));
    for (auto& p : px)
      p = Alpha(mode) << 24 | static_cast<std::uint32_t>(Next(256) << 16 | Next(256) << 8 | Next(256));
    owner_.AddImage(id, kW, kH, px, mode);
  }

  // Empty when the stored mode describes the pixels: mode 2, every alpha
  // 255; mode 1, every alpha 0 or 255.
  std::string ModeLie(std::int32_t id) const {
    const int mode = owner_.Mode(id);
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
    switch (Next(8)) {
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
      case 2: {  // a mix of the whole pictures into an image of their size
        static constexpr int kTypes[] = {17, 18, 19, 20, 21};
        static constexpr int kAmounts[] = {0, 60, 128, 255};
        const int type = Pick(kTypes), amount = Pick(kAmounts);
        const std::int32_t dst = AnyImage();
        std::array<std::int32_t, 9> record{};
        if (type == 17)
          record = {Next(256), Next(256), Next(256), Pick(kAmounts)};
        else if (type == 18)
          record = {Next(2) ? 0 : Pick(kAmounts), Next(1000)};
        else if (type == 21)
          record = {1, 1, 1, 1, Next(3), 1, 1, 1, 1};
        const int parameter = type == 18 ? 1 + Next(4) : 3;
        op << "mix " << a << " and " << b << " into " << dst << " type " << type << " amount " << amount
           << " channels " << std::hex << channels << std::dec;
        Send(MSG_MIX_IMAGES, Args({a, b, dst, 0, 0, 0, 0, kW, kH, channels, type, parameter, amount,
                                   Next(5) ? P(record.data()) : 0}));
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
        op << "fill " << a << " from " << b << " type " << type << " alpha " << alpha << " tolerance "
           << tolerance << (patterned ? " patterned" : "");
        Send(MSG_FLOOD_FILL,
             Args({b, a, Next(256), Next(256), Next(256), alpha, Next(2) ? 0xFFFF : 0x000F, Next(kW),
                   Next(kH), type, tolerance, 0, 0, patterned ? 4 : 0, patterned ? P(pattern.data()) : 0}));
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
    for (std::int32_t id : kImages) AddRandomImage(id);
    std::string history;
    for (int step = 0; step < 40; ++step) {
      history += Step() + "\n";
      for (std::int32_t id : kImages) {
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
