#include "plugins/imageops/imageops_subscriber.h"

#include "common/msgids.h"
#include "plugins/imageops/import_export.h"

const std::uint32_t CImageOpsSubscriber::kIds[17] = {
    MSG_COMPOSE_RECT,      MSG_DRAW_IMAGE,         MSG_GET_PIXEL,        MSG_SET_PIXEL,
    MSG_FLOOD_FILL,        MSG_GET_OPAQUE_BOUNDS,  MSG_COMPOSE_COLOR,    MSG_DRAW_IMAGE_SCALED,
    MSG_MIX_IMAGES,        MSG_COMPOSE_MASKED,     MSG_DRAW_IMAGE_UNSCALED, MSG_EXPORT_IMAGE,
    MSG_IMPORT_IMAGE,      MSG_AFFINE_TRANSFORM,   MSG_ROTATE_FLIP,      MSG_IMPORT_IMAGE_EX,
    MSG_DRAW_IMAGE_BATCH,
};

bool CImageOpsSubscriber::Init(CDispatcher* bus) {
  bus_ = bus;
  if (!bus_) return false;
  for (std::uint32_t id : kIds) bus_->Subscribe(this, id, id);
  return true;
}

void CImageOpsSubscriber::DeInit() {
  if (!bus_) return;
  for (std::uint32_t id : kIds) bus_->Unsubscribe(this, id, id);
}

int CImageOpsSubscriber::HandleMessage(MessageRecord* msg, MsgWord* result) {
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
        ComposeRect(m.IntArg(0), m.IntArg(5), m.IntArg(6), m.IntArg(7), m.IntArg(8), m.IntArg(1), m.IntArg(2),
                    m.IntArg(3), m.IntArg(4), m.IntArg(9), m.IntArg(10), m.IntArg(11), m.IntArg(12), m.IntArg(13),
                    m.IntArg(14));
        answer(1);
      }
      return 1;
    case MSG_COMPOSE_COLOR:
      if (needs(12)) {
        ComposeRect(m.IntArg(0), m.IntArg(5), m.IntArg(6), m.IntArg(7), m.IntArg(8), m.IntArg(1), m.IntArg(2),
                    m.IntArg(3), m.IntArg(4), m.IntArg(9), 0, 0, 0, m.IntArg(10), m.IntArg(11));
        answer(1);
      }
      return 1;
    case MSG_COMPOSE_MASKED:
      if (needs(13)) {
        ComposeRect(m.IntArg(0), m.IntArg(5), m.IntArg(6), m.IntArg(7), m.IntArg(8), m.IntArg(1), m.IntArg(2),
                    m.IntArg(3), m.IntArg(4), m.IntArg(9), m.IntArg(10), m.IntArg(11), m.IntArg(12), 2, 0);
        answer(1);
      }
      return 1;
    case MSG_DRAW_IMAGE:
      if (needs(16)) {
        answer(DrawImage(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4), m.IntArg(5), m.IntArg(6),
                         m.IntArg(7), m.IntArg(8), m.IntArg(9), m.IntArg(10), m.IntArg(11), m.IntArg(12),
                         m.IntArg(13), m.IntArg(14), m.IntArg(15)));
      }
      return 1;
    case MSG_DRAW_IMAGE_SCALED:
      if (needs(13)) {
        answer(DrawImage(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4), m.IntArg(5), m.IntArg(6),
                         m.IntArg(7), m.IntArg(8), m.IntArg(9), m.IntArg(10), 0, 0, 0, m.IntArg(11), m.IntArg(12)));
      }
      return 1;
    case MSG_DRAW_IMAGE_UNSCALED:
      if (needs(10)) {
        answer(DrawImage(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4), m.IntArg(5), m.IntArg(6),
                         m.IntArg(7), m.IntArg(4), m.IntArg(5), m.IntArg(8), 0, 0, 0, m.IntArg(9), 0));
      }
      return 1;
    case MSG_DRAW_IMAGE_BATCH:
      if (needs(17)) {
        answer(DrawImageBatch(m.IntArg(0), m.IntArg(1), m.PtrArg<const std::int32_t>(2),
                              m.PtrArg<const std::int32_t>(3), m.IntArg(4), m.IntArg(5), m.IntArg(6), m.IntArg(7),
                              m.IntArg(8), m.IntArg(9), m.IntArg(10), m.IntArg(11), m.IntArg(12), m.IntArg(13),
                              m.IntArg(14), m.IntArg(15), m.IntArg(16)));
      }
      return 1;

    case MSG_EXPORT_IMAGE:
      answer(imageops::HandleExportImage(bus_, msg));
      return 1;
    case MSG_IMPORT_IMAGE:
    case MSG_IMPORT_IMAGE_EX:
      answer(imageops::HandleImportImage(bus_, msg));
      return 1;

    case MSG_GET_PIXEL:
      answer(needs(3) ? GetPixel(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.PtrArg<std::int32_t>(3),
                                 m.PtrArg<std::int32_t>(4), m.PtrArg<std::int32_t>(5), m.PtrArg<std::int32_t>(6))
                      : 0);
      return 1;
    case MSG_SET_PIXEL:
      if (needs(7)) answer(SetPixel(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4), m.IntArg(5),
                                    m.IntArg(6)));
      return 1;
    case MSG_GET_OPAQUE_BOUNDS:
      answer(needs(1) ? GetOpaqueBounds(m.IntArg(0), m.PtrArg<std::int32_t>(1), m.PtrArg<std::int32_t>(2),
                                        m.PtrArg<std::int32_t>(3), m.PtrArg<std::int32_t>(4), m.IntArg(5))
                      : 0);
      return 1;
    case MSG_FLOOD_FILL:
      if (needs(11)) {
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
        f.left_out = m.PtrArg<std::int32_t>(11);
        f.top_out = m.PtrArg<std::int32_t>(12);
        // A pattern count without its pointer (14 arguments) means no pattern.
        if (m.count >= 15) {
          f.pattern_count = m.IntArg(13);
          f.pattern = m.PtrArg<const std::uint32_t>(14);
        }
        FloodFill(f);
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
        x.record = m.PtrArg<std::int32_t>(13);
        MixImages(x);
      }
      answer(1);
      return 1;
    // Neither writes a result: the sender reads back what it preset.
    case MSG_ROTATE_FLIP:
      if (m.count >= 5) RotateFlip(m.IntArg(0), m.IntArg(1), m.IntArg(2), m.IntArg(3), m.IntArg(4));
      return 1;
    case MSG_AFFINE_TRANSFORM:
      if (m.count >= 3) AffineTransform(m.IntArg(0), m.IntArg(1), m.PtrArg<float>(2));
      return 1;
    default:
      return 0;
  }
}
