// The size of a fetch answer, known before librrd makes it. librrd allocates the whole answer
// (rows times data sources) before it reads a value, and its rows follow from the archive it
// picks for the call, so the archive is picked here the way librrd picks it, from the file's
// header and the asked range, and a fetch over the bound is refused before librrd runs.
// Thread: any (a worker thread); nothing here keeps state.
#pragma once

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "addons/rrd-addon/librrd_support.hpp"

namespace rrd_addon {

// The most values (rows times data sources) a fetch answers with. Each becomes a JavaScript
// number, and one data source's rows become one array, which must stay far below the largest
// array the runtime can make (a larger one ends the process, not the call).
inline constexpr unsigned long kFetchValueLimit = 1UL << 24;

// The refusal of an answer of `rows` rows of `sources` data sources when it holds more than
// kFetchValueLimit values, or nullopt.
inline std::optional<std::string> fetchOverBound(unsigned long rows, unsigned long sources) {
  if (sources == 0 || rows <= kFetchValueLimit / sources) return std::nullopt;
  return "fetch would return " + std::to_string(rows) + " rows of " + std::to_string(sources) +
         " data sources, more than " + std::to_string(kFetchValueLimit) + " values";
}

// What of a database's header decides the size of a fetch answer.
struct FetchShape {
  struct Archive {
    std::string cf;               // consolidation function
    unsigned long rows = 0;       // rows it keeps
    unsigned long pdpPerRow = 0;  // primary steps per row
  };
  unsigned long pdpStep = 0;                  // primary step in seconds
  time_t lastUpdate = 0;                      // of the file, in seconds since the epoch
  unsigned long sources = 0;                  // data sources
  std::map<unsigned long, Archive> archives;  // by index
};

struct InfoDeleter {
  void operator()(rrd_info_t* info) const { rrd_info_free(info); }
};

// The header of `filename` as librrd reads it, or nullopt when librrd cannot read it (librrd's
// fetch then fails on its own terms).
inline std::optional<FetchShape> readFetchShape(const char* filename) {
  std::unique_ptr<rrd_info_t, InfoDeleter> info(rrd_info_r(filename));
  rrd_clear_error();
  if (info == nullptr) return std::nullopt;
  FetchShape shape;
  for (const rrd_info_t* entry = info.get(); entry != nullptr; entry = entry->next) {
    const std::string key = entry->key;
    const bool count = entry->type == RD_I_CNT;
    unsigned long index = 0;
    int used = 0;
    if (key == "step" && count) {
      shape.pdpStep = entry->value.u_cnt;
    } else if (key == "last_update" && count) {
      shape.lastUpdate = static_cast<time_t>(entry->value.u_cnt);
    } else if (key.starts_with("ds[") && key.ends_with("].index")) {
      ++shape.sources;
    } else if (std::sscanf(key.c_str(), "rra[%lu].%n", &index, &used) == 1 && used > 0) {
      FetchShape::Archive& archive = shape.archives[index];
      const std::string field = key.substr(static_cast<std::size_t>(used));
      if (field == "cf" && entry->type == RD_I_STR) archive.cf = entry->value.u_str;
      if (field == "rows" && count) archive.rows = entry->value.u_cnt;
      if (field == "pdp_per_row" && count) archive.pdpPerRow = entry->value.u_cnt;
    }
  }
  return shape;
}

// The step of the archive librrd picks for a fetch of `cf` over `start`..`end` that asks for
// `step`, or nullopt when no archive has that consolidation function. Of the archives that cover
// the start, the one whose step is nearest the asked one (the first on a tie); when none covers
// it, the one that covers most of the range (then the nearest step). The daemon asks librrd for
// the largest step there is, whatever the call asked: of covering archives the finest wins.
inline std::optional<unsigned long> pickedStep(const FetchShape& shape, const char* cf,
                                               time_t start, time_t end, unsigned long step) {
  std::optional<unsigned long> covering, partial;
  unsigned long coveringDiff = 0, partialDiff = 0;
  long partialMatch = 0;
  for (const auto& [index, archive] : shape.archives) {
    if (archive.cf != cf) continue;
    // librrd's own arithmetic: unsigned, read back as signed.
    const unsigned long archiveStep = shape.pdpStep * archive.pdpPerRow;
    if (archiveStep == 0) return std::nullopt;  // a broken header: librrd decides
    const auto last = static_cast<unsigned long>(shape.lastUpdate);
    const auto coveredEnd = static_cast<long>(last - last % archiveStep);
    const auto coveredStart =
        static_cast<long>(static_cast<unsigned long>(coveredEnd) - archiveStep * archive.rows);
    const unsigned long diff =
        static_cast<unsigned long>(std::labs(static_cast<long>(step - archiveStep)));
    if (coveredStart <= start) {
      if (!covering || diff < coveringDiff) {
        covering = archiveStep;
        coveringDiff = diff;
      }
      continue;
    }
    // How much of the range it covers, short of the whole: (end - start) - (coveredStart - start).
    const auto match = static_cast<long>(static_cast<unsigned long>(end) -
                                         static_cast<unsigned long>(coveredStart));
    if (!partial || partialMatch < match || (partialMatch == match && diff < partialDiff)) {
      partial = archiveStep;
      partialDiff = diff;
      partialMatch = match;
    }
  }
  return covering ? covering : partial;
}

// The rows librrd answers a fetch over `start`..`end` with at the archive step `step`: it moves
// the start down to a step boundary and the end up past one.
inline unsigned long fetchRows(time_t start, time_t end, unsigned long step) {
  const auto first = static_cast<unsigned long>(start) - static_cast<unsigned long>(start) % step;
  const auto last = static_cast<unsigned long>(end) + step - static_cast<unsigned long>(end) % step;
  return (last - first) / step;
}

// The refusal of a fetch of `filename` whose answer would exceed kFetchValueLimit, decided from
// the file's header before librrd allocates anything; nullopt when it fits or librrd decides
// (the file cannot be read, or no archive has the consolidation function). `step` is the asked
// resolution; `throughDaemon` says the daemon does the fetch (it asks librrd for its own step).
inline std::optional<std::string> fetchRefusal(const char* filename, const char* cf, time_t start,
                                               time_t end, unsigned long step, bool throughDaemon) {
  const std::optional<FetchShape> shape = readFetchShape(filename);
  if (!shape) return std::nullopt;
  const std::optional<unsigned long> picked =
      pickedStep(*shape, cf, start, end, throughDaemon ? ULONG_MAX : step);
  if (!picked) return std::nullopt;
  return fetchOverBound(fetchRows(start, end, *picked), shape->sources);
}

}  // namespace rrd_addon
