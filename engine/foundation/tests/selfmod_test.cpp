/*
 * Checks that pages obtained for generated code can be opened for writing repeatedly, and that
 * ranges outside such pages are refused. A refusal is an assertion failure, which the EngineTest
 * fixture turns into an exception for EXPECT_ASSERTION to catch. The first test also writes into
 * the opened pages, so a page left closed would fault.
 */
#include "engine/foundation/selfmod.h"

#include <cstring>

#include <sys/mman.h>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::EngineTest;

class SelfmodTest : public EngineTest {};

int SomeCode() { return 3; }

TEST_F(SelfmodTest, GeneratedCodeCanBeOpenedForWritingAgainAndAgain) {
  constexpr std::size_t kBytes = 10000;
  auto* code = static_cast<unsigned char*>(Selfmod_allocCodePages(kBytes));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(Selfmod_makeExecutable(code, code + kBytes), 1);
  EXPECT_EQ(Selfmod_makeWritable(code + 100, code + 5000), 1);
  const int chosen = Selfmod_writableProtection();
  EXPECT_EQ(chosen, PROT_READ | PROT_WRITE);  // never writable and executable at once
  std::memset(code + 100, 0xC3, 4900);
  EXPECT_EQ(Selfmod_makeWritable(code + 100, code + 5000), 1);
  // An empty range still opens its page: with 4096-byte pages, byte 9999 is in the third one,
  // which the range from 100 to 5000 did not reach.
  EXPECT_EQ(Selfmod_makeWritable(code + 9999, code + 9999), 1);
  code[9999] = 1;
  EXPECT_EQ(Selfmod_writableProtection(), chosen);
  Selfmod_freeCodePages(code, kBytes);
}

TEST_F(SelfmodTest, TheProgramsOwnCodeIsNeverMadeWritable) {
  const auto* text = reinterpret_cast<const unsigned char*>(&SomeCode);
  EXPECT_ASSERTION(Selfmod_makeWritable(text, text + 16), "selfmod");
  // Writable already, yet refused, because it did not come from Selfmod_allocCodePages.
  static unsigned char data[64];
  EXPECT_ASSERTION(Selfmod_makeWritable(data, data + 64), "selfmod");
  auto* code = static_cast<unsigned char*>(Selfmod_allocCodePages(100));
  ASSERT_NE(code, nullptr);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_ASSERTION(Selfmod_makeWritable(code, code + page + 1), "selfmod");  // runs past the pages
  EXPECT_ASSERTION(Selfmod_makeWritable(code + 10, code), "selfmod");
  Selfmod_freeCodePages(code, 100);
  EXPECT_ASSERTION(Selfmod_makeWritable(code, code + 1), "selfmod");  // given back
  EXPECT_EQ(SomeCode(), 3);
}

}  // namespace
