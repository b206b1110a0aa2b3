// `stats`: the caching daemon's counters, over a connection of the addon's own.
#pragma once

#include "addons/rrd-addon/async_call.hpp"
#include "addons/rrd-addon/daemon_stats.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_stats_data {
  static constexpr const char* resourceName = "rrd_stats";

  char daemon[kPathLimit];
  RrdStats stats;

  void readOptions(OptionReader& in) { in.text("daemon", daemon); }

  // Not reaching the daemon is a failure too (with no address the text is empty, as librrd's).
  std::optional<std::string> work() {
    stats.reset();
    return askDaemonStats(daemon, stats);
  }

  // One property per statistic in list order: gauges as doubles, counters as their low 32 bits.
  napi_value result(napi_env env) const {
    ObjectBuilder object(env);
    for (const rrdc_stats_t* entry = stats.get(); entry != nullptr; entry = entry->next) {
      napi_value value = entry->type == RRDC_STATS_TYPE_GAUGE ? jsDouble(env, entry->value.gauge)
                         : entry->type == RRDC_STATS_TYPE_COUNTER
                             ? jsUint32(env, entry->value.counter)
                             : jsNull(env);
      object.set(entry->name, value);
    }
    return object.get();
  }
};

}  // namespace rrd_addon
