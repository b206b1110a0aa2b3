#pragma once
// The typed values that user defaults and a bundle's information file hold: booleans, integers,
// reals, strings and data (raw bytes). Plain values, copied freely; safe for concurrent reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::macos {

// Raw bytes, as the platform's data objects hold them.
using Data = std::vector<std::uint8_t>;

using PropertyValue = std::variant<bool, std::int64_t, double, std::string, Data>;

// Lower-case hexadecimal, two digits per byte, no separators: {0x02, 0xAB} gives "02ab".
std::string hexString(const Data& data);

// The bytes of an even-length run of hexadecimal digits (either case); nullopt for anything
// else, including separators or an odd number of digits. The empty text gives empty data.
std::optional<Data> dataFromHex(std::string_view hex);

}  // namespace platform::macos
