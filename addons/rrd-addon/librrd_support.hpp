// Owners for what librrd hands back, its error text, and its daemon client connection.
#pragma once

extern "C" {
#include <rrd.h>
#include <rrd_client.h>
}

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace rrd_addon {

// Dates before this (ten years of 365 days after the epoch) are refused as database times.
inline constexpr time_t kEarliestTime = 315360000;

// The failure text librrd keeps for the calling thread ("" when it has none).
inline std::string rrdErrorText() {
  const char* text = rrd_get_error();
  return text != nullptr ? text : "";
}

// The system's description of `error`.
inline std::string systemErrorText(int error) {
  char buffer[256] = {};
  // strerror_r comes in two shapes; both overloads below accept its result.
  struct Pick {
    static const char* text(int, const char* filled) { return filled; }        // XSI: fills buffer
    static const char* text(const char* given, const char*) { return given; }  // GNU: returns text
  };
  return Pick::text(strerror_r(error, buffer, sizeof buffer - 1), buffer);
}

// librrd's time parser keeps static state, and every Node worker thread that loads the addon
// has a JavaScript thread of its own, so time texts are parsed one at a time.
inline std::mutex& timeParserMutex() {
  static std::mutex mutex;
  return mutex;
}

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// The values array of a fetch, allocated by librrd.
using RrdValues = std::unique_ptr<rrd_value_t, FreeDeleter>;

// A list of strings allocated by librrd: each string and the list are freed on destruction.
// `count` must be set to the number of strings librrd reported for `items`. Owned by one call
// record, so used by one thread at a time.
struct RrdStringList {
  char** items = nullptr;
  unsigned long count = 0;

  RrdStringList() = default;
  RrdStringList(const RrdStringList&) = delete;
  RrdStringList& operator=(const RrdStringList&) = delete;
  ~RrdStringList() {
    if (items == nullptr) return;
    for (unsigned long i = 0; i < count; ++i) std::free(items[i]);
    std::free(items);
  }
};

struct StatsDeleter {
  void operator()(rrdc_stats_t* stats) const { rrdc_stats_free(stats); }
};

// The statistics list of the daemon client.
using RrdStats = std::unique_ptr<rrdc_stats_t, StatsDeleter>;

}  // namespace rrd_addon
