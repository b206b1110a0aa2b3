// `update`: one update string into a database, through the daemon when connected.
#pragma once

#include "addons/rrd-addon/async_call.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_update_data {
  static constexpr const char* resourceName = "rrd_update";

  std::string filename;
  std::string daemon;
  std::string values;  // such as "1700000000:42"

  void readOptions(OptionReader& in) {
    in.text("filename", kPathLimit, filename);
    in.text("daemon", kPathLimit, daemon);
    in.text("values", kShortTextLimit, values);
  }

  std::optional<std::string> work() {
    const char* list[] = {values.c_str()};
    int status = connectDaemon(daemon) ? rrdc_update(filename.c_str(), 1, list)
                                       : rrd_updatex_r(filename.c_str(), nullptr, 0, 1, list);
    if (status < 0) return rrdErrorText();
    return std::nullopt;
  }

  napi_value result(napi_env env) const { return ObjectBuilder(env).get(); }
};

}  // namespace rrd_addon
