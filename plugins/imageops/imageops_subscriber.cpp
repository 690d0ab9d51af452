/*
 * Turns incoming messages into calls on the image operations. Init subscribes to a fixed table of
 * ids and DeInit walks the same table to undo it. Dispatch picks a case by id, reorders or fills
 * in arguments where several messages share one method, and, unless the message leaves the result
 * alone, writes an answer through the result pointer. Its own return value tells only whether the
 * id is one it handles, not whether the operation worked.
 */
#include "plugins/imageops/imageops_subscriber.h"

#include "common/msgids.h"
#include "plugins/imageops/import_export.h"

// The array size is fixed in the header as well. An entry fewer would leave a 0 at the end, which
// Init would subscribe to like any id. A new id also needs its own case in Dispatch, whose default
// returns 0.
const std::uint32_t CImageOpsSubscriber::kIds[17] = {
    MSG_COMPOSE_RECT,     MSG_DRAW_IMAGE,        MSG_GET_PIXEL,           MSG_SET_PIXEL,
    MSG_FLOOD_FILL,       MSG_GET_OPAQUE_BOUNDS, MSG_COMPOSE_COLOR,       MSG_DRAW_IMAGE_SCALED,
    MSG_MIX_IMAGES,       MSG_COMPOSE_MASKED,    MSG_DRAW_IMAGE_UNSCALED, MSG_EXPORT_IMAGE,
    MSG_IMPORT_IMAGE,     MSG_AFFINE_TRANSFORM,  MSG_ROTATE_FLIP,         MSG_IMPORT_IMAGE_EX,
    MSG_DRAW_IMAGE_BATCH,
};

bool CImageOpsSubscriber::Init(CDispatcher* bus) {
  bus_ = bus;
  if (!bus_) return false;
  for (std::uint32_t id : kIds) bus_->Subscribe(this, id, id);
  return true;
}

void CImageOpsSubscriber::DeInit() {
  // After an Init that got no bus, bus_ is null and there is nothing to undo.
  if (!bus_) return;
  for (std::uint32_t id : kIds) bus_->Unsubscribe(this, id, id);
}

int CImageOpsSubscriber::Dispatch(MessageRecord* msg, MsgWord* result) {
  if (!msg) return 0;
  // Arguments needed before any is read; a shorter record is answered with
  // the failure result and does nothing.
  auto needs = [&](std::int32_t n) {
    if (msg->count >= n) return true;
    if (result) *result = 0;
    return false;
  };
  auto answer = [&](MsgWord v) {
    if (result) *result = v;
  };
  const MessageRecord& m = *msg;
  switch (m.id) {
    case MSG_COMPOSE_RECT:
      if (needs(15)) {
        // The message carries the colour in arguments 1 to 4 and the rectangle in 5 to 8, while
        // ComposeRect wants the rectangle first. It returns nothing, so the answer is 1 whenever
        // enough arguments came.
        ComposeRect(m.IntArg(0), m.IntArg(5), m.IntArg(6), m.IntArg(7), m.IntArg(8), m.IntArg(1), m.IntArg(2),
                    m.IntArg(3), m.IntArg(4), m.IntArg(9), m.IntArg(10), m.IntArg(11), m.IntArg(12),
                    m.IntArg(13), m.IntArg(14));
        answer(1);
      }
      return 1;
    case MSG_COMPOSE_COLOR:
      if (needs(12)) {
        // The same call without a mask: the three mask arguments are 0, and type and amount move
        // up to arguments 10 and 11.
        ComposeRect(m.IntArg(0), m.IntArg(5), m.IntArg(6), m.IntArg(7), m.IntArg(8), m.IntArg(1), m.IntArg(2),
                    m.IntArg(3), m.IntArg(4), m.IntArg(9), 0, 0, 0, m.IntArg(10), m.IntArg(11));
        answer(1);
      }
      return 1;
    case MSG_COMPOSE_MASKED:
      if (needs(13)) {
        // Here the mask comes from the message, but the type is fixed at 2 and the amount at 0.
        ComposeRect(m.IntArg(0), m.IntArg(5), m.IntArg(6), m.IntArg(7), m.IntArg(8), m.IntArg(1), m.IntArg(2),
                    m.IntArg(3), m.IntArg(4), m.IntArg(9), m.IntArg(10), m.IntArg(11), m.IntArg(12), 2, 0);
        answer(1);
      }
      return 1;
    case MSG_DRAW_IMAGE:
      if (needs(16)) {
        answer(DrawImage(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4), m.IntArg(5),
                         m.IntArg(6), m.IntArg(7), m.IntArg(8), m.IntArg(9), m.IntArg(10), m.IntArg(11),
                         m.IntArg(12), m.IntArg(13), m.IntArg(14), m.IntArg(15)));
      }
      return 1;
    case MSG_DRAW_IMAGE_SCALED:
      if (needs(13)) {
        answer(DrawImage(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4), m.IntArg(5),
                         m.IntArg(6), m.IntArg(7), m.IntArg(8), m.IntArg(9), m.IntArg(10), 0, 0, 0,
                         m.IntArg(11), m.IntArg(12)));
      }
      return 1;
    case MSG_DRAW_IMAGE_UNSCALED:
      if (needs(10)) {
        // Arguments 4 and 5 serve as both the destination size and the source size, so the picture
        // is drawn at its own scale.
        answer(DrawImage(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4), m.IntArg(5),
                         m.IntArg(6), m.IntArg(7), m.IntArg(4), m.IntArg(5), m.IntArg(8), 0, 0, 0,
                         m.IntArg(9), 0));
      }
      return 1;
    case MSG_DRAW_IMAGE_BATCH:
      if (needs(17)) {
        // Both position arrays must hold `count` entries where they lie.
        const std::int32_t count = m.IntArg(16);
        answer(DrawImageBatch(m.IntArg(0), m.IntArg(1), m.OutArray<const std::int32_t>(2, count),
                              m.OutArray<const std::int32_t>(3, count), m.IntArg(4), m.IntArg(5), m.IntArg(6),
                              m.IntArg(7), m.IntArg(8), m.IntArg(9), m.IntArg(10), m.IntArg(11), m.IntArg(12),
                              m.IntArg(13), m.IntArg(14), m.IntArg(15), count));
      }
      return 1;

    case MSG_EXPORT_IMAGE:
      answer(imageops::HandleExportImage(bus_, msg));
      return 1;
    case MSG_IMPORT_IMAGE:
    case MSG_IMPORT_IMAGE_EX:
      answer(imageops::HandleImportImage(bus_, msg));
      return 1;

    case MSG_GET_PIXEL: {
      // Every answer pointer is checked before the pixel is read: a refused
      // one fails the request and nothing is written.
      bool ok = true;
      std::int32_t* out[4];
      for (int i = 0; i < 4; ++i) out[i] = m.OutArg<std::int32_t>(3 + i, &ok);
      // Only image, x and y are required; GetPixel writes through just the pointers that are
      // given.
      answer(needs(3) && ok ? GetPixel(m.IntArg(0), m.IntArg(1), m.IntArg(2), out[0], out[1], out[2], out[3])
                            : 0);
      return 1;
    }
    case MSG_SET_PIXEL:
      if (needs(7))
        answer(SetPixel(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4), m.IntArg(5),
                        m.IntArg(6)));
      return 1;
    case MSG_GET_OPAQUE_BOUNDS: {
      bool ok = true;
      std::int32_t* out[4];
      for (int i = 0; i < 4; ++i) out[i] = m.OutArg<std::int32_t>(1 + i, &ok);
      // Only the image is required: the threshold comes after the four answer pointers, as
      // argument 5.
      answer(needs(1) && ok ? GetOpaqueBounds(m.IntArg(0), out[0], out[1], out[2], out[3], m.IntArg(5)) : 0);
      return 1;
    }
    case MSG_FLOOD_FILL:
      if (needs(11)) {
        bool ok = true;
        FloodFillArgs f;
        f.read = m.IntArg(0);
        f.written = m.IntArg(1);
        f.red = m.IntArg(2);
        f.green = m.IntArg(3);
        f.blue = m.IntArg(4);
        f.alpha = m.IntArg(5);
        f.channels = m.IntArg(6);
        f.seed_x = m.IntArg(7);
        f.seed_y = m.IntArg(8);
        f.type = m.IntArg(9);
        f.tolerance = m.IntArg(10);
        f.left_out = m.OutArg<std::int32_t>(11, &ok);
        f.top_out = m.OutArg<std::int32_t>(12, &ok);
        // A pattern count without its pointer (14 arguments) means no pattern.
        if (m.count >= 15) {
          f.pattern_count = m.IntArg(13);
          // The fill reads the square tile that the count holds.
          const std::int64_t side = PatternSide(f.pattern_count);
          // A count of 12 gives side 3, so 9 colours are range-checked, the number the fill reads.
          // Zero or a negative count gives side 0 and no pattern.
          f.pattern = side > 0 ? m.OutArray<const std::uint32_t>(14, side * side, &ok) : nullptr;
        }
        // A refused pointer leaves the image as it was.
        if (ok) FloodFill(f);
      }
      answer(1);
      return 1;
    case MSG_MIX_IMAGES:
      if (needs(13)) {
        MixArgs x;
        x.source1 = m.IntArg(0);
        x.source2 = m.IntArg(1);
        x.destination = m.IntArg(2);
        x.x1 = m.IntArg(3);
        x.y1 = m.IntArg(4);
        x.x2 = m.IntArg(5);
        x.y2 = m.IntArg(6);
        x.width = m.IntArg(7);
        x.height = m.IntArg(8);
        x.channels = m.IntArg(9);
        x.type = m.IntArg(10);
        x.parameter = m.IntArg(11);
        x.amount = m.IntArg(12);
        // The extent depends on the type, so the pointer is handed on as a raw word and not
        // range-checked here.
        x.record = m.Arg(13);
        MixImages(x);
      }
      answer(1);
      return 1;
    // Neither writes a result: the sender reads back what it preset.
    case MSG_ROTATE_FLIP:
      if (m.count >= 5) RotateFlip(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4));
      return 1;
    // The record serves both ways and uses indexes 0 to 5, hence the range of six floats.
    // AffineTransform itself turns away a null record.
    case MSG_AFFINE_TRANSFORM:
      // The record: the six matrix values in, the result's size out.
      if (m.count >= 3) AffineTransform(m.IntArg(0), m.IntArg(1), m.OutArray<float>(2, 6));
      return 1;
    default:
      return 0;
  }
}
