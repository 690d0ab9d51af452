// The movie benchmarks' frames (8-bit palette indexes), the same frames
// encoded by libavcodec's zmbv encoder, and the decoder their anchors run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace benchzmbv {

// `count` frames of a still scene (a gradient over a checked floor) with a
// 64 x 64 square moving across it; at least 320 x 240.
inline std::vector<std::vector<std::uint8_t>> MovingSquare(int width, int height, int count) {
  std::vector<std::uint8_t> scene(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      scene[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(y < 120 ? 10 + y / 16 : ((x / 5 + y / 7) % 2 ? 40 : 41));
  std::vector<std::vector<std::uint8_t>> frames;
  for (int f = 0; f < count; ++f) {
    std::vector<std::uint8_t> frame = scene;
    for (int y = 60; y < 124; ++y)
      for (int x = 0; x < 64; ++x)
        frame[static_cast<std::size_t>(y + f / 2) * static_cast<std::size_t>(width) +
              static_cast<std::size_t>(2 * f + x)] = static_cast<std::uint8_t>(200 + (x / 8 + y / 8) % 4);
    frames.push_back(frame);
  }
  return frames;
}

// The packets of the frames (a grey palette, a key frame every `gop`);
// empty when the encoder is missing.
inline std::vector<std::vector<std::uint8_t>> Packets(const std::vector<std::vector<std::uint8_t>>& frames,
                                                      int width, int height, int gop) {
  std::vector<std::vector<std::uint8_t>> packets;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ZMBV);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (ctx && frame && pkt) {
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_PAL8;
    ctx->time_base = AVRational{1, 10};
    ctx->gop_size = gop;
    frame->format = AV_PIX_FMT_PAL8;
    frame->width = width;
    frame->height = height;
    if (avcodec_open2(ctx, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
      const auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) >= 0) {
          packets.emplace_back(pkt->data, pkt->data + pkt->size);
          av_packet_unref(pkt);
        }
      };
      auto* palette = reinterpret_cast<std::uint32_t*>(frame->data[1]);
      for (std::uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 0x010101u);
      for (std::size_t f = 0; f < frames.size(); ++f) {
        av_frame_make_writable(frame);
        for (int y = 0; y < height; ++y)
          std::copy_n(frames[f].begin() + std::ptrdiff_t(y) * width, width,
                      frame->data[0] + y * frame->linesize[0]);
        frame->pts = static_cast<std::int64_t>(f);
        if (avcodec_send_frame(ctx, frame) < 0) break;
        drain();
      }
      avcodec_send_frame(ctx, nullptr);
      drain();
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return packets;
}

// libavcodec's zmbv decoder for frames of one size, with the packet and
// frame it decodes through.
class Decoder {
 public:
  Decoder(int width, int height)
      : codec_(avcodec_find_decoder(AV_CODEC_ID_ZMBV)),
        width_(width),
        height_(height),
        pkt_(av_packet_alloc()),
        frame_(av_frame_alloc()) {}
  ~Decoder() {
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Whether libavcodec has the decoder.
  bool found() const { return codec_ && pkt_ && frame_; }
  // A new decoder context, as at the start of a movie (the last one goes);
  // false when it does not open.
  bool open() {
    avcodec_free_context(&ctx_);
    if (!found()) return false;
    ctx_ = avcodec_alloc_context3(codec_);
    if (!ctx_) return false;
    ctx_->width = width_;
    ctx_->height = height_;
    if (avcodec_open2(ctx_, codec_, nullptr) >= 0) return true;
    avcodec_free_context(&ctx_);
    return false;
  }
  // Forgets the frames decoded so far (a seek).
  void flush() {
    if (ctx_) avcodec_flush_buffers(ctx_);
  }
  // Decodes one packet; hands each frame it gives to `use`.
  template <class Use>
  void decode(const std::vector<std::uint8_t>& packet, Use&& use) {
    if (!ctx_) return;
    pkt_->data = const_cast<std::uint8_t*>(packet.data());
    pkt_->size = static_cast<int>(packet.size());
    if (avcodec_send_packet(ctx_, pkt_) < 0) return;
    while (avcodec_receive_frame(ctx_, frame_) >= 0) use(*frame_);
  }

 private:
  const AVCodec* codec_;
  int width_;
  int height_;
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_;
  AVFrame* frame_;
};

}  // namespace benchzmbv
