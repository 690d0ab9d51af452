/*
 * Writes and reads the engine's sound files. The compressed writer goes over the blocks twice,
 * first counting codes, then coding them with the table built from those counts, and step_ has to
 * run the same course both times. The reader turns a segment's start time into a stream position
 * and a count of frames left; its read loop takes blocks or PCM frames until that count is used
 * up, then moves on to the next segment. Readers opened by name share a list of open streams, so
 * an open reader goes through lock() before it reads, rewinds or changes segment.
 */
#include "engine/media/sndfile.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/diag.h"
#include "engine/foundation/logs.h"
#include "engine/media/adpcm.h"
#include "platform/le_bytes.h"

namespace {

constexpr std::uint32_t kMaxBlockSize = 65535;
// Decoders may look a little past the last payload byte.
constexpr std::size_t kPayloadPad = 8;

// Holds just the readers that own an open file, most recently used first. Eviction calls into the
// last entry's own_, so a reader has to leave the list whenever it gives its stream up.
std::vector<SndFileRead*>& OpenStreams() {
  static std::vector<SndFileRead*> list;
  return list;
}

// Samples as little-endian 16-bit words.
void PutSamples(std::uint8_t* out, const std::int16_t* samples, std::size_t n) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The samples already lie in memory in the file's byte order, so one copy does the work of the
  // loop below.
  std::memcpy(out, samples, n * 2);
#else
  for (std::size_t i = 0; i < n; ++i) le::Put16(out + 2 * i, static_cast<std::uint16_t>(samples[i]));
#endif
}

// A short read leaves the stream's end or fail flags set; a caller that wants to go on using the
// stream has to clear them.
bool ReadExact(std::istream& in, void* to, std::size_t n) {
  in.read(static_cast<char*>(to), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount()) == n;
}

}  // namespace

// ---- writer ---------------------------------------------------------------

SndFileWrite::SndFileWrite(int type) : header_(SndHeader_defaults(type)) {
  DIAG_ASSERT(type >= kSndPcm && type <= kSndCodec, "sndfilew");
  if (type == kSndAdpcm) {
    // One counter set for 1 << width code values, which is why setAdpcmWidth has to build it anew.
    stats_ = std::make_unique<HuffStats>(1 << header_.adpcmWidth, nullptr, 0);
    // A full block has blockSize / 2 frames and packs to two plain bytes plus one code for each
    // frame after the first: with 4096 bytes, 2 + 2047 = 2049.
    pack_.assign(header_.blockSize / 2 + 1, 0);
  }
}

SndFileWrite::~SndFileWrite() {
  // A writer never closed did not finish its file: the old one stays.
  if (out_) out_->discard();
}

void SndFileWrite::setRateCode(int code) {
  DIAG_ASSERT(code >= 1 && code <= 3, "sndfile");
  header_.rateCode = static_cast<std::uint8_t>(code);
}

void SndFileWrite::setBits(int bits) {
  DIAG_ASSERT(!headerWritten_ && (bits == 8 || bits == 16), "sndfile");
  DIAG_ASSERT(header_.type == kSndPcm || bits == 16, "sndfile");
  header_.bits = static_cast<std::uint8_t>(bits);
}

void SndFileWrite::setChannels(int channels) {
  DIAG_ASSERT(!headerWritten_ && (channels == 1 || (channels == 2 && header_.type == kSndPcm)), "sndfile");
  header_.channels = static_cast<std::uint8_t>(channels);
}

// The packing buffer follows the block size, and blocks already gathered were split by the old
// one, so the size is fixed once gathering starts.
void SndFileWrite::setBlockSize(std::uint32_t bytes) {
  DIAG_ASSERT(header_.type != kSndPcm && bytes >= 2 && bytes <= kMaxBlockSize && !headerWritten_, "sndfile");
  DIAG_ASSERT(gatheredBlocks_ == 0, "sndfilew");
  header_.blockSize = bytes;
  pack_.assign(bytes / 2 + 1, 0);
}

// Codes of another width would not match the counts collected so far, hence the check that nothing
// is gathered yet.
void SndFileWrite::setAdpcmWidth(int width) {
  DIAG_ASSERT(Adpcm_validWidth(width) && !headerWritten_ && !gathered_, "sndfile");
  header_.adpcmWidth = static_cast<std::uint8_t>(width);
  if (header_.type == kSndAdpcm) stats_ = std::make_unique<HuffStats>(1 << width, nullptr, 0);
}

// On failure out_ goes back to null, which close() takes as nothing to do and writeBlock refuses.
int SndFileWrite::open(const char* path) {
  out_ = std::make_unique<XfOStream>(path, xfmode::kOut | xfmode::kTruncate | xfmode::kBinary);
  if (!*out_) {
    out_.reset();
    return 1;
  }
  return 0;
}

void SndFileWrite::gatherBlock(const std::int16_t* samples, std::uint32_t bytes) {
  DIAG_ASSERT(header_.type == kSndAdpcm && header_.channels == 1 && !headerWritten_, "sndfilew");
  DIAG_ASSERT(bytes <= header_.blockSize && bytes >= 2, "sndfilew");
  const int frames = static_cast<int>(bytes / 2);
  ++gatheredBlocks_;
  gatheredFrames_ += static_cast<std::uint64_t>(frames);
  gathered_ = true;
  // step_ carries over from block to block, so blocks gathered in another order would give other
  // codes than the second pass.
  step_ = Adpcm_pack(samples, pack_.data(), frames, header_.adpcmWidth, header_.leak, step_);
  // The first two packed bytes are stored as they are, not Huffman-coded, so they stay out of the
  // counts; frames - 1 codes remain.
  stats_->count(pack_.data() + 2, static_cast<std::size_t>(frames - 1), 0);
}

int SndFileWrite::writeHeader() {
  // The second pass starts from the same step as the first, so packing the same blocks gives the
  // same codes that were counted.
  step_ = 0;
  headerWritten_ = true;
  std::vector<std::uint8_t> lengths;
  if (header_.type == kSndAdpcm) {
    header_.blockCount = gatheredBlocks_;
    // The code lengths depend on the counts of the whole sound, so the header cannot be written
    // before the last block is gathered.
    codes_ = std::make_unique<HuffCodes>(*stats_, header_.maxCodeLength);
    header_.contexts = static_cast<std::uint16_t>(codes_->contexts());
    header_.rowSize = codes_->maxLengthCount();
    tableLength_ = static_cast<std::uint16_t>(header_.rowSize * header_.contexts);
    const std::uint8_t* packed = codes_->packLengths();
    lengths.assign(packed, packed + tableLength_);
    table_.clear();
    table_.reserve(gatheredBlocks_);
    // Room for the largest payload the reader accepts, plus the pad.
    payload_.assign(header_.blockSize + kPayloadPad, 0);
  }
  // The 16-bit length of the code-length table sits directly behind the header, and the table
  // itself follows. PCM writes a length of 0 and no table.
  std::uint8_t bytes[kSndHeaderBytes + 2];
  SndHeader_write(header_, bytes);
  le::Put16(bytes + kSndHeaderBytes, tableLength_);
  out_->write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  if (!lengths.empty()) out_->write(reinterpret_cast<const char*>(lengths.data()), tableLength_);
  return *out_ ? kSndOk : kSndWriteFailed;
}

int SndFileWrite::writeBlock(const void* samples, std::uint32_t bytes) {
  DIAG_ASSERT(out_ != nullptr, "sndfilew");
  // Gathering ends here: once the header is out, the setters for the format and gatherBlock
  // refuse.
  if (!headerWritten_ && writeHeader() != kSndOk) return kSndWriteFailed;
  const std::uint32_t frameBytes = static_cast<std::uint32_t>(header_.frameBytes());
  const std::uint32_t frames = bytes / frameBytes;
  writtenFrames_ += frames;
  // PCM goes out unchanged and gets neither a block header nor a table record.
  if (header_.type != kSndAdpcm) {
    out_->write(static_cast<const char*>(samples), bytes);
    return *out_ ? kSndOk : kSndWriteFailed;
  }
  DIAG_ASSERT(bytes <= header_.blockSize && frames >= 1 && gathered_ && writtenFrames_ <= gatheredFrames_,
              "sndfilew");
  DIAG_ASSERT(header_.channels == 1 && table_.size() < header_.blockCount, "sndfilew");
  SndBlockRecord rec;
  // Taken before packing moves step_ on: the record needs the step this block starts with, so a
  // reader can begin decoding here without the blocks before it.
  rec.step = step_;
  step_ = Adpcm_pack(static_cast<const std::int16_t*>(samples), pack_.data(), static_cast<int>(frames),
                     header_.adpcmWidth, header_.leak, step_);
  payload_[0] = pack_[0];
  payload_[1] = pack_[1];
  const std::size_t coded =
      codes_->encode(pack_.data() + 2, frames - 1, payload_.data() + 2, payload_.size() - 2 - kPayloadPad, 0);
  const auto n = static_cast<std::uint32_t>(2 + coded);
  std::uint8_t head[kSndBlockHeaderBytes];
  le::Put32(head, n);
  le::Put32(head + 4, frames);
  out_->write(reinterpret_cast<const char*>(head), sizeof head);
  if (!*out_) return kSndWriteFailed;
  // The records hold running sums, not sizes: payloads of 300 and 200 bytes are stored as 300 and
  // 500.
  const SndBlockRecord prev = table_.empty() ? SndBlockRecord{} : table_.back();
  rec.payloadSum = prev.payloadSum + n;
  rec.frameSum = prev.frameSum + frames;
  table_.push_back(rec);
  out_->write(reinterpret_cast<const char*>(payload_.data()), n);
  return *out_ ? kSndOk : kSndWriteFailed;
}

// The frame count and the table's place are known only after the last block, so both are patched
// into the header already written. The stream is closed last, since its state after closing
// decides the result.
int SndFileWrite::close() {
  if (!out_) return kSndOk;
  // A PCM file without blocks is still a valid, empty sound.
  if (!headerWritten_ && header_.type == kSndPcm && writeHeader() != kSndOk) return kSndWriteFailed;
  if (headerWritten_) {
    std::uint8_t v[4];
    le::Put32(v, static_cast<std::uint32_t>(writtenFrames_));
    out_->seekp(32);
    out_->write(reinterpret_cast<const char*>(v), 4);
    if (header_.blockCount != 0) {
      const std::uint32_t last = table_.empty() ? 0 : table_.back().payloadSum;
      // Header, length word, code lengths, payloads and 8 header bytes a block: with 20 length
      // bytes, payloads of 500 and two blocks, the table starts 538 bytes behind the header.
      // SndBlocks_readTable demands this same sum.
      const std::uint32_t offset = kSndHeaderBytes + 2 + tableLength_ + last + 8 * header_.blockCount;
      le::Put32(v, offset);
      out_->seekp(40);
      out_->write(reinterpret_cast<const char*>(v), 4);
      out_->seekp(offset);
      std::vector<std::uint8_t> bytes(header_.blockCount * std::size_t{kSndBlockRecordBytes}, 0);
      for (std::size_t i = 0; i < table_.size(); ++i) {
        le::Put32(&bytes[i * 12], table_[i].step);
        le::Put32(&bytes[i * 12 + 4], table_[i].payloadSum);
        le::Put32(&bytes[i * 12 + 8], table_[i].frameSum);
      }
      out_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  // A failed write keeps the old file; the new one replaces it when whole.
  out_->close();
  const bool good = static_cast<bool>(*out_);
  out_.reset();
  return good ? kSndOk : kSndWriteFailed;
}

// ---- reader ---------------------------------------------------------------

SndFileRead::~SndFileRead() { close(); }

std::size_t SndFileRead::openStreamCount() { return OpenStreams().size(); }

// Does nothing for a reader that is not in the list, so close() can call it for a caller's stream
// or a reader already evicted.
void SndFileRead::dropFromStreams() {
  auto& list = OpenStreams();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Makes room before opening, so the number of files held stays within kMaxOpenStreams even for a
// moment. The new reader joins the list only after its file has opened.
bool SndFileRead::openFile() {
  DIAG_ASSERT(own_ == nullptr, "sfrshare");
  auto& list = OpenStreams();
  if (list.size() >= kMaxOpenStreams) {
    SndFileRead* victim = list.back();
    list.pop_back();
    // The position has to be asked for before the stream is dropped; the victim's next lock()
    // opens the file again and seeks there.
    const std::streamoff at = victim->own_->tellg();
    victim->savedPos_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    victim->own_.reset();
    victim->in_ = nullptr;
  }
  own_ = std::make_unique<XfIStream>(name_.c_str(), xfmode::kIn | xfmode::kBinary);
  if (!*own_) {
    own_.reset();
    ZulLog_write("SndFileRead::openFile() -- failed opening " + name_ + "\n");
    return false;
  }
  // Zero stands for the start of the file, where a fresh stream already is.
  if (savedPos_ != 0) {
    own_->seekg(static_cast<std::streamoff>(savedPos_));
    if (!*own_)
      ZulLog_write("SndFileRead::openFile() -- failed seeking in " + name_ +
                   " offset: " + std::to_string(savedPos_) + "\n");
  }
  in_ = own_.get();
  list.insert(list.begin(), this);
  return true;
}

// Gets the stream ready for use and marks this reader as the most recently used. A reader on a
// caller's stream has no file to give up, so it stays out of the list and returns early.
int SndFileRead::lock() {
  if (!open_) return kSndReadFailed;
  if (!byName_) return kSndOk;
  if (own_ == nullptr && !openFile()) return kSndReadFailed;
  if (!*own_) {
    ZulLog_write("SndFileRead::lock() -- failed stream " + name_ + "\n");
    // A stream with its fail flag set would ignore the seeks and reads to come.
    own_->clear();
  }
  auto& list = OpenStreams();
  dropFromStreams();
  list.insert(list.begin(), this);
  return kSndOk;
}

// Drops all that belongs to the open file but keeps the segment list, the current segment, the
// channel mode and the scale choice. open() calls this first, so settings made before opening
// survive it.
void SndFileRead::close() {
  dropFromStreams();
  if (own_) own_->close();
  own_.reset();
  in_ = nullptr;
  open_ = false;
  savedPos_ = 0;
  decoder_ = nullptr;
  table_.clear();
  tableLoaded_ = false;
  positioned_ = {};
  framesLeft_ = 0;
}

// start() copies the scale into the decoder's settings, so a change after opening would have no
// effect.
void SndFileRead::useHeaderScale() {
  DIAG_ASSERT(!open_, "sndfiler");
  unitScale_ = false;
}

void SndFileRead::useUnitScale() {
  DIAG_ASSERT(!open_, "sndfiler");
  unitScale_ = true;
}

void SndFileRead::setChannelMode(int mode) {
  DIAG_ASSERT(!open_ && mode >= 0 && mode <= 2, "sndfiler");
  mode_ = mode;
}

int SndFileRead::channels() const {
  if (mode_ == kSndChannelsMono) return 1;
  if (mode_ == kSndChannelsStereo) return 2;
  return header_.channels;
}

// Decoded size of a full block in the channel mode asked for: a mono file with 4096-byte blocks
// needs 8192 bytes when delivered as stereo. PCM can be split at any frame, so its size stays as
// the header has it.
std::uint32_t SndFileRead::blockSize() const {
  if (header_.type == kSndPcm) return header_.blockSize;
  if (mode_ == kSndChannelsMono && header_.channels == 2) return header_.blockSize / 2;
  if (mode_ == kSndChannelsStereo && header_.channels == 1) return header_.blockSize * 2;
  return header_.blockSize;
}

// Rounds down to whole frames: 10 bytes of 4-byte frames give 2. The test avoids dividing by zero
// when the header gives no frame size.
std::uint64_t SndFileRead::framesOf(std::uint64_t bytes) const {
  const int frameBytes = header_.frameBytes();
  return frameBytes > 0 ? bytes / static_cast<std::uint64_t>(frameBytes) : 0;
}

// Offsets count from the header, not from the start of the stream. The flags are cleared first
// because seekg does nothing on a stream that has failed.
bool SndFileRead::seekTo(std::uint64_t offset) {
  in_->clear();
  in_->seekg(static_cast<std::streamoff>(base_ + offset));
  return static_cast<bool>(*in_);
}

int SndFileRead::open(const char* path) {
  close();
  name_ = path != nullptr ? path : "";
  byName_ = true;
  if (!openFile()) return kSndCannotOpen;
  open_ = true;
  const int r = start();
  if (r != kSndOk) close();
  return r;
}

// The stream stays the caller's: own_ remains null, and close() merely forgets the pointer. It has
// to outlive its use here.
int SndFileRead::openOnStream(std::istream* in) {
  close();
  if (in == nullptr || !*in) return kSndReadFailed;
  byName_ = false;
  name_.clear();
  in_ = in;
  open_ = true;
  const int r = start();
  if (r != kSndOk) close();
  return r;
}

// Common end of both ways to open. The order matters: base_ has to be known before any seek, the
// header checked before its sizes allocate buffers, and the decoder ready before the first segment
// is sought.
int SndFileRead::start() {
  positioned_ = {};
  const std::streamoff here = in_->tellg();
  if (here < 0) return kSndReadFailed;
  base_ = static_cast<std::uint64_t>(here);
  in_->seekg(0, std::ios::end);
  const std::streamoff end = in_->tellg();
  if (end < here) return kSndReadFailed;
  // Measured from the header, the same origin as the offsets stored in the file.
  fileSize_ = static_cast<std::uint64_t>(end - here);
  in_->seekg(here);
  std::uint8_t bytes[kSndHeaderBytes + 2];
  if (!ReadExact(*in_, bytes, sizeof bytes)) return kSndReadFailed;
  const int parsed = SndHeader_parse(bytes, header_);
  if (parsed != kSndOk) return parsed;
  tableLength_ = le::U16(bytes + kSndHeaderBytes);
  if (header_.type == kSndCodec) return kSndNoCodec;
  if (SndHeader_check(header_, tableLength_) != kSndOk) return kSndBadFile;
  if (header_.type == kSndAdpcm) {
    if (header_.channels != 1) return kSndBadFile;
    std::vector<std::uint8_t> lengths(tableLength_);
    if (!ReadExact(*in_, lengths.data(), lengths.size())) return kSndReadFailed;
    decoder_ = new HuffDecoder(lengths.data(), header_.rowSize, header_.contexts, nullptr, 0);
    if (decoder_->status() != kHuffOk)
      return decoder_->status() == kHuffNoMemory ? kSndNoMemory : kSndBadFile;
    // Payload lengths are checked against the block size before reading, so this buffer holds any
    // accepted block, and the pad covers a decoder that looks ahead.
    scratch_.assign(header_.blockSize + kPayloadPad, 0);
    samples_.assign(header_.blockSize / 2 + 1, 0);
    // A header scale below 1 is raised to 1; with unit scale the header's value is ignored.
    coding_ = {header_.adpcmWidth, header_.leak, unitScale_ ? 1 : std::max<int>(1, header_.scale),
               header_.major};
    adpcm_ = std::make_unique<AdpcmDecoder>(coding_.width, coding_.leak, coding_.scale, coding_.majorVersion);
  }
  // A non-empty list wins over a segment set on its own before opening.
  if (!list_.empty()) {
    current_ = list_.front();
    currentNode_ = 0;
  }
  step_ = 0;
  return seekToCurrent();
}

// Moves the stream to the frame at `ms`. PCM seeks straight to it; compressed data can be entered
// only at a block, so the block holding the frame is found by table or by walking, and positioned_
// tells readBlock how many decoded frames to drop.
int SndFileRead::position(std::int64_t ms) {
  positioned_ = {};
  const std::uint64_t b = header_.msToBytes(ms);
  const std::uint64_t c = framesOf(b);
  if (c > header_.totalFrames) return kSndEndOfData;
  const std::uint64_t dataStart = kSndHeaderBytes + 2 + std::uint64_t{tableLength_};
  if (header_.type == kSndPcm) {
    // A caller's stream is positioned too, relative to where the file starts
    // in it, so a segment never begins wherever the stream happens to stand.
    return seekTo(dataStart + b) ? kSndOk : kSndSeekFailed;
  }
  if (header_.type != kSndAdpcm || header_.channels != 1) return kSndBadFile;
  if (c == 0 || c >= header_.totalFrames) {
    step_ = 0;
    return seekTo(dataStart) ? kSndOk : kSndSeekFailed;
  }
  if (header_.blockCount != 0) {
    const int loaded = loadTable();
    // Only a table with bad contents falls through to the walk; a failed seek or read ends the
    // call.
    if (loaded != kSndOk && loaded != kSndBadFile) return loaded;
    if (loaded == kSndOk) {
      const std::size_t k = SndBlocks_find(table_, static_cast<std::uint32_t>(c));
      const SndBlockRecord before = k == 0 ? SndBlockRecord{} : table_[k - 1];
      if (!seekTo(SndBlocks_payloadOffset(table_, k, dataStart))) return kSndSeekFailed;
      step_ = table_[k].step;
      // The stream now stands behind the block's header, so the sizes readBlock would have read
      // there are handed over. With frame sums 100, 200, 250, frame 130 gives block 1, 100 frames
      // and a skip of 30.
      positioned_ = {table_[k].payloadSum - before.payloadSum, table_[k].frameSum - before.frameSum,
                     static_cast<std::uint32_t>(c - before.frameSum), true};
      return kSndOk;
    }
    // A table that does not describe the blocks: walk them instead.
  }
  if (!seekTo(dataStart)) return kSndSeekFailed;
  std::uint64_t sum = 0;
  std::uint64_t at = dataStart;
  for (;;) {
    std::uint8_t head[kSndBlockHeaderBytes];
    if (!ReadExact(*in_, head, sizeof head)) return kSndReadFailed;
    const std::uint32_t n = le::U32(head);
    const std::uint32_t f = le::U32(head + 4);
    // Tested before the header check, which would report a zero length as a bad file instead of
    // the end.
    if (n == 0) return kSndEndOfData;
    if (SndBlock_checkHeader(n, f, header_.blockSize) != kSndOk) return kSndBadFile;
    at += kSndBlockHeaderBytes;
    // With two blocks of 100 frames and c = 130, the first fails (100 > 130), the second holds
    // (200 > 130) and leaves a skip of 30.
    if (sum + f > c) {
      positioned_ = {n, f, static_cast<std::uint32_t>(c - sum), true};
      return kSndOk;
    }
    sum += f;
    at += n;
    // Steps over the payload unread. An accepted block has at least 2 payload bytes, so the walk
    // moves forward each time and stops at the latest where the data ends.
    if (!seekTo(at)) return kSndSeekFailed;
  }
}

// Loads the table once, when a segment first starts inside the sound, and puts the stream back
// where it was after reading it.
int SndFileRead::loadTable() {
  // A failed load is not tried again: table_ is filled only on success and then has at least one
  // record, so an empty one means failure.
  if (tableLoaded_) return table_.empty() ? kSndBadFile : kSndOk;
  tableLoaded_ = true;
  const std::uint64_t bytes = std::uint64_t{header_.blockCount} * kSndBlockRecordBytes;
  // Subtracting instead of adding cannot overflow, and the test comes before the allocation, so a
  // huge block count cannot ask for more memory than the file has bytes.
  if (header_.tableOffset > fileSize_ || bytes > fileSize_ - header_.tableOffset) return kSndBadFile;
  const std::streamoff saved = in_->tellg();
  std::vector<std::uint8_t> raw(bytes);
  if (!seekTo(header_.tableOffset)) return kSndSeekFailed;
  const bool got = ReadExact(*in_, raw.data(), raw.size());
  in_->clear();
  in_->seekg(saved);
  if (!got) return kSndReadFailed;
  const std::uint64_t dataStart = kSndHeaderBytes + 2 + std::uint64_t{tableLength_};
  return SndBlocks_readTable(header_, dataStart, fileSize_, raw.data(), table_);
}

int SndFileRead::seekToCurrent() {
  const int r = position(current_.startMs);
  if (r != kSndOk) {
    framesLeft_ = 0;
    return r;
  }
  const std::uint64_t first = framesOf(header_.msToBytes(current_.startMs));
  if (current_.durationMs != 0) {
    // The end is converted as a time of its own rather than from the duration, so segments 0-100
    // ms and 100-200 ms meet at the same frame whatever the rounding. The sum is 64-bit because
    // two large 32-bit times could overflow.
    const std::uint64_t last =
        framesOf(header_.msToBytes(std::int64_t{current_.startMs} + std::int64_t{current_.durationMs}));
    framesLeft_ = last > first ? last - first : 0;
  } else {
    framesLeft_ = header_.totalFrames > first ? header_.totalFrames - first : 0;
  }
  return kSndOk;
}

// Moves to the following list node and seeks to it. A segment set on its own has index -1 and
// therefore no follower.
int SndFileRead::nextSegment() {
  if (currentNode_ < 0 || static_cast<std::size_t>(currentNode_) + 1 >= list_.size()) return kSndEndOfData;
  int next = currentNode_ + 1;
  if (currentNode_ == 0 && list_.front().playOnce) {
    list_.erase(list_.begin());
    // Erasing the head shifts the rest down: from a play-once A in A, B, C, the next is B, now at
    // index 0. A later rewind() then starts at B.
    next = 0;
  }
  currentNode_ = next;
  current_ = list_[static_cast<std::size_t>(next)];
  return seekToCurrent();
}

int SndFileRead::setSegment(std::int32_t startMs, std::int32_t durationMs) {
  current_ = {startMs, durationMs, false};
  // The list is kept but no longer followed: when this stretch ends, so does reading, until
  // rewind() or a new opening returns to the list.
  currentNode_ = -1;
  if (open_) {
    const int locked = lock();
    return locked != kSndOk ? locked : seekToCurrent();
  }
  positioned_ = {};
  return kSndOk;
}

// A node of (0, 0) cannot be stored, since the pair is the signal to select the head. Selecting
// does not seek; the frames left of the present stretch stay as they are.
void SndFileRead::addSegment(std::int32_t startMs, std::int32_t durationMs, bool playOnce) {
  if (startMs != 0 || durationMs != 0) {
    list_.push_back({startMs, durationMs, playOnce});
    return;
  }
  if (!list_.empty()) {
    current_ = list_.front();
    currentNode_ = 0;
  }
}

// current_ and framesLeft_ are untouched, so the stretch being played runs to its end and nothing
// follows it.
void SndFileRead::clearSegments() {
  list_.clear();
  if (currentNode_ >= 0) currentNode_ = -1;
}

// With an empty list, the current segment itself is started again.
int SndFileRead::rewind() {
  if (!byName_ || !open_) return kSndSeekFailed;
  if (lock() != kSndOk) return kSndReadFailed;
  step_ = 0;
  if (!list_.empty()) {
    current_ = list_.front();
    currentNode_ = 0;
  }
  return seekToCurrent();
}

// `bytes` is the room on entry and the amount delivered on return; it is zeroed first so that an
// early failure reports nothing delivered.
int SndFileRead::read(std::uint8_t* buffer, std::uint32_t& bytes) {
  const std::uint32_t room = bytes;
  bytes = 0;
  if (lock() != kSndOk) return kSndReadFailed;
  if (header_.type == kSndCodec) return kSndNoCodec;
  if (header_.type == kSndAdpcm && header_.channels != 1) return kSndBadFile;
  std::uint32_t total = 0;
  for (;;) {
    if (framesLeft_ == 0) {
      if (nextSegment() != kSndOk || framesLeft_ == 0) break;
    }
    std::uint32_t got = 0;
    int r = kSndOk;
    if (header_.type == kSndAdpcm) {
      // A block is decoded whole or not at all. With 10000 bytes of room and blocks of 4096, two
      // fit and the remaining 1808 bytes stay unused; the error is returned only when not even one
      // fits.
      if (room - total < blockSize()) {
        if (total == 0) return kSndBufferTooSmall;
        break;
      }
      r = readBlock(buffer + total, room - total, got);
    } else {
      r = readPcm(buffer + total, room - total, got);
    }
    total += got;
    // Samples already in the buffer count for more than the failure behind them, so the call
    // succeeds with what it has.
    if (r != kSndOk) {
      bytes = total;
      return total > 0 ? kSndOk : r;
    }
    // readPcm succeeds with nothing when the room left is smaller than one frame; without this
    // test the loop would not end.
    if (got == 0) break;
  }
  bytes = total;
  return total > 0 ? kSndOk : kSndEndOfData;
}

// Reports the stream's flags, so it has to be called before they are cleared.
void SndFileRead::logReadFailure(std::size_t bytes, std::int64_t offset) const {
  std::string text = "Read failure, code: " + std::to_string(static_cast<int>(in_->rdstate())) + "\n";
  text += "when trying to read " + std::to_string(bytes) +
          " bytes from stream at offset: " + std::to_string(offset) + "\n";
  text += "Segment dump: \n";
  for (const SndSegment& node : list_) {
    text +=
        "offset: " + std::to_string(node.startMs) + "   duration: " + std::to_string(node.durationMs) + "\n";
  }
  text += "Current segment: \n";
  text += "offset(ms): " + std::to_string(current_.startMs) +
          "   duration(ms): " + std::to_string(current_.durationMs) + "\n";
  ZulLog_write(text);
}

int SndFileRead::readPcm(std::uint8_t* out, std::uint32_t room, std::uint32_t& delivered) {
  const int fileChannels = header_.channels;
  const int outChannels = SndPcm_outputChannels(fileChannels, mode_);
  // Output samples take 2 bytes whatever the file's width: 4096 bytes of room hold 1024 stereo
  // frames.
  const std::uint64_t fit = room / (2u * static_cast<std::uint32_t>(outChannels));
  const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(fit, framesLeft_));
  if (frames == 0) return kSndOk;
  const std::size_t want = std::size_t{frames} * static_cast<std::size_t>(header_.frameBytes());
  scratch_.resize(want);
  const std::streamoff at = in_->tellg();
  in_->read(reinterpret_cast<char*>(scratch_.data()), static_cast<std::streamsize>(want));
  const auto got = static_cast<std::size_t>(in_->gcount());
  // A frame cut off by the end of the file is dropped; the whole ones before it are still
  // converted and delivered.
  const auto whole = static_cast<int>(framesOf(got));
  if (got < want) {
    // A file shorter than its header says ends here.
    framesLeft_ = 0;
    if (in_->bad()) {
      logReadFailure(want, at);
      return kSndReadFailed;
    }
    // Its end is no failure of the stream: a loop seeks back without a word.
    in_->clear();
  } else {
    framesLeft_ -= frames;
  }
  std::vector<std::int16_t> samples(static_cast<std::size_t>(whole) * static_cast<std::size_t>(outChannels));
  const int written =
      SndPcm_convert(scratch_.data(), whole, header_.bits, fileChannels, mode_, samples.data());
  for (int i = 0; i < written; ++i) le::Put16(out + 2 * i, static_cast<std::uint16_t>(samples[i]));
  delivered = static_cast<std::uint32_t>(written) * 2;
  return kSndOk;
}

// Decodes one block and delivers the part that lies in the segment. The block comes either from
// position(), with its header already consumed, or from the stream's present place.
int SndFileRead::readBlock(std::uint8_t* out, std::uint32_t room, std::uint32_t& delivered) {
  std::uint32_t n = 0;
  std::uint32_t f = 0;
  std::uint32_t skip = 0;
  if (positioned_.valid) {
    n = positioned_.payload;
    f = positioned_.frames;
    skip = positioned_.skip;
  } else {
    std::uint8_t head[kSndBlockHeaderBytes];
    if (!ReadExact(*in_, head, sizeof head)) {
      // With no frames left, the next read() moves on to the following segment instead of trying
      // this place again.
      framesLeft_ = 0;
      if (in_->bad()) return kSndReadFailed;
      in_->clear();
      return kSndEndOfData;
    }
    n = le::U32(head);
    f = le::U32(head + 4);
    if (n == 0) {
      framesLeft_ = 0;
      return kSndEndOfData;
    }
  }
  // Valid for one block only; the next one has to read its own header and skip nothing.
  positioned_ = {};
  // Comes before the payload is read because n bounds the write into scratch_ and f the samples
  // decoded; skip must not exceed f, or f - skip would wrap.
  if (SndBlock_checkHeader(n, f, header_.blockSize) != kSndOk || skip > f) return kSndBadFile;
  if (!ReadExact(*in_, scratch_.data(), n)) {
    framesLeft_ = 0;
    return kSndReadFailed;
  }
  const bool decoded =
      plainBlocks_ ? AdpcmBlock_decodePlain(*decoder_, coding_, scratch_.data(), n, f, step_, samples_.data())
                   : AdpcmBlock_decode(*decoder_, *adpcm_, scratch_.data(), n, f, step_, samples_.data());
  if (!decoded) return kSndBadFile;
  // A block of 100 frames with a skip of 30 and 50 frames left in the segment gives min(70, 50) =
  // 50; the last 20 are dropped. read() made sure of room for a full block.
  const std::uint64_t avail = std::min<std::uint64_t>(f - skip, framesLeft_);
  const std::uint32_t perFrame = mode_ == kSndChannelsStereo ? 2 : 1;
  const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(avail, room / (2u * perFrame)));
  const std::int16_t* from = samples_.data() + skip;
  if (perFrame == 1) {
    PutSamples(out, from, frames);
  } else {
    // Both channels the same sample: one 32-bit word a frame.
    for (std::uint32_t i = 0; i < frames; ++i) {
      // Made unsigned before widening, so a negative sample does not spread its sign into the
      // other half: -2 becomes 0xFFFE and the pair 0xFFFEFFFE.
      const auto v = static_cast<std::uint16_t>(from[i]);
      const std::uint32_t pair = v | std::uint32_t{v} << 16;
      le::Put32(out + 4 * std::size_t{i}, pair);
    }
  }
  framesLeft_ -= frames;
  delivered = frames * 2 * perFrame;
  return kSndOk;
}
