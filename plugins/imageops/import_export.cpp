/*
 * Moves pictures between the engine's images and file bytes behind data handles. An import reads
 * the whole file into memory, works out its format, decodes it to a pixel buffer and only then
 * creates, locks and fills the target. An export locks the image, encodes it into a memory block,
 * releases the lock and sends the bytes. Import failures are thrown as a code and stage and turned
 * into answers at the end of ImportImage. The message handlers check the pointer arguments before
 * calling either.
 */
#include "plugins/imageops/import_export.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/data_file_name.h"
#include "common/image_lock.h"
#include "common/jpeg_glue.h"
#include "common/msgids.h"
#include "platform/lowmem.h"
#include "plugins/imageops/bmp_file.h"
#include "plugins/imageops/engine_lock.h"
#include "plugins/imageops/kernel_channels.h"
#include "plugins/imageops/tga_file.h"

namespace imageops {

namespace {

// Raised inside the import only; never leaves it.
struct CImportSpriteError {
  int code;
  int stage;
};

constexpr std::int32_t kImportLockMode = 0x10001;  // ARGB, no resource fall-back
constexpr std::int32_t kExportLockMode = 1;
// Caps the export's record at 16,777,216 values, which is 64 MiB after the count word.
constexpr std::int64_t kMaxRecordValues = 1 << 24;

// A record pointer from a message may come from a script or from data: the
// whole range must be one the sender may point at (see WordArray).
bool RangeUsable(const std::int32_t* p, std::size_t bytes) {
  // Alignment matters because the callers read and write through the pointer as 32-bit words.
  const MsgWord w = PtrWord(p);
  return w % static_cast<MsgWord>(alignof(std::int32_t)) == 0 &&
         WordArray<const std::uint8_t>(w, static_cast<std::int64_t>(bytes)) != nullptr;
}

void Answer(std::int32_t* where, std::int32_t value) {
  if (RangeUsable(where, sizeof *where)) *where = value;
}

bool LooksLikeJpeg(const MemoryStream& stream) {
  // The library refuses anything that does not start with a start-of-image
  // marker; checking here spares it the attempt (and its error text).
  if (stream.Remaining() < 2) return stream.Remaining() == 0;
  const std::uint8_t* p = stream.Bytes() + stream.Position();
  return p[0] == 0xFF && p[1] == 0xD8;
}

// What the decoders' messages call the imported data: the file the data
// handle names, as the main program reads it, or else the handle itself (a
// number of the script's own, which may equal an unrelated string's index).
std::string SourceName(CDispatcher* bus, std::int32_t source) {
  if (const auto file = DataHandleFileName(bus, static_cast<MsgWord>(source)))
    return "imported file " + *file;
  return "imported data " + std::to_string(source);
}

}  // namespace

// Tries JPEG, then TGA, then BMP, and leaves the stream at its starting position whatever the
// outcome. The code is the kind times 1000 plus the bits per pixel: a 24-bit BMP gives 1024, a
// 32-bit TGA 2032, a JPEG 3024 in colour and 3008 otherwise.
SniffResult SniffImageFormat(MemoryStream& stream) {
  SniffResult r;
  const std::size_t start = stream.Position();
  if (stream.Remaining() > 0 && LooksLikeJpeg(stream) && stream.Remaining() <= 0x7FFFFFFF) {
    int width = 0, height = 0, kind = 0;
    if (DecompressJpeg(stream.Bytes() + start, static_cast<int>(stream.Remaining()), nullptr, &width, &height,
                       &kind, JPEG_FORM_ARGB, JPEG_DCT_FLOAT)) {
      r.code = kind == JPEG_KIND_COLOR ? 3024 : 3008;
      r.width = width;
      r.height = height;
      return r;
    }
  }
  {
    TgaReader tga;
    stream.Seek(static_cast<std::int64_t>(start), 0);
    if (tga.Load(stream, true)) {
      r.code = 2000 + tga.Depth();
      r.width = tga.Width();
      r.height = tga.Height();
      stream.Seek(static_cast<std::int64_t>(start), 0);
      return r;
    }
  }
  {
    BmpReader bmp;
    stream.Seek(static_cast<std::int64_t>(start), 0);
    if (bmp.Load(stream, true)) {
      // Any other bit count sets nothing, so the result stays as for a file no reader knew.
      switch (bmp.BitCount()) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
          r.code = 1000 + bmp.BitCount();
          r.width = bmp.Width();
          r.height = bmp.Height();
          break;
        default:
          break;
      }
    }
  }
  stream.Seek(static_cast<std::int64_t>(start), 0);
  return r;
}

// The format must come from SniffImageFormat on the same stream. The BMP branch reads from the
// current position, so the stream must stand at the file's start; the TGA branch rewinds and the
// JPEG branch takes the whole buffer. Returns kStageNone on success, else the stage that failed.
int DecodeImageFile(MemoryStream& stream, const SniffResult& format, DecodedImage* out,
                    const ImageLimits& limits) {
  *out = DecodedImage();
  switch (format.code / 1000) {
    case kFormatKindBmp: {
      BmpReader bmp;
      if (!bmp.Load(stream, false, limits)) return kStageDecodeFailed;
      out->width = bmp.Width();
      out->height = bmp.Height();
      out->pixels = std::move(bmp.Pixels());
      out->draw_mode = format.code == 1032 ? kDrawModeBlend : kDrawModeCopy;
      return kStageNone;
    }
    case kFormatKindTga: {
      TgaReader tga;
      stream.Seek(0, 0);
      if (!tga.Load(stream, false, limits)) {
        if (tga.Error() == TgaReader::kNoMemory) return kStageNoMemory;
        if (tga.Error() == TgaReader::kFormat) return kStageDecoder;
        return kStageDecodeFailed;
      }
      out->width = tga.Width();
      out->height = tga.Height();
      out->pixels = std::move(tga.Pixels());
      // A colour map of 32-bit entries gives alpha to pictures of fewer bits.
      out->draw_mode = format.code == 2032
                           ? kDrawModeBlend
                           : ModeOfAlphaClasses(AlphaClassesOf(
                                 out->pixels.data(), static_cast<std::int64_t>(out->pixels.size())));
      out->has_developer_tags = !tga.Tags().empty();
      // Only the first tag is examined. If it is another one, the flag above stays set without a
      // product tag, and ImportImage then leaves the caller's record untouched.
      if (out->has_developer_tags && tga.Tags()[0].id == kTgaProductTag) {
        out->has_product_tag = true;
        out->product_tag = tga.Tags()[0].data;
      }
      return kStageNone;
    }
    case kFormatKindJpeg: {
      // The sides are checked before they size the buffer. With the default limits, 32767 x 2048
      // passes at 67,106,816 pixels and 32767 x 2049 does not.
      if (!WithinLimits(format.width, format.height, limits) || stream.Size() > 0x7FFFFFFF)
        return kStageDecoder;
      out->pixels.assign(static_cast<std::size_t>(format.width) * static_cast<std::size_t>(format.height), 0);
      int width = 0, height = 0, kind = 0;
      // The buffer was sized from the sniffed sides, so a decode that reports others is refused.
      if (!DecompressJpeg(stream.Bytes(), static_cast<int>(stream.Size()), out->pixels.data(), &width,
                          &height, &kind, JPEG_FORM_ARGB, JPEG_DCT_FLOAT) ||
          width != format.width || height != format.height) {
        out->pixels.clear();
        return kStageDecoder;
      }
      out->width = width;
      out->height = height;
      out->draw_mode = kDrawModeCopy;
      return kStageNone;
    }
    default:
      return kStageUnknownFormat;
  }
}

// Returns 1 on success and 0 on failure, with the details going through the pointers that are
// given. A target of 0 only identifies the format. Failures leave the try block by exception, so
// that the handlers at the end are the one place that answers errors.
int ImportImage(CDispatcher* bus, std::int32_t source, std::int32_t target, std::int32_t* format_code,
                std::int32_t* error_stage, std::int32_t* developer_record) {
  int code = 0;
  try {
    if (!bus) throw CImportSpriteError{0, kStageOther};
    MessageBuf<1> size_msg(MSG_GET_DATA_SIZE, source);
    const auto size = static_cast<std::int32_t>(bus->Send(&size_msg));
    if (size < 1) throw CImportSpriteError{0, kStageNoData};

    MemoryStream stream;
    if (!stream.SetSize(static_cast<std::size_t>(size))) throw CImportSpriteError{0, kStageNoMemory};
    MessageBuf<4> read_msg(MSG_READ_DATA, source, PtrWord(stream.Data()), 0, size);
    if (static_cast<std::int32_t>(bus->Send(&read_msg)) != size) throw CImportSpriteError{0, kStageNoData};

    stream.Seek(0, 0);
    const std::string name = SourceName(bus, source);
    const JpegSubject subject(name.c_str(), -1);  // names the file in the decoder's warnings
    const SniffResult format = SniffImageFormat(stream);
    // Kept outside the try block so that the out-of-memory handler can still answer it.
    code = format.code;
    if (code == 0) throw CImportSpriteError{0, kStageUnknownFormat};
    if (format_code) Answer(format_code, code);
    if (target == 0) {
      if (error_stage) Answer(error_stage, kStageNone);
      return 1;
    }

    // The whole file is decoded before the target is touched, so that a
    // broken file leaves the picture as it was.
    DecodedImage decoded;
    if (const int stage = DecodeImageFile(stream, format, &decoded); stage != kStageNone)
      throw CImportSpriteError{code, stage};

    MessageBuf<7> create(MSG_CREATE_IMAGE, target, decoded.width, decoded.height, 0, 0, 0, 0);
    if (bus->Send(&create) == 0) throw CImportSpriteError{code, kStageTarget};
    LockedImage lock(bus);
    // The copy below writes decoded.height rows of decoded.width * 4 bytes, so the lock must match
    // both sides and have a pitch that holds a full row; a mismatch could make it run past the
    // pixels.
    if (!lock.LockChecked(target, 0, kImportLockMode) || lock.width != decoded.width ||
        lock.height != decoded.height || (lock.flags & kLockFormMask) != kLockFormArgb ||
        static_cast<std::int64_t>(lock.pitch) < static_cast<std::int64_t>(decoded.width) * 4) {
      lock.Release();
      // The picture stays as the creation left it, transparent black.
      LowerDrawMode(bus, target, kDrawModeOpaque);
      throw CImportSpriteError{code, kStageTarget};
    }
    MessageBuf<3> mode(MSG_SET_DRAW_MODE, target, 0, decoded.draw_mode);
    bus->Send(&mode);
    // Rows are copied one at a time because the target's pitch may exceed the packed row: a width
    // of 3 packs to 12 bytes while the pitch could be 16.
    const auto row_bytes = static_cast<std::size_t>(decoded.width) * 4;
    auto* dst = reinterpret_cast<std::uint8_t*>(lock.Row(0));
    for (int y = 0; y < decoded.height; ++y)
      std::memcpy(
          dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(lock.pitch),
          decoded.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(decoded.width),
          row_bytes);
    lock.Release();

    if (developer_record && RangeUsable(developer_record, 4)) {
      if (!decoded.has_developer_tags) {
        developer_record[0] = 0;
      } else if (decoded.has_product_tag) {
        // The caller puts the room it has, in words after the first, into the first word; a
        // negative value counts as none.
        const std::int64_t capacity = std::max<std::int32_t>(developer_record[0], 0);
        const std::size_t tag_size = decoded.product_tag.size();
        const std::size_t copy = static_cast<std::size_t>(
            std::min<std::int64_t>(4 * capacity, static_cast<std::int64_t>(tag_size)));
        // The first check covered the count word only; this one covers the bytes about to be
        // written.
        if (RangeUsable(developer_record, 4 + copy)) {
          if (copy > 0) std::memcpy(developer_record + 1, decoded.product_tag.data(), copy);
          // Answers the words the whole tag needs, even when less was copied: a 10-byte tag with
          // room for 2 words copies 8 bytes and answers 3.
          developer_record[0] =
              static_cast<std::int32_t>(std::min<std::size_t>((tag_size + 3) / 4, 0x7FFFFFFF));
        }
      }
    }
    if (error_stage) Answer(error_stage, kStageNone);
    return 1;
  } catch (const CImportSpriteError& e) {
    if (error_stage) Answer(error_stage, e.stage);
    if (format_code) Answer(format_code, e.code);
  } catch (const std::bad_alloc&) {
    if (error_stage) Answer(error_stage, kStageNoMemory);
    if (format_code) Answer(format_code, code);
  } catch (...) {
    // Anything unforeseen resets the format answer to 0, even if a code was answered earlier.
    if (error_stage) Answer(error_stage, kStageOther);
    if (format_code) Answer(format_code, 0);
  }
  return 0;
}

int ExportImage(CDispatcher* bus, std::int32_t destination, std::int32_t image, std::int32_t format,
                std::int32_t quality, const std::int32_t* developer_record) {
  if (!bus || format == 0 || destination == 0) return 0;
  if (format < kExportBmp24 || format > kExportJpeg) return 0;
  LockedImage lock(bus);
  if (!lock.LockChecked(image, 0, kExportLockMode)) return 0;
  const int width = lock.width, height = lock.height;
  const std::ptrdiff_t pitch = lock.pitch;
  if ((lock.flags & kLockFormMask) != kLockFormArgb || width <= 0 || height <= 0 ||
      pitch < static_cast<std::ptrdiff_t>(width) * 4)
    return 0;

  plat::LowBlock block;
  // Kept apart from the block's size, because a JPEG block is allocated by estimate and the file
  // may fill only part of it.
  std::int64_t file_size = 0;
  switch (format) {
    case kExportBmp24:
      block = WriteBmp24(lock.Row(0), width, height, pitch);
      file_size = static_cast<std::int64_t>(block.size());
      break;
    case kExportTga24:
    case kExportTga32: {
      const std::int32_t* record = nullptr;
      if (developer_record && RangeUsable(developer_record, 4) && developer_record[0] >= 1) {
        const std::int64_t n = developer_record[0];
        // The range covers the count word and n values: n = 3 needs 16 bytes. A record that fails
        // here fails the export, whereas a count below 1 means no record.
        if (n > kMaxRecordValues || !RangeUsable(developer_record, static_cast<std::size_t>(4 + 4 * n)))
          return 0;
        record = developer_record;
      }
      block = WriteTga(lock.Row(0), width, height, pitch, format == kExportTga24 ? 24 : 32, record);
      file_size = static_cast<std::int64_t>(block.size());
      break;
    }
    case kExportJpeg: {
      if (quality < 1) quality = 75;
      if (quality > 99) quality = 99;
      int capacity = EstimateJpegSize(width, height, quality);
      block = plat::LowBlock(static_cast<std::size_t>(capacity));
      if (!block) return 0;
      // Goes in as the room in the block and comes back as the length of the file.
      int size = capacity;
      if (!CompressJpeg(lock.Row(0), width, height, block.get(), &size, JPEG_FORM_ARGB, JPEG_KIND_COLOR,
                        JPEG_DCT_FLOAT, quality, pitch))
        return 0;
      file_size = size;
      break;
    }
  }
  if (!block) return 0;
  // The pixels are no longer needed: the lock is not held while the data
  // stream's answerer runs.
  lock.Release();
  if (file_size == 0) return 0;
  // The block must live until Send returns, as the message carries its address. Anything but the
  // full length counts as failure.
  MessageBuf<4> write(MSG_WRITE_DATA, destination, PtrWord(block.get()), 0, file_size);
  return static_cast<std::int32_t>(bus->Send(&write)) == file_size ? 1 : 0;
}

// A pointer argument the answers or the record may not go through fails the
// request before any data is read or any image touched.
MsgWord HandleImportImage(CDispatcher* bus, const MessageRecord* msg) {
  // Each OutArg call gets the same flag, so one test covers all the pointers.
  bool ok = true;
  std::int32_t* format_code = msg->OutArg<std::int32_t>(2, &ok);
  std::int32_t* error_stage = msg->OutArg<std::int32_t>(3, &ok);
  // The record's first word is its capacity; the rest is checked against it.
  std::int32_t* record = msg->id == MSG_IMPORT_IMAGE_EX ? msg->OutArg<std::int32_t>(4, &ok) : nullptr;
  if (!ok) return 0;
  return ImportImage(bus, msg->IntArg(0), msg->IntArg(1), format_code, error_stage, record);
}

MsgWord HandleExportImage(CDispatcher* bus, const MessageRecord* msg) {
  bool ok = true;
  const std::int32_t* record = msg->OutArg<const std::int32_t>(4, &ok);
  if (!ok) return 0;
  return ExportImage(bus, msg->IntArg(0), msg->IntArg(1), msg->IntArg(2), msg->IntArg(3), record);
}

}  // namespace imageops
