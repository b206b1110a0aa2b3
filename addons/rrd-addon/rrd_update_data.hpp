// `update`: one update string into a database, through the daemon when connected.
#pragma once

#include "addons/rrd-addon/async_call.hpp"
#include "addons/rrd-addon/daemon_call.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_update_data {
  static constexpr const char* resourceName = "rrd_update";
  // librrd refuses an update older than the file's last one, so one file's updates keep call order.
  static constexpr bool inFileOrder = true;

  char filename[kPathLimit];
  char daemon[kPathLimit];
  char values[kShortTextLimit + 1];  // such as "1700000000:42"; at most 254 bytes are accepted

  void readOptions(OptionReader& in) {
    in.text("filename", filename);
    in.text("daemon", daemon);
    in.text("values", values, kShortTextLimit);
    in.refuseControlCharacters("filename", filename);
    in.refuseControlCharacters("values", values);
  }

  std::optional<std::string> work() {
    const char* list[] = {values};
    DaemonCall session(daemon);
    if (session.stalled()) return session.failureText();
    int status = session.connected() ? rrdc_update(filename, 1, list)
                                     : rrd_updatex_r(filename, nullptr, 0, 1, list);
    if (status < 0 || session.overdue()) return session.failureText();
    return std::nullopt;
  }

  napi_value result(napi_env env) const { return ObjectBuilder(env).get(); }
};

}  // namespace rrd_addon
