#include "engine/display/lzh2_decoder.h"

#include "engine/display/palette.h"
#include "engine/display/rectlist.h"
#include "engine/foundation/xfstream.h"

LzH2Decoder::LzH2Decoder(const char*, int mode, int base, bool) : mode_(mode), base_(base) {}
LzH2Decoder::LzH2Decoder(std::istream* stream, int mode, int base, bool)
    : stream_(stream), mode_(mode), base_(base) {}
LzH2Decoder::~LzH2Decoder() = default;

std::int16_t LzH2Decoder::attachTarget(Pict*, PictPoint, int) { return status_; }
std::int16_t LzH2Decoder::decodePicture() { return status_; }
std::int16_t LzH2Decoder::decodeFrame(bool& changed, RectList*) {
  changed = false;
  return status_;
}
std::int16_t LzH2Decoder::nextFrame(bool& changed, RectList*) {
  changed = false;
  return status_;
}
std::int16_t LzH2Decoder::decodeFirst() { return status_; }
std::int16_t LzH2Decoder::rewind() { return status_; }
std::int16_t LzH2Decoder::seekIndexed(std::int32_t) { return status_; }
std::int32_t LzH2Decoder::neighbour(int) const { return -1; }
void LzH2Decoder::open(int, bool) {}
std::int16_t LzH2Decoder::fail(std::int16_t status) { return status_ = status; }

FilePict::~FilePict() = default;
void FilePict::destroy(int flags) { Pict::destroy(flags); }

std::int16_t LzH2_loadPicture(FilePict& pict, const char*) { return pict.status = kLzH2NoStream; }

QuadPalette* LzH2_loadPalette(const char*, int, std::int16_t& status) {
  status = kLzH2NoStream;
  return nullptr;
}

void LzH2_setUp() {}
