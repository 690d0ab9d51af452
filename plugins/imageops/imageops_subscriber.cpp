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

    // Pixel reads and writes, flood fill, opaque bounds, two-image mixes,
    // and rotation and affine transforms are built
    // by their own modules; until those are linked into this subscriber the
    // messages answer their failure result (rotation and affine transforms
    // write no result).
    case MSG_GET_PIXEL:
    case MSG_SET_PIXEL:
    case MSG_GET_OPAQUE_BOUNDS:
    case MSG_FLOOD_FILL:
    case MSG_MIX_IMAGES:
      answer(0);
      return 1;
    case MSG_ROTATE_FLIP:
    case MSG_AFFINE_TRANSFORM:
      return 1;
    default:
      return 0;
  }
}
