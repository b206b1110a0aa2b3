#include "guest-agent/ServiceName.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/text/Utf8.h"

namespace guest_agent {
namespace {

struct ScalarRange {
  char32_t first;
  char32_t last;
};

#include "guest-agent/generated/LetterMarkNumberRanges.inc"

bool isLetterMarkOrNumber(char32_t scalar) {
  const auto* end = std::end(kLetterMarkNumberRanges);
  // Finds the first range starting above the scalar, so the table must be sorted and free of
  // overlaps. With ranges 10-20 and 30-40, 25 finds the second, steps back and fails against 20.
  const auto* range = std::upper_bound(
      std::begin(kLetterMarkNumberRanges), end, scalar,
      [](char32_t value, const ScalarRange& candidate) { return value < candidate.first; });
  // No range starts at or below the scalar, so stepping back would leave the table.
  if (range == std::begin(kLetterMarkNumberRanges)) return false;
  --range;
  return scalar <= range->last;
}

bool isAllowedInServiceName(char32_t scalar) {
  return scalar == '-' || scalar == '_' || scalar == '.' || isLetterMarkOrNumber(scalar);
}

}  // namespace

bool isValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > kMaxServiceNameBytes || name.front() == '-') return false;
  const std::optional<std::vector<char32_t>> scalars = norvo::text::decodeUtf8(name);
  return scalars && std::all_of(scalars->begin(), scalars->end(), isAllowedInServiceName);
}

}  // namespace guest_agent
