// Decoding a frame's length prefix byte by byte.

#include <gtest/gtest.h>

#include "matter-daemon/rpc/tests/TestSupport.h"
#include "matter-daemon/rpc/FrameLengthPrefix.h"

namespace rpc::test {
namespace {

// Each byte carries seven bits, lowest group first, and its top bit announces another byte: 80 01
// gives 0 + (1 << 7) = 128. Four bytes cover 28 bits, so a fifth may add only four more: 0f still
// fits, 10 would set bit 32.
TEST(FrameLengthPrefixTest, DecodesUpToThirtyTwoBitsAndRefusesTheRest) {
  using State = FrameLengthPrefix::State;
  struct Case {
    const char* hex;
    State state;
    std::uint32_t length;
  };
  const Case cases[] = {
      {"00", State::complete, 0},         {"7f", State::complete, 127},
      {"8001", State::complete, 128},     {"ffffffff0f", State::complete, 0xFFFFFFFF},
      {"8080808000", State::complete, 0},  // not minimal, still one 32-bit value
      {"8080808080", State::invalid, 0},   // five continuation bytes
      {"ffffffff10", State::invalid, 0},   // beyond 32 bits
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.hex);
    const Bytes bytes = fromHex(row.hex);
    FrameLengthPrefix prefix;
    State state = State::incomplete;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Every byte before the last must leave the prefix incomplete, so a verdict reached too
      // early fails too.
      ASSERT_EQ(state, State::incomplete) << "ended early at byte " << i;
      state = prefix.add(bytes[i]);
    }
    EXPECT_EQ(state, row.state);
    EXPECT_EQ(prefix.bytes().size(), bytes.size());
    // The length of 0 in the invalid rows is only filler and is not compared.
    if (row.state == State::complete) {
      EXPECT_EQ(prefix.length(), row.length);
    }
  }
}

}  // namespace
}  // namespace rpc::test
