#include "platform/macos/appkit/ui/ByteCountFormat.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace platform::macos::ui {
namespace {

TEST(ByteCountFormatTest, ShowsMemoryCountsInBinaryUnitsFromKilobytesUp) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "Zero KB"},                           // e.g. swap used when free exceeds total
      {1, "1 KB"},                              // bytes are not allowed, and a count is never zero
      {1024, "1 KB"},
      {1536, "2 KB"},
      {120'832, "118 KB"},
      {1'023 * 1024, "1,023 KB"},
      {1'048'575, "1 MB"},                      // 1023.999 KB rounds to 1024 KB, so it moves up
      {1'048'576, "1 MB"},
      {12'345'678, "11.8 MB"},
      {1'300'000'000, "1.21 GB"},
      {int64_t{5} << 40, "5 TB"},
      {int64_t{3000} << 40, "3,000 TB"},        // no petabytes
      {INT64_MAX, "8,388,608 TB"},              // the largest count shown
      {-2048, "-2 KB"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(row.text, formatMemoryByteCount(row.bytes));
  }
}

}  // namespace
}  // namespace platform::macos::ui
