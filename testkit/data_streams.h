// Answers the data-stream messages (MSG_GET_DATA_SIZE, MSG_READ_DATA,
// MSG_WRITE_DATA) on a FakeBus from byte strings kept per data handle, as a
// script bound to them would. It notes whether every buffer it was handed
// lay in the low-address arena, as scripts need. A write at offset 0 starts
// the handle's data afresh, as saving a file does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "testkit/fake_bus.h"

namespace testkit {

class FakeDataStreams {
 public:
  explicit FakeDataStreams(FakeBus& bus);

  void Put(std::int32_t handle, std::string bytes) { data_[handle] = std::move(bytes); }
  // The bytes behind the handle; empty when there are none.
  std::string Get(std::int32_t handle) const;
  bool Has(std::int32_t handle) const { return data_.count(handle) != 0; }
  // Reads and writes move at most this many bytes per message (-1: no cap).
  void CapReads(std::int64_t n) { read_cap_ = n; }
  void CapWrites(std::int64_t n) { write_cap_ = n; }
  // False once a buffer outside the low-address arena came in.
  bool BuffersWereLow() const { return buffers_low_; }
  int Reads() const { return reads_; }
  int Writes() const { return writes_; }

 private:
  std::map<std::int32_t, std::string> data_;
  std::int64_t read_cap_ = -1;
  std::int64_t write_cap_ = -1;
  bool buffers_low_ = true;
  int reads_ = 0;
  int writes_ = 0;
};

}  // namespace testkit
