/*
 * Computes and verifies a Verhoeff digit with one shared right-to-left pass. Generation starts at
 * position 1, leaving position 0 for the digit to come; validation starts at 0 because that digit
 * is present. Appending the inverse of the running value brings the pass to 0, which is what
 * validation tests.
 */
#include "platform/matter/setup/Verhoeff.h"

#include <cstdint>

namespace matter::setup {
namespace {

// The dihedral group D5's multiplication table, the position permutation and the inverses.
constexpr uint8_t kMultiply[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
constexpr uint8_t kPermute[10] = {1, 5, 7, 6, 2, 8, 3, 0, 9, 4};
constexpr uint8_t kInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

// Eight rounds of the permutation bring every digit back to itself, so only the remainder counts.
uint8_t permute(uint8_t digit, size_t times) {
  for (size_t i = 0; i < times % 8; ++i) digit = kPermute[digit];
  return digit;
}

// The running check over `digits`, where the rightmost digit sits at position `firstPosition`.
std::optional<uint8_t> checksum(std::string_view digits, size_t firstPosition) {
  uint8_t c = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    const char ch = digits[digits.size() - 1 - i];
    if (ch < '0' || ch > '9') return std::nullopt;
    c = kMultiply[c][permute(static_cast<uint8_t>(ch - '0'), i + firstPosition)];
  }
  return c;
}

}  // namespace

std::optional<char> verhoeffCheckDigit(std::string_view digits) {
  auto c = checksum(digits, 1);
  if (!c) return std::nullopt;
  // "236" runs through 3, 1 and 2, and the inverse of 2 is 3, giving "2363".
  return static_cast<char>('0' + kInverse[*c]);
}

bool verhoeffValidate(std::string_view digitsWithCheck) {
  auto c = checksum(digitsWithCheck, 0);
  // Empty text leaves the checksum at 0 and would pass without its own test.
  return !digitsWithCheck.empty() && c && *c == 0;
}

}  // namespace matter::setup
