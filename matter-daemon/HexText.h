#pragma once
// Upper-case hexadecimal text of bytes, the form of key identifiers and serial numbers in the
// daemon's log lines and revocation data. Pure function, safe on any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace matterd {

// Two digits per byte ("0A1B"), with `separator` between the pairs when given ("0A:1B").
std::string upperHex(std::span<const std::uint8_t> bytes, std::string_view separator = {});

}  // namespace matterd
