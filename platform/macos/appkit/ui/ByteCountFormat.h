#pragma once
// Byte counts as the platform's byte-count formatter shows them in its memory style with
// kilobytes up to terabytes allowed: binary multiples (1 KB = 1024 bytes), the largest unit the
// count reaches (KB at least), KB without decimals, MB with one, GB and TB with two, trailing
// zeros dropped, thousands grouped with ",": "Zero KB", "1 KB", "118 KB", "11.8 MB", "1.21 GB".
//
// Thread safety: a pure function.

#include <cstdint>
#include <string>

namespace platform::macos::ui {

// `bytes` in the memory style; a negative count is shown with a leading "-".
std::string formatMemoryByteCount(std::int64_t bytes);

}  // namespace platform::macos::ui
