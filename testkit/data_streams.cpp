/*
 * Registers three handlers on the bus that serve and store the byte strings in data_. They capture
 * this, so the object must stay in place and outlive the last message sent to them. A refused read
 * or write answers 0, just like a transfer of no bytes, and is counted all the same.
 */
#include "testkit/data_streams.h"

#include <algorithm>
#include <cstring>

#include "common/msgids.h"
#include "platform/lowmem.h"

namespace testkit {

FakeDataStreams::FakeDataStreams(FakeBus& bus) {
  bus.SetAnswer(MSG_GET_DATA_SIZE, [this](MessageRecord* msg, MsgWord* result) {
    auto it = data_.find(msg->IntArg(0));
    *result = it == data_.end() ? 0 : static_cast<MsgWord>(it->second.size());
  });
  bus.SetAnswer(MSG_READ_DATA, [this](MessageRecord* msg, MsgWord* result) {
    ++reads_;
    *result = 0;
    auto it = data_.find(msg->IntArg(0));
    auto* buffer = msg->PtrArg<char>(1);
    const std::int64_t offset = msg->IntArg(2), length = msg->IntArg(3);
    if (it == data_.end() || !buffer || offset < 0 || length < 0) return;
    // The whole requested range must be low, even when fewer bytes will be moved.
    if (!plat::IsLowRange(buffer, static_cast<std::size_t>(length))) {
      buffers_low_ = false;
      return;
    }
    const auto size = static_cast<std::int64_t>(it->second.size());
    // With 10 bytes stored, offset 8 and length 5 give 2 bytes; an offset at or past the end gives
    // 0.
    std::int64_t n = std::clamp<std::int64_t>(size - offset, 0, length);
    if (read_cap_ >= 0) n = std::min(n, read_cap_);
    if (n > 0) std::memcpy(buffer, it->second.data() + offset, static_cast<std::size_t>(n));
    *result = static_cast<MsgWord>(n);
  });
  bus.SetAnswer(MSG_WRITE_DATA, [this](MessageRecord* msg, MsgWord* result) {
    ++writes_;
    *result = 0;
    const auto* buffer = msg->PtrArg<const char>(1);
    const std::int64_t offset = msg->IntArg(2), length = msg->IntArg(3);
    if (!buffer || offset < 0 || length < 0) return;
    if (!plat::IsLowRange(buffer, static_cast<std::size_t>(length))) {
      buffers_low_ = false;
      return;
    }
    std::int64_t n = length;
    if (write_cap_ >= 0) n = std::min(n, write_cap_);
    std::string& d = data_[msg->IntArg(0)];
    if (offset == 0) d.clear();
    // A write never shortens the data here, and a gap is filled with zero bytes: 2 bytes at offset
    // 4 of 3 stored ones make 6, with a zero at index 3.
    if (static_cast<std::int64_t>(d.size()) < offset + n) d.resize(static_cast<std::size_t>(offset + n));
    if (n > 0) std::memcpy(d.data() + offset, buffer, static_cast<std::size_t>(n));
    *result = static_cast<MsgWord>(n);
  });
}

std::string FakeDataStreams::Get(std::int32_t handle) const {
  auto it = data_.find(handle);
  return it == data_.end() ? std::string() : it->second;
}

}  // namespace testkit
