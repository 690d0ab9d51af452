// JPEG coding from and into memory blocks, over libjpeg.
//
// The glue codes from and into memory blocks instead of files, turns every
// library error into a 0 answer instead of ending the program, and converts
// rows between the product's pixel forms and the library's samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// Pixel forms exchanged with the glue.
enum : int {
  JPEG_FORM_ARGB = 0,     // 32-bit ARGB words, width words per row
  JPEG_FORM_GREY = 8,     // 8-bit grey bytes, width bytes per row
  JPEG_FORM_ALPHA = 832,  // the alpha byte of 32-bit ARGB words
};

// JPEG kinds.
enum : int {
  JPEG_KIND_COLOR = 0,  // three components, RGB
  JPEG_KIND_GREY = 8,   // one component
};

// DCT flags (low four bits).
enum : int {
  JPEG_DCT_ACCURATE = 0,
  JPEG_DCT_FLOAT = 1,
  JPEG_DCT_FAST = 8,  // decoding: also no fancy upsampling, no block smoothing
};

// Codes `height` rows of `width` pixels of the source form into `block`.
// On entry *size is the block's capacity, on success the coded length.
// `pitch` is the byte distance between source rows; 0 means the form's own
// row length. Answers 1, or 0 on any library error (the block may then hold
// a partial file).
int CompressJpeg(const void* pixels, int width, int height, void* block, int* size, int source_form, int kind,
                 int dct_flags, int quality, std::ptrdiff_t pitch = 0);

// Decodes `data`. With null pixels only the header is read and width,
// height and kind are answered. Otherwise the caller's buffer must hold
// width x height pixels of the output form (compact rows). Answers 1 / 0.
int DecompressJpeg(const void* data, int data_size, void* pixels, int* width, int* height, int* kind,
                   int output_form, int dct_flags);

// Decodes `data` into `pixels` (width x height pixels of the output form)
// only when the image has exactly that size; one pass over the header.
// Answers 1, or 0 for another size or any library error.
int DecompressJpegSized(const void* data, int data_size, void* pixels, int width, int height, int output_form,
                        int dct_flags);

// What the library says while coding (its warnings, such as "Corrupt JPEG
// data: ...", and its errors) is reported as a problem of the product, one
// line naming the library and what was being coded. A subject names that for
// the coding this thread does while it lives: a resource ("BMAP", 12) or a
// file (its path as the text, id below 0). The texts must outlive it.
class JpegSubject {
 public:
  JpegSubject(const char* what, long id);
  ~JpegSubject();
  JpegSubject(const JpegSubject&) = delete;
  JpegSubject& operator=(const JpegSubject&) = delete;

 private:
  const char* previous_what_;
  long previous_id_;
};

// Bytes to set aside for a coded image of that size and quality.
int EstimateJpegSize(int width, int height, int quality);

// Memory source and destination managers. The work buffers come from the
// codec object's pools and go with it.
void JpegMemorySource(j_decompress_ptr cinfo, const void* data, std::size_t size);
void JpegMemoryDestination(j_compress_ptr cinfo, void* block, std::size_t capacity);

// Row converters (source row, destination row, pixel count).
void ArgbRowToRgb(const void* src, void* dst, int count);
void ArgbRowToGrey(const void* src, void* dst, int count);
void AlphaRowToRgb(const void* src, void* dst, int count);
void AlphaRowToGrey(const void* src, void* dst, int count);
void GreyRowToRgb(const void* src, void* dst, int count);
void CopyByteRow(const void* src, void* dst, int count);
void RgbRowToArgb(const void* src, void* dst, int count);
void RgbRowToGrey(const void* src, void* dst, int count);
void RgbRowToAlpha(const void* src, void* dst, int count);
void GreyRowToArgb(const void* src, void* dst, int count);
void GreyRowToAlpha(const void* src, void* dst, int count);
// Four-component rows (CMYK as the library hands it out) -> R, G, B bytes,
// in place allowed. `inverted` is true for files written the Adobe way,
// where 255 means no ink.
void CmykRowToRgb(const void* src, void* dst, int count, bool inverted);
