#pragma once

// The Verhoeff check digit over decimal text (it catches every single-digit error and every
// swap of neighbouring digits). Pure; safe on any thread.

#include <optional>
#include <string_view>

namespace matter::setup {

// The check digit to append to `digits`; nothing when `digits` holds a non-digit.
std::optional<char> verhoeffCheckDigit(std::string_view digits);
// True when the last digit of `digitsWithCheck` is the check digit of the rest.
bool verhoeffValidate(std::string_view digitsWithCheck);

}  // namespace matter::setup
