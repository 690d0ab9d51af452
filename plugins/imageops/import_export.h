// Import and export of pictures as BMP, TGA and JPEG files. The file bytes
// travel through the data-stream messages (MSG_GET_DATA_SIZE, MSG_READ_DATA,
// MSG_WRITE_DATA), the pixels through the image lock protocol.
#pragma once

#include <cstdint>
#include <vector>

#include "common/bus.h"
#include "common/pixel_forms.h"
#include "plugins/imageops/image_limits.h"
#include "plugins/imageops/memory_stream.h"

namespace imageops {

// ImageFormatCode = 1000 x kind + bits per pixel; kind 1 BMP, 2 TGA, 3 JPEG.
enum : int { kFormatKindBmp = 1, kFormatKindTga = 2, kFormatKindJpeg = 3 };

// Stages of a failed import, as answered through the error stage pointer.
enum ImportStage : int {
  kStageNone = 0,
  kStageDecoder = 1,  // TGA format or read error, JPEG error
  kStageUnknownFormat = 2,
  kStageNoData = 3,  // no data or a short read
  kStageNoMemory = 4,
  kStageDecodeFailed = 5,  // BMP or TGA decoding failed otherwise
  kStageOther = 6,
  kStageTarget = 7,  // target not created, not locked, or of another size
};

// Export formats.
enum : int { kExportBmp24 = 1, kExportTga24 = 2, kExportTga32 = 3, kExportJpeg = 4 };

struct SniffResult {
  int code = 0;
  int width = 0;
  int height = 0;
};

// Recognises the file in the stream from its current position; the
// position is restored.
SniffResult SniffImageFormat(MemoryStream& stream);

// A picture decoded into private memory, before any image is touched.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // ARGB, top row first, compact rows
  int draw_mode = kDrawModeCopy;
  bool has_developer_tags = false;  // TGA: the file has a developer area
  bool has_product_tag = false;     // TGA: its first tag is the product's
  std::vector<std::uint8_t> product_tag;
};

// Decodes the whole stream as the sniffed format. Answers kStageNone or the
// failure stage.
int DecodeImageFile(MemoryStream& stream, const SniffResult& format, DecodedImage* out,
                    const ImageLimits& limits = {});

// The import: source data handle, target image id (0: identify only),
// optional answers. Answers 1 / 0.
int ImportImage(CDispatcher* bus, std::int32_t source, std::int32_t target, std::int32_t* format_code,
                std::int32_t* error_stage, std::int32_t* developer_record);

// The export: destination data handle, image id, format, JPEG quality and an
// optional developer data record (TGA). Answers 1 / 0.
int ExportImage(CDispatcher* bus, std::int32_t destination, std::int32_t image, std::int32_t format,
                std::int32_t quality, const std::int32_t* developer_record);

// Message entry points for the plug-in's subscriber: MSG_IMPORT_IMAGE and
// MSG_IMPORT_IMAGE_EX, MSG_EXPORT_IMAGE. Each answers the result to write.
MsgWord HandleImportImage(CDispatcher* bus, const MessageRecord* msg);
MsgWord HandleExportImage(CDispatcher* bus, const MessageRecord* msg);

}  // namespace imageops
