// Pointer arguments that a script or resource data may have computed: every
// pointer argument of the image operations is refused, before any image is
// touched, when it names no room for what would be read or written.
#include <functional>

#include "plugins/imageops/tests/imageops_fixture.h"
#include "testkit/bad_words.h"

namespace imageops_test {
namespace {

// Each row builds an otherwise ordinary argument list and puts the word under test in one pointer
// slot. Every bad word for that slot is then sent on its own, and the answer, the out variable,
// both images and the message log are checked after each send.
TEST_F(ImageOpsTest, RefusedPointerWordsFailAndChangeNothing) {
  const Words px = Pattern(4, 4);
  std::int32_t out = -7;
  const std::int32_t ys[2] = {0, 1};
  // A good pointer for the other output slots. A handler that stored through these before checking
  // the bad word would change out from -7.
  const MsgWord o = PtrWord(&out);
  struct Case {
    const char* handler;
    // Room the bad words are made for: 16 is four 32-bit colour values or pattern entries, 36 is a
    // 3 x 3 kernel of 32-bit weights (9 x 4).
    std::size_t bytes, align;
    std::function<std::vector<MsgWord>(MsgWord)> args;
    std::int32_t id;
    // Fills and mixes answer 1 even when they refuse, so for those rows only the unchanged pixels
    // show the refusal.
    MsgWord failure;  // the answer; -1 for a message that answers nothing
  };
  const Case cases[] = {
      {"pixel channel", 4, 4, [&](MsgWord w) { return std::vector<MsgWord>{1, 0, 0, o, o, o, w}; },
       MSG_GET_PIXEL, 0},
      {"opaque bounds", 4, 4, [&](MsgWord w) { return std::vector<MsgWord>{1, o, w, o, o, 0}; },
       MSG_GET_OPAQUE_BOUNDS, 0},
      {"fill bounds", 4, 4,
       [&](MsgWord w) { return std::vector<MsgWord>{1, 1, 9, 9, 9, 255, 0xFFFF, 0, 0, 2, 0, w, o}; },
       MSG_FLOOD_FILL, 1},
      {"fill pattern", 16, 4,
       [&](MsgWord w) { return std::vector<MsgWord>{1, 1, 9, 9, 9, 255, 0xFFFF, 0, 0, 2, 0, 0, 0, 4, w}; },
       MSG_FLOOD_FILL, 1},
      {"mix colour", 16, 4,
       [&](MsgWord w) { return std::vector<MsgWord>{2, 2, 1, 0, 0, 0, 0, 4, 4, 0xFFFF, 17, 0, 255, w}; },
       MSG_MIX_IMAGES, 1},
      {"mix kernel", 36, 4,
       [&](MsgWord w) { return std::vector<MsgWord>{2, 2, 1, 0, 0, 0, 0, 4, 4, 0xFFFF, 21, 3, 255, w}; },
       MSG_MIX_IMAGES, 1},
      {"affine record", 24, 4,
       [&](MsgWord w) {
         return std::vector<MsgWord>{1, 2, w};
       },
       MSG_AFFINE_TRANSFORM, -1},
      {"batch positions", 8, 4,
       [&](MsgWord w) {
         return std::vector<MsgWord>{1, 2, w, PtrWord(ys), 0, 0, 0, 0, 0, 0, 0x1111, 0, 0, 0, 2, 0, 2};
       },
       MSG_DRAW_IMAGE_BATCH, 0},
      {"import answer", 4, 4,
       [&](MsgWord w) {
         return std::vector<MsgWord>{9999, 0, o, w};
       },
       MSG_IMPORT_IMAGE, 0},
      {"import record", 4, 4,
       [&](MsgWord w) {
         return std::vector<MsgWord>{9999, 0, o, o, w};
       },
       MSG_IMPORT_IMAGE_EX, 0},
      {"export record", 4, 4,
       [&](MsgWord w) {
         return std::vector<MsgWord>{5, 1, 2, 0, w};
       },
       MSG_EXPORT_IMAGE, 0},
  };
  for (const Case& c : cases) {
    testkit::BadPointerWords bad(c.bytes, c.align);
    for (const auto& b : bad.Cases()) {
      SCOPED_TRACE(std::string(c.handler) + ": " + b.what);
      // Set up again for every word, so a change made by one cannot carry over into the next
      // check. The two pictures differ, so pixels copied from one to the other would show.
      owner_.AddImage(1, 4, 4, px, 2);
      owner_.AddImage(2, 4, 4, Words(16, 0xFF000000u), 2);
      bus_.ClearLog();
      out = -7;
      const MsgWord answer = Send(c.id, c.args(b.word));
      if (c.failure >= 0) {
        EXPECT_EQ(answer, c.failure);
      }
      EXPECT_EQ(out, -7);
      EXPECT_TRUE(bad.Untouched());
      EXPECT_EQ(owner_.Pixels(1), px);
      EXPECT_EQ(owner_.Pixels(2), Words(16, 0xFF000000u));
      // The log was cleared just before the send, so a write found here belongs to this word.
      EXPECT_TRUE(Of(MSG_WRITE_DATA).empty());
    }
  }
}

}  // namespace
}  // namespace imageops_test
