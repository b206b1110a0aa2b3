// The console driver itself: a program that cannot start is refused without leaving descriptors
// open, so a failing case does not leak into the ones after it.

#include <filesystem>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/acceptance/ConsoleApp.h"

namespace norvo::acceptance {
namespace {

long openDescriptorCount() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return std::distance(begin(entries), end(entries));
}

TEST(ConsoleApp, AProgramThatCannotStartThrowsAndLeavesNoDescriptorOpen) {
  const long before = openDescriptorCount();
  EXPECT_THROW(ConsoleApp("/nonexistent/norvo-vesk", {}, {}), std::runtime_error);
  EXPECT_EQ(before, openDescriptorCount());
}

}  // namespace
}  // namespace norvo::acceptance
