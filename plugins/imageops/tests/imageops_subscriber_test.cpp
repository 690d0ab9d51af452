// The subscriber's message table: ids, argument counts, results.
#include "plugins/imageops/tests/imageops_fixture.h"

namespace imageops_test {
namespace {

class Subscriber : public ImageOpsTest {};

TEST_F(Subscriber, NameAndTheSeventeenIds) {
  EXPECT_STREQ(ops_.GetName(), "Glimmetine");
  const std::uint32_t order[] = {MSG_COMPOSE_RECT,    MSG_DRAW_IMAGE,          MSG_GET_PIXEL,
                                 MSG_SET_PIXEL,       MSG_FLOOD_FILL,          MSG_GET_OPAQUE_BOUNDS,
                                 MSG_COMPOSE_COLOR,   MSG_DRAW_IMAGE_SCALED,   MSG_MIX_IMAGES,
                                 MSG_COMPOSE_MASKED,  MSG_DRAW_IMAGE_UNSCALED, MSG_EXPORT_IMAGE,
                                 MSG_IMPORT_IMAGE,    MSG_AFFINE_TRANSFORM,    MSG_ROTATE_FLIP,
                                 MSG_IMPORT_IMAGE_EX, MSG_DRAW_IMAGE_BATCH};
  // Compares position by position, so reordering the subscriber's table fails here even when the
  // same ids remain.
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(CImageOpsSubscriber::kIds[i], order[i]);
    EXPECT_TRUE(bus_.IsSubscribed(&ops_, order[i]));
  }
  ops_.DeInit();
  for (std::uint32_t id : order) EXPECT_FALSE(bus_.IsSubscribed(&ops_, id));
  // A separate, unnamed subscriber is used, so the refused null bus does not touch the fixture's
  // own.
  EXPECT_FALSE(CImageOpsSubscriber().Init(nullptr));
}

// Each record is one argument short, 14 words where 15 are needed. The first two arguments name an
// image that exists, so a missing image cannot be the reason for the refusal.
TEST_F(Subscriber, ShortRecordsAreRefusedBeforeAnyArgumentIsRead) {
  owner_.AddImage(10, 2, 2, Words(4, 0), 2);
  struct Case {
    std::int32_t id;
    int needed;
  };
  const Case cases[] = {{MSG_COMPOSE_RECT, 15},    {MSG_COMPOSE_COLOR, 12},     {MSG_COMPOSE_MASKED, 13},
                        {MSG_DRAW_IMAGE, 16},      {MSG_DRAW_IMAGE_SCALED, 13}, {MSG_DRAW_IMAGE_UNSCALED, 10},
                        {MSG_DRAW_IMAGE_BATCH, 17}};
  for (const auto& c : cases) {
    std::vector<MsgWord> args(static_cast<std::size_t>(c.needed - 1), 0);
    args[0] = 10;
    args[1] = 10;
    bus_.ClearLog();
    MessageRecord* rec = nullptr;
    // Two words for the record's header, then one for each argument.
    std::vector<MsgWord> buf(2 + args.size());
    rec = reinterpret_cast<MessageRecord*>(buf.data());
    rec->size = MessageRecord::SizeFor(c.needed - 1);
    rec->id = c.id;
    rec->count = c.needed - 1;
    for (std::size_t i = 0; i < args.size(); ++i) rec->Args()[i] = args[i];
    MsgWord result = 77;
    // Calling the handler directly keeps the test's own message out of the log, so an empty log
    // means the subscriber sent nothing, not even a lock. The record counts as handled, and the
    // result goes from 77 to 0.
    EXPECT_EQ(ops_.HandleMessage(rec, &result), 1);
    EXPECT_EQ(result, 0) << c.id;
    EXPECT_TRUE(bus_.Log().empty()) << c.id;
  }
}

// The return value says whether the message was handled; the result word is separate. Starting it
// at 77 tells an untouched result from a written 0.
TEST_F(Subscriber, ResultsOfTheTable) {
  MessageBuf<5> rotate(MSG_ROTATE_FLIP, 1, 2, 0, 0, 1);
  MsgWord result = 77;
  EXPECT_EQ(ops_.HandleMessage(&rotate, &result), 1);
  EXPECT_EQ(result, 77);  // rotation writes no result
  MessageBuf<3> affine(MSG_AFFINE_TRANSFORM, 0, 2, 0);
  EXPECT_EQ(ops_.HandleMessage(&affine, &result), 1);
  EXPECT_EQ(result, 77);
  MessageBuf<4> import(MSG_IMPORT_IMAGE, 1, 0, 0, 0);
  EXPECT_EQ(ops_.HandleMessage(&import, &result), 1);
  EXPECT_EQ(result, 0);
  // An id outside the table returns 0 and leaves the result alone.
  MessageBuf<1> other(MSG_LOCK_IMAGE, 1);
  result = 77;
  EXPECT_EQ(ops_.HandleMessage(&other, &result), 0);
  EXPECT_EQ(result, 77);
  // Compose answers 1 whatever happened.
  EXPECT_EQ(Send(MSG_COMPOSE_COLOR, Args({999, 0, 0, 0, 0, 0, 0, 0, 0, 0x1111, 2, 0})), 1);
}

}  // namespace
}  // namespace imageops_test
