/*
 * Compresses and decompresses JPEG pictures held in memory with libjpeg, one row at a time. The
 * public calls check their arguments, pack them into a constant job and hand it to RunCompress or
 * RunDecompress, which own the codec object and destroy it on each way out. Coded bytes pass
 * through a work buffer that the source and destination callbacks fill or empty. A library error
 * is reported by the handlers GlueErrors installs, then jumps back into the running function,
 * which answers 0. The subject named in those reports is per-thread state, set and restored by
 * JpegSubject.
 */
#include "common/jpeg_glue.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <jerror.h>

#include "platform/trace.h"

namespace {

constexpr std::size_t kWorkBufferSize = 16384;

// The library's standard error manager with a jump back into the function
// that started the coding.
struct GlueError {
  // Must stay the first member: JpegErrorExit receives only a pointer to this part and casts it
  // back to GlueError to reach the jump buffer.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// What this thread is coding, for the library's messages.
thread_local const char* t_subject = nullptr;
// A value below 0 leaves the resource number out of the report, as for a file named by its path.
thread_local long t_subject_id = -1;

// The library's message as a problem of the product: one line naming the
// library and what was being coded, never the library's raw output.
void JpegOutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, text);
  if (!t_subject)
    plat::ReportProblem("libjpeg: %s (in a JPEG picture)", text);
  else if (t_subject_id < 0)
    plat::ReportProblem("libjpeg: %s (in %s)", text, t_subject);
  else
    plat::ReportProblem("libjpeg: %s (in %s resource %ld)", text, t_subject, t_subject_id);
}

// The library relies on its error exit not returning. The jump runs no destructors, so RunCompress
// and RunDecompress may hold only trivially destructible locals between setjmp and their last
// library call; memory must come from the codec's pools to be freed.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<GlueError*>(cinfo->err)->jump, 1);
}

// The standard error manager with the glue's exit and message output.
jpeg_error_mgr* GlueErrors(GlueError* err) {
  // Fills in the whole table first, so the two replacements below have to come after it.
  jpeg_error_mgr* mgr = jpeg_std_error(&err->pub);
  mgr->error_exit = JpegErrorExit;
  mgr->output_message = JpegOutputMessage;
  return mgr;
}

// The library knows only `pub`, which therefore stays first so that cinfo->src can be cast back.
// `position` counts the bytes already copied out of `data` and does not pass `size`, which keeps
// the subtraction in SourceFill from wrapping.
struct MemorySource {
  jpeg_source_mgr pub;
  const JOCTET* data;
  std::size_t size;
  std::size_t position;
  boolean start_of_file;
  JOCTET* buffer;
};

void SourceInit(j_decompress_ptr cinfo) { reinterpret_cast<MemorySource*>(cinfo->src)->start_of_file = TRUE; }

// Hands over the next piece of the input. For 20000 bytes the calls give 16384, then 3616, and
// after that an end marker. It answers TRUE each time because the input is complete from the start
// and the library never has to wait for more.
boolean SourceFill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  const std::size_t n = std::min(kWorkBufferSize, src->size - src->position);
  if (n == 0) {
    // Nothing has been delivered yet, so the input is empty. ERREXIT leaves through the error jump
    // and the lines below do not run.
    if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // Input that stops early is closed with a made-up end-of-image marker. The decoder can then
    // finish with the rows it has, and the warning above is the only sign of the cut.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  std::memcpy(src->buffer, src->data + src->position, n);
  src->position += n;
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  src->start_of_file = FALSE;
  return TRUE;
}

// Skips by dropping whole buffers. With 4 bytes left and 10 to skip, n falls to 6, the buffer is
// refilled and 6 bytes are stepped over. The amount left must be subtracted before the refill,
// which overwrites bytes_in_buffer. Past the end each refill brings the two marker bytes, so the
// loop still comes to an end.
void SourceSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = cinfo->src;
  auto n = static_cast<std::size_t>(count);
  while (n > src->bytes_in_buffer) {
    n -= src->bytes_in_buffer;
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += n;
  src->bytes_in_buffer -= n;
}

void SourceTerm(j_decompress_ptr) {}

// As with the source, `pub` stays first for the casts. `written` never exceeds `capacity`, so the
// space left can be computed unsigned.
struct MemoryDestination {
  jpeg_destination_mgr pub;
  JOCTET* block;
  std::size_t capacity;
  std::size_t written;
  JOCTET* buffer;
};

void DestInit(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  // Taken from the image pool, so it lasts for one picture; this callback runs at the start of
  // each compression and fetches a new one.
  dest->buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kWorkBufferSize));
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kWorkBufferSize;
}

// Copies `n` buffered bytes into the block; raises the write error when
// they do not all fit.
void DestFlush(j_compress_ptr cinfo, std::size_t n) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  // With a capacity of 20000, a first full buffer stores 16384 bytes; a second finds room for
  // 3616, stores those and raises the error, so the block keeps a cut-off file.
  const std::size_t fit = std::min(n, dest->capacity - dest->written);
  if (fit > 0) std::memcpy(dest->block + dest->written, dest->buffer, fit);
  dest->written += fit;
  if (fit < n) ERREXIT(cinfo, JERR_FILE_WRITE);
}

boolean DestEmpty(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  // The library calls this when the buffer is full and expects all of it to be taken, so the full
  // size is flushed without looking at free_in_buffer.
  DestFlush(cinfo, kWorkBufferSize);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kWorkBufferSize;
  return TRUE;
}

void DestTerm(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  // Only the used part of the last buffer goes out: with 16000 bytes free, that is 384.
  DestFlush(cinfo, kWorkBufferSize - dest->pub.free_in_buffer);
}

using RowConverter = void (*)(const void*, void*, int);

// A pair without a converter gives null, which CompressJpeg turns into a 0 answer before any
// library call.
RowConverter CompressConverter(int form, int kind) {
  if (kind == JPEG_KIND_COLOR) {
    if (form == JPEG_FORM_ARGB) return ArgbRowToRgb;
    if (form == JPEG_FORM_GREY) return GreyRowToRgb;
    if (form == JPEG_FORM_ALPHA) return AlphaRowToRgb;
  } else if (kind == JPEG_KIND_GREY) {
    if (form == JPEG_FORM_ARGB) return ArgbRowToGrey;
    if (form == JPEG_FORM_GREY) return CopyByteRow;
    if (form == JPEG_FORM_ALPHA) return AlphaRowToGrey;
  }
  return nullptr;
}

// The arguments come in the opposite order to CompressConverter. Both are plain ints, so the
// compiler does not notice a swap.
RowConverter DecompressConverter(int kind, int form) {
  if (kind == JPEG_KIND_COLOR) {
    if (form == JPEG_FORM_ARGB) return RgbRowToArgb;
    if (form == JPEG_FORM_GREY) return RgbRowToGrey;
    if (form == JPEG_FORM_ALPHA) return RgbRowToAlpha;
  } else if (kind == JPEG_KIND_GREY) {
    if (form == JPEG_FORM_ARGB) return GreyRowToArgb;
    if (form == JPEG_FORM_GREY) return CopyByteRow;
    if (form == JPEG_FORM_ALPHA) return GreyRowToAlpha;
  }
  return nullptr;
}

// The alpha form counts 4 bytes because its values sit inside ARGB words.
std::size_t FormBytes(int form) { return form == JPEG_FORM_GREY ? 1 : 4; }

inline std::uint8_t Grey(unsigned r, unsigned g, unsigned b) {
  // The weights add up to 32, so the shift by 5 divides by their sum and white stays 255. Pure red
  // gives 2550 >> 5 = 79.
  return static_cast<std::uint8_t>((10 * r + 18 * g + 4 * b) >> 5);
}

}  // namespace

// Keeps the earlier subject so that subjects can nest; they have to end in reverse order of
// creation for the right one to come back. Only the pointer is stored, not the text.
JpegSubject::JpegSubject(const char* what, long id) : previous_what_(t_subject), previous_id_(t_subject_id) {
  t_subject = what;
  t_subject_id = id;
}

JpegSubject::~JpegSubject() {
  t_subject = previous_what_;
  t_subject_id = previous_id_;
}

void JpegMemorySource(j_decompress_ptr cinfo, const void* data, std::size_t size) {
  // Needs a codec object that has already been created, since the pools belong to it. The record
  // and its buffer are allocated once and reused if the same object is given another input.
  if (cinfo->src == nullptr) {
    auto* src = static_cast<MemorySource*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                      JPOOL_PERMANENT, sizeof(MemorySource)));
    src->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kWorkBufferSize));
    cinfo->src = &src->pub;
  }
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  src->pub.init_source = SourceInit;
  src->pub.fill_input_buffer = SourceFill;
  src->pub.skip_input_data = SourceSkip;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = SourceTerm;
  src->pub.next_input_byte = nullptr;
  // An empty buffer makes the library call SourceFill for its first byte.
  src->pub.bytes_in_buffer = 0;
  // The input is not copied here, so it has to stay valid until decoding ends.
  src->data = static_cast<const JOCTET*>(data);
  src->size = size;
  src->position = 0;
  src->start_of_file = TRUE;
}

void JpegMemoryDestination(j_compress_ptr cinfo, void* block, std::size_t capacity) {
  if (cinfo->dest == nullptr) {
    // In the permanent pool the record outlasts jpeg_finish_compress, which releases the image
    // pool; RunCompress reads `written` after that call.
    cinfo->dest = static_cast<jpeg_destination_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(MemoryDestination)));
  }
  auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  dest->pub.init_destination = DestInit;
  dest->pub.empty_output_buffer = DestEmpty;
  dest->pub.term_destination = DestTerm;
  dest->block = static_cast<JOCTET*>(block);
  dest->capacity = capacity;
  dest->written = 0;
  dest->buffer = nullptr;
}

int EstimateJpegSize(int width, int height, int quality) {
  // For 640 x 480 at quality 75 the result is 640 * 75 * 480 * 4 / 100 = 921600 bytes. Quality
  // below 10 counts as 10, and small pictures are raised to 65536: 100 x 100 at quality 50 would
  // give only 20000.
  const std::int64_t q = std::clamp(quality, 10, 100);
  std::int64_t size = static_cast<std::int64_t>(width) * q * height * 4 / 100;
  if (size < 0) size = -size;
  return static_cast<int>(std::clamp<std::int64_t>(size, 65536, 0x7FFFFFFF));
}

namespace {

// Everything a coding run needs, fixed before the library is called, so
// that nothing the error jump returns to can be clobbered.
struct CompressJob {
  const std::uint8_t* pixels;
  int width;
  int height;
  JOCTET* block;
  std::size_t capacity;
  int source_form;
  int kind;
  int dct_flags;
  int quality;
  std::ptrdiff_t pitch;
  RowConverter convert;
  std::size_t* written;
};

// `width`, `height` and `kind` may each be null when the caller does not want that answer; null
// `pixels` asks for the header only.
struct DecompressJob {
  const JOCTET* data;
  std::size_t size;
  std::uint8_t* pixels;
  int* width;
  int* height;
  int* kind;
  int output_form;
  int dct_flags;
  int expect_width;  // with expect_height: decode only an image of this size (0: any)
  int expect_height;
};

// Has to run between jpeg_read_header, which sets the defaults, and jpeg_start_decompress, which
// uses these fields. Only the low four bits count, so 0x18 selects the fast method; an unknown
// value keeps the library's default method.
void ApplyDct(j_decompress_ptr cinfo, int dct_flags) {
  switch (dct_flags & 0xF) {
    case JPEG_DCT_ACCURATE:
      cinfo->dct_method = JDCT_ISLOW;
      break;
    case JPEG_DCT_FLOAT:
      cinfo->dct_method = JDCT_FLOAT;
      break;
    case JPEG_DCT_FAST:
      cinfo->dct_method = JDCT_IFAST;
      cinfo->do_fancy_upsampling = FALSE;
      cinfo->do_block_smoothing = FALSE;
      cinfo->two_pass_quantize = FALSE;
      break;
    default:
      break;
  }
  cinfo->dither_mode = JDITHER_NONE;
}

int RunCompress(const CompressJob* job) {
  jpeg_compress_struct cinfo;
  GlueError err;
  cinfo.err = GlueErrors(&err);
  // Returns 0 when the jump is armed and 1 when JpegErrorExit comes back here. Destroying the
  // codec object frees its pools, and with them the work buffer and the row.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  JpegMemoryDestination(&cinfo, job->block, job->capacity);
  cinfo.image_width = static_cast<JDIMENSION>(job->width);
  cinfo.image_height = static_cast<JDIMENSION>(job->height);
  // ARGB words are B, G, R, A bytes in memory: the library takes such rows
  // as they are, which is what ArgbRowToRgb would hand it.
#ifdef JCS_EXTENSIONS
  const bool direct = job->kind == JPEG_KIND_COLOR && job->source_form == JPEG_FORM_ARGB;
#else
  const bool direct = false;
#endif
  if (job->kind == JPEG_KIND_COLOR) {
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
  } else {
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
  }
  // Reads in_color_space, so that must be set beforehand; it also resets the DCT method and
  // quality, so those follow later.
  jpeg_set_defaults(&cinfo);
#ifdef JCS_EXTENSIONS
  if (direct) {
    // Only the description of the input rows changes: four bytes a pixel, of which the library
    // ignores the last.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
  }
#endif
  switch (job->dct_flags & 0xF) {
    case JPEG_DCT_ACCURATE:
      cinfo.dct_method = JDCT_ISLOW;
      break;
    case JPEG_DCT_FLOAT:
      cinfo.dct_method = JDCT_FLOAT;
      break;
    case JPEG_DCT_FAST:
      cinfo.dct_method = JDCT_IFAST;
      break;
    default:
      break;
  }
  cinfo.arith_code = FALSE;
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Room for three bytes a pixel, the widest output of the converters used here. It comes from the
  // image pool, so the error path frees it as well.
  JSAMPROW row = static_cast<JSAMPROW>((*cinfo.mem->alloc_large)(
      reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, static_cast<std::size_t>(job->width) * 3 + 16));
  while (cinfo.next_scanline < cinfo.image_height) {
    // next_scanline moves on with each row written. A negative pitch walks backwards through
    // memory, with `pixels` pointing at the first row to code.
    const std::uint8_t* src = job->pixels + static_cast<std::ptrdiff_t>(cinfo.next_scanline) * job->pitch;
    JSAMPROW in = row;
    if (direct)
      in = const_cast<JSAMPROW>(src);
    else
      job->convert(src, row, job->width);
    jpeg_write_scanlines(&cinfo, &in, 1);
  }
  // Flushes the last partial buffer through DestTerm, so the length is complete only after this
  // call and a full block can still raise an error here.
  jpeg_finish_compress(&cinfo);
  *job->written = reinterpret_cast<MemoryDestination*>(cinfo.dest)->written;
  jpeg_destroy_compress(&cinfo);
  return 1;
}

int RunDecompress(const DecompressJob* job) {
  jpeg_decompress_struct cinfo;
  GlueError err;
  cinfo.err = GlueErrors(&err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  JpegMemorySource(&cinfo, job->data, job->size);
  jpeg_read_header(&cinfo, TRUE);
  ApplyDct(&cinfo, job->dct_flags);
  // Three and four components both count as colour; four-component rows are reduced to RGB further
  // down.
  const int image_kind = cinfo.num_components > 2 ? JPEG_KIND_COLOR : JPEG_KIND_GREY;
  // These answers are stored before the size check and the decoding, so they are filled in even
  // when a later step fails.
  if (job->width) *job->width = static_cast<int>(cinfo.image_width);
  if (job->height) *job->height = static_cast<int>(cinfo.image_height);
  if (job->kind) *job->kind = image_kind;
  // A different size ends here, before a single pixel is written.
  if (job->expect_width > 0 && (cinfo.image_width != static_cast<JDIMENSION>(job->expect_width) ||
                                cinfo.image_height != static_cast<JDIMENSION>(job->expect_height))) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  if (!job->pixels) {
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  // Not null at this point: both callers refuse unknown output forms when pixels are wanted, and
  // image_kind is one of the two known kinds.
  const RowConverter convert = DecompressConverter(image_kind, job->output_form);
  // Four-component files are read as CMYK and turned into RGB here; the
  // library cannot hand them out as RGB itself.
  const bool cmyk = image_kind == JPEG_KIND_COLOR &&
                    (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
  const bool inverted = cinfo.saw_Adobe_marker;
  // The library converts YCCK to CMYK itself, so one output setting covers both four-component
  // cases.
  cinfo.out_color_space = cmyk ? JCS_CMYK : image_kind == JPEG_KIND_COLOR ? JCS_RGB : JCS_GRAYSCALE;
  // Colour into ARGB words: the library writes B, G, R and an opaque alpha
  // straight into the rows, as RgbRowToArgb would.
#ifdef JCS_EXTENSIONS
  const bool direct = !cmyk && image_kind == JPEG_KIND_COLOR && job->output_form == JPEG_FORM_ARGB;
  if (direct) cinfo.out_color_space = JCS_EXT_BGRA;
#else
  const bool direct = false;
#endif
  jpeg_start_decompress(&cinfo);
  // output_width is settled by jpeg_start_decompress, so this cannot move up. Rows are compact:
  // 100 pixels take 400 bytes for ARGB or alpha and 100 for grey.
  const std::size_t row_bytes = static_cast<std::size_t>(cinfo.output_width) * FormBytes(job->output_form);
  JSAMPARRAY rows =
      (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                 cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
  const int count = static_cast<int>(cinfo.output_width);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Computed before the read, because reading a row advances output_scanline.
    std::uint8_t* out = job->pixels + static_cast<std::size_t>(cinfo.output_scanline) * row_bytes;
    if (direct) {
      JSAMPROW target = out;
      jpeg_read_scanlines(&cinfo, &target, 1);
      continue;
    }
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) continue;
    // Works in place: the row was allocated for four samples a pixel and shrinks to three, so 100
    // pixels go from 400 bytes to 300.
    if (cmyk) CmykRowToRgb(rows[0], rows[0], count, inverted);
    convert(rows[0], out, count);
  }
  // An error raised here still makes the answer 0, although the caller's rows have been written by
  // then.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 1;
}

}  // namespace

int CompressJpeg(const void* pixels, int width, int height, void* block, int* size, int source_form, int kind,
                 int dct_flags, int quality, std::ptrdiff_t pitch) {
  // *size is input as well as output: it must hold the block's capacity on each call, so a caller
  // that codes again has to set it anew.
  if (!pixels || !block || !size || *size <= 0 || width <= 0 || height <= 0) return 0;
  const RowConverter convert = CompressConverter(source_form, kind);
  if (!convert) return 0;
  std::size_t written = 0;
  const CompressJob job{
      static_cast<const std::uint8_t*>(pixels),
      width,
      height,
      static_cast<JOCTET*>(block),
      static_cast<std::size_t>(*size),
      source_form,
      kind,
      dct_flags,
      quality < 1 || quality > 100 ? 75 : quality,
      pitch != 0 ? pitch
                 : static_cast<std::ptrdiff_t>(width) * static_cast<std::ptrdiff_t>(FormBytes(source_form)),
      convert,
      &written};
  // On failure *size keeps the capacity. On success `written` is at most that capacity, which came
  // from an int, so the cast back loses nothing.
  if (!RunCompress(&job)) return 0;
  *size = static_cast<int>(written);
  return 1;
}

int DecompressJpeg(const void* data, int data_size, void* pixels, int* width, int* height, int* kind,
                   int output_form, int dct_flags) {
  // A length of 0 passes this test and fails later, when SourceFill raises the empty-input error.
  if (!data || data_size < 0) return 0;
  if (pixels && output_form != JPEG_FORM_ARGB && output_form != JPEG_FORM_GREY &&
      output_form != JPEG_FORM_ALPHA)
    return 0;
  const DecompressJob job{static_cast<const JOCTET*>(data),
                          static_cast<std::size_t>(data_size),
                          static_cast<std::uint8_t*>(pixels),
                          width,
                          height,
                          kind,
                          output_form,
                          dct_flags,
                          0,
                          0};
  // The two zeros that end the job switch the size check off, so the caller must already know that
  // its buffer is large enough.
  return RunDecompress(&job);
}

int DecompressJpegSized(const void* data, int data_size, void* pixels, int width, int height, int output_form,
                        int dct_flags) {
  if (!data || data_size < 0 || !pixels || width <= 0 || height <= 0) return 0;
  if (output_form != JPEG_FORM_ARGB && output_form != JPEG_FORM_GREY && output_form != JPEG_FORM_ALPHA)
    return 0;
  // The three null pointers drop the header answers; the expected size at the end makes
  // RunDecompress compare before it decodes.
  const DecompressJob job{static_cast<const JOCTET*>(data),
                          static_cast<std::size_t>(data_size),
                          static_cast<std::uint8_t*>(pixels),
                          nullptr,
                          nullptr,
                          nullptr,
                          output_form,
                          dct_flags,
                          width,
                          height};
  return RunDecompress(&job);
}

// Drops the alpha byte: 0x80102030 becomes the bytes 0x10, 0x20, 0x30.
void ArgbRowToRgb(const void* src, void* dst, int count) {
  const auto* s = static_cast<const std::uint32_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  for (int i = 0; i < count; ++i, d += 3) {
    const std::uint32_t p = s[i];
    d[0] = static_cast<std::uint8_t>(p >> 16);
    d[1] = static_cast<std::uint8_t>(p >> 8);
    d[2] = static_cast<std::uint8_t>(p);
  }
}

void ArgbRowToGrey(const void* src, void* dst, int count) {
  const auto* s = static_cast<const std::uint32_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t p = s[i];
    d[i] = Grey((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
}

// Shows alpha as a grey picture: 0x80FFFFFF gives three bytes of 0x80, whatever the colour was.
void AlphaRowToRgb(const void* src, void* dst, int count) {
  const auto* s = static_cast<const std::uint32_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  for (int i = 0; i < count; ++i, d += 3) d[0] = d[1] = d[2] = static_cast<std::uint8_t>(s[i] >> 24);
}

void AlphaRowToGrey(const void* src, void* dst, int count) {
  const auto* s = static_cast<const std::uint32_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  for (int i = 0; i < count; ++i) d[i] = static_cast<std::uint8_t>(s[i] >> 24);
}

void GreyRowToRgb(const void* src, void* dst, int count) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  for (int i = 0; i < count; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
}

void CopyByteRow(const void* src, void* dst, int count) {
  // The test keeps a negative count from turning into a huge unsigned length.
  if (count > 0) std::memmove(dst, src, static_cast<std::size_t>(count));
}

// JPEG samples carry no alpha, so each pixel is made opaque.
void RgbRowToArgb(const void* src, void* dst, int count) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint32_t*>(dst);
  for (int i = 0; i < count; ++i, s += 3)
    d[i] =
        0xFF000000u | static_cast<std::uint32_t>(s[0]) << 16 | static_cast<std::uint32_t>(s[1]) << 8 | s[2];
}

void RgbRowToGrey(const void* src, void* dst, int count) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  for (int i = 0; i < count; ++i, s += 3) d[i] = Grey(s[0], s[1], s[2]);
}

// Writes only byte 3 of each word, which is the alpha byte in little-endian memory. The colour
// bytes stay as they were, so the destination should already hold the picture that receives the
// alpha.
void RgbRowToAlpha(const void* src, void* dst, int count) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  for (int i = 0; i < count; ++i, s += 3) d[4 * i + 3] = Grey(s[0], s[1], s[2]);
}

void GreyRowToArgb(const void* src, void* dst, int count) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint32_t*>(dst);
  // The factor copies the grey value into all three colour bytes: 0x40 becomes 0x404040, and with
  // the alpha 0xFF404040.
  for (int i = 0; i < count; ++i) d[i] = 0xFF000000u + s[i] * 0x010101u;
}

// Like RgbRowToAlpha, leaves the colour bytes of the destination words untouched.
void GreyRowToAlpha(const void* src, void* dst, int count) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  for (int i = 0; i < count; ++i) d[4 * i + 3] = s[i];
}

// Going forward is what makes the in-place use work: pixel i is written at bytes 3i to 3i + 2,
// while the next one to read starts at 4i + 4.
void CmykRowToRgb(const void* src, void* dst, int count, bool inverted) {
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  for (int i = 0; i < count; ++i, s += 4, d += 3) {
    unsigned c = s[0], m = s[1], y = s[2], k = s[3];
    // Brings both conventions to 255 for no ink, so that each colour can simply be scaled by k.
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // Read all four before writing: the rows may overlap.
    d[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    d[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    d[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}
