/*
 * Checks that the text and octet forms of an address convert into each other, that malformed text
 * is refused, and that random addresses carry the right flag bits.
 */
#include <set>

#include <gtest/gtest.h>

#include "host-app/vm/VZMACAddress.h"

namespace norvo::vm {
namespace {

TEST(VZMACAddress, TextFormAndOctetsAgree) {
  const VZMACAddress address({0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
  EXPECT_EQ("02:11:22:33:44:55", address.string());
  EXPECT_EQ(address, VZMACAddress::fromString("02:11:22:33:44:55"));
  EXPECT_EQ(VZMACAddress({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}), VZMACAddress::fromString("aa:BB:cc:DD:ee:FF"));
  // Too few groups, too many, wrong separators, a digit that is not hexadecimal, and a trailing
  // space that keeps the length at the correct 17 characters.
  for (const char* bad : {"", "02:11:22:33:44", "02:11:22:33:44:55:66", "02-11-22-33-44-55", "0g:11:22:33:44:55",
                          "02:11:22:33:44:5 "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(std::nullopt, VZMACAddress::fromString(bad));
  }
}

TEST(VZMACAddress, RandomAddressesAreLocallyAdministeredUnicastAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const VZMACAddress address = VZMACAddress::randomLocallyAdministeredAddress();
    EXPECT_TRUE(address.isLocallyAdministered()) << address.string();
    EXPECT_TRUE(address.isUnicast()) << address.string();
    seen.insert(address.string());
  }
  // Tolerates up to three repeats among the 64 addresses.
  EXPECT_GT(seen.size(), 60u);
}

}  // namespace
}  // namespace norvo::vm
