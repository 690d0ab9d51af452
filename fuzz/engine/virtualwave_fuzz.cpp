// What a virtual wave driver client can hand the engine: buffer headers of
// any size and content (lengths, data addresses), raw addresses in the queue
// message, pauses, position requests, blocks freed under the queue, reads of
// any size while the clock moves. Nothing may be read or written outside a
// block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/display/vgawin.h"
#include "engine/media/virtualwave.h"
#include "platform/clock.h"
#include "platform/le_bytes.h"
#include "platform/virtual_wave.h"
#include "platform/wave_out.h"
#include "platform/window.h"
#include "testkit/virtual_wave_world.h"

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t word() { return byte() | std::uint32_t{byte()} << 8; }
  std::uint32_t dword() { return word() | word() << 16; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testkit::VirtualWaveWorld world;
  Input in(data, size);
  std::vector<std::uint32_t> blocks;
  std::vector<std::uint8_t> out(70000);
  std::uint32_t lastData = 0;
  for (int op = 0; op < 256 && in.more(); ++op) {
    switch (in.byte() % 8) {
      case 0: {  // a header of any size and content, queued
        const std::uint32_t n = 1 + in.byte() % 40;
        const std::uint32_t h = plat::WowGlobalAllocLock16(0, n, nullptr);
        if (!h) break;
        blocks.push_back(h);
        auto* p = static_cast<std::uint8_t*>(plat::WowGetVdmPointerFix(h, n, 1));
        for (std::uint32_t i = 0; i < n; ++i) p[i] = in.byte();
        if (n >= 8 && (p[0] & 1)) le::Put32(p, lastData + (p[1] & 0x3F));
        plat::WowGetVdmPointerUnfix(h);
        VgaWin_WindowProc(plat::kZulOutQueueBuf, 0, static_cast<std::intptr_t>(h));
        break;
      }
      case 1: {  // samples
        const std::uint32_t n = 1 + in.word() % 8192;
        lastData = plat::WowGlobalAllocLock16(0, n, nullptr);
        if (lastData) blocks.push_back(lastData);
        break;
      }
      case 2:
        VgaWin_WindowProc(plat::kZulOutQueueBuf, 0, static_cast<std::intptr_t>(in.dword()));
        break;
      case 3:
        VgaWin_WindowProc(plat::kZulOutPaused, in.byte() & 1, 0);
        break;
      case 4: {
        std::uint32_t n = in.word() * 2 % 70000;
        world.reader->read(out.data(), n);
        break;
      }
      case 5:
        world.clock.Advance(in.byte() * 10u);
        break;
      case 6:
        VgaWin_WindowProc(plat::kZulOutGetPos, 0, 0);
        break;
      default:  // a block freed under the queue
        if (!blocks.empty()) plat::WowGlobalUnlockFree16(blocks[in.byte() % blocks.size()]);
        break;
    }
  }
  VgaWin_WindowProc(plat::kZulOutPaused, 0, 0);
  VgaWin_WindowProc(plat::kZulOutQueueBuf, 0, 0);
  for (std::uint32_t b : blocks) plat::WowGlobalUnlockFree16(b);
  return 0;
}
