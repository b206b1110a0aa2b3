// `stats`: the caching daemon's counters.
#pragma once

#include "addons/rrd-addon/async_call.hpp"
#include "addons/rrd-addon/daemon_call.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_stats_data {
  static constexpr const char* resourceName = "rrd_stats";

  char daemon[kPathLimit];
  RrdStats stats;

  void readOptions(OptionReader& in) { in.text("daemon", daemon); }

  // Not being connected is a failure too (librrd may have no text for it).
  std::optional<std::string> work() {
    stats.reset();
    DaemonCall session(daemon);
    if (!session.connected()) return session.failureText();
    rrdc_stats_t* head = nullptr;
    int status = rrdc_stats_get(&head);
    stats.reset(head);
    if (status != 0) return session.failureText();
    return std::nullopt;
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
