// librrd's time and duration texts ("now-10s", "end-24h", "300s"), parsed on the JavaScript
// thread under timeParserMutex().
#pragma once

#include <mutex>
#include <optional>

#include "addons/rrd-addon/librrd_support.hpp"

namespace rrd_addon {

// A duration such as "300s" in whole seconds, or nullopt when librrd does not accept it.
inline std::optional<unsigned long> parseDuration(const char* text) {
  unsigned long seconds = 0;
  if (rrd_scaled_duration(text, 1, &seconds) != nullptr) return std::nullopt;
  return seconds;
}

// A parsed time text (an at-style time such as "now-1h"), or nullopt when librrd does not accept it.
inline std::optional<rrd_time_value_t> parseTime(const char* text) {
  std::lock_guard lock(timeParserMutex());
  rrd_time_value_t parsed{};
  if (rrd_parsetime(text, &parsed) != nullptr) return std::nullopt;
  return parsed;
}

}  // namespace rrd_addon
