// Calls into a library of our own, built beside the tests: every argument
// letter arrives as passed, text buffers come back written, and the calls
// that must not be made are refused.
#include "engine/runtime/libcalls.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dynlib.h"
#include "platform/lowmem.h"

namespace {

std::uint32_t Word(const void* p) {
  std::int32_t cell = 0;
  EXPECT_TRUE(plat::PtrToCell(p, &cell));
  return std::uint32_t(cell);
}

class LibCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::DynLib::AddSearchDir(KF_CALLS_DIR);
    std::string error;
    lib_ = plat::DynLib::Open("kfcalls.dll", &error);
    ASSERT_TRUE(lib_) << error;
  }
  std::unique_ptr<plat::DynLib> lib_;
};

TEST_F(LibCallsTest, EveryLetterArrivesAndTextComesBack) {
  char* text = static_cast<char*>(plat::LowAlloc(64));
  ASSERT_TRUE(text);
  std::memset(text, 0, 64);
  double f = -2.5;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  const std::vector<std::uint32_t> words = {
      0x1FFFF, std::uint32_t(-7), std::uint32_t(bits), std::uint32_t(bits >> 32), 0x1FF, Word(text)};
  std::uint32_t raw = 0;
  std::string error;
  ASSERT_TRUE(LibCall_Invoke(lib_->Find("KfAllLetters"), "wdfbp", words, &raw, &error)) << error;
  // "w" and "b" keep only their own width
  EXPECT_STREQ(text, "65535 -7 -2.500 255");
  EXPECT_EQ(raw, 0x0002FFFFu);
  plat::LowFree(text);
}

TEST_F(LibCallsTest, ResultsAreCutTo16BitsUnlessLong) {
  struct Case {
    std::uint32_t raw;
    bool longResult;
    std::int32_t kept;
  };
  const Case cases[] = {
      {0x0002FFFF, false, -1},
      {0x0002FFFF, true, 0x0002FFFF},
      {0x00017FFF, false, 0x7FFF},
      {0x80000000, true, -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(LibCall_Result(c.raw, c.longResult), c.kept) << c.raw;
}

TEST_F(LibCallsTest, FourteenWordsInOrderAndNoMore) {
  std::vector<std::uint32_t> words;
  for (std::uint32_t i = 1; i <= 14; ++i) words.push_back(i);
  std::uint32_t raw = 0;
  std::string error;
  ASSERT_TRUE(LibCall_Invoke(lib_->Find("KfFourteen"), std::string(14, 'd'), words, &raw, &error)) << error;
  EXPECT_EQ(std::int32_t(raw), 1015);  // the sum of i * i for i = 1 .. 14
  struct Case {
    void* address;
    std::string signature;
    std::vector<std::uint32_t> words;
  };
  words.push_back(15);
  const Case refused[] = {
      {lib_->Find("KfFourteen"), std::string(15, 'd'), words},  // 15 words
      {nullptr, "dddd", {1, 2, 3, 4}},                          // a function not found
      {lib_->Find("KfAdd4"), "ddd", {1, 2, 3, 4}},              // words and letters differ
      {lib_->Find("KfAdd4"), "ddfd", {1, 2, 3, 4}},
      {lib_->Find("KfAdd4"), "ddxd", {1, 2, 3, 4}},  // an unknown letter
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.signature);
    error.clear();
    EXPECT_FALSE(LibCall_Invoke(c.address, c.signature, c.words, &raw, &error));
    EXPECT_FALSE(error.empty());
  }
  // a missing function is found as null; a missing library does not load
  EXPECT_EQ(lib_->Find("KfNoSuchFunction"), nullptr);
  EXPECT_FALSE(plat::DynLib::Open("kfnosuchlibrary.dll"));
}

TEST_F(LibCallsTest, AFixedBufferFilledToItsEndStaysWithinIt) {
  char* buffer = static_cast<char*>(plat::LowAlloc(10));
  ASSERT_TRUE(buffer);
  std::uint32_t raw = 0;
  std::string error;
  const std::vector<std::uint32_t> words = {Word(buffer)};
  ASSERT_TRUE(LibCall_Invoke(lib_->Find("KfFill"), "p", words, &raw, &error)) << error;
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
  plat::LowFree(buffer);
}

}  // namespace
