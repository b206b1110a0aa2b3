/*
 * Classifies a scalar as a control character, first by direct comparison with the C0, DEL and C1
 * ranges, then by binary search in a table of inclusive ranges.
 */
#include "host-app/vm/UnicodeCharacterSets.h"

#include <algorithm>
#include <iterator>

namespace norvo::vm {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// General category Cf, Unicode 15.
constexpr Range kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t scalar) {
  // The table must stay sorted and free of overlaps: the search finds the first range starting
  // after the scalar, so only the one before it can match. U+200D stops at 0x202A and falls in
  // 0x200B to 0x200F; U+2010 reaches the same range but exceeds its last.
  const Range* found = std::upper_bound(std::begin(ranges), std::end(ranges), scalar,
                                        [](char32_t value, const Range& range) { return value < range.first; });
  return found != std::begin(ranges) && scalar <= std::prev(found)->last;
}

}  // namespace

bool isControlCharacter(char32_t scalar) {
  if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F)) return true;
  return inRanges(kFormatCharacters, scalar);
}

}  // namespace norvo::vm
