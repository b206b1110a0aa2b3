// `lastUpdate`: the time of a database's last update and its first data source's last value.
#pragma once

#include "addons/rrd-addon/async_call.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_lastupdate_data {
  static constexpr const char* resourceName = "rrd_lastupdate";

  char filename[kPathLimit];
  time_t last_update = 0;
  RrdStringList ds_names;
  RrdStringList last_ds;

  void readOptions(OptionReader& in) { in.requiredText("filename", filename); }

  std::optional<std::string> work() {
    unsigned long ds_count = 0;
    int status =
        rrd_lastupdate_r(filename, &last_update, &ds_count, &ds_names.items, &last_ds.items);
    ds_names.count = last_ds.count = ds_count;
    if (status < 0) return rrdErrorText();
    return std::nullopt;
  }

  // `value` is null for a database without data sources.
  napi_value result(napi_env env) const {
    return ObjectBuilder(env)
        .set("timestamp", jsInt32(env, last_update))
        .set("value", last_ds.count > 0 ? jsString(env, last_ds.items[0]) : jsNull(env))
        .get();
  }
};

}  // namespace rrd_addon
