// `flush`: asks the daemon to write a database's pending updates.
#pragma once

#include "addons/rrd-addon/async_call.hpp"
#include "addons/rrd-addon/daemon_call.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_flush_data {
  static constexpr const char* resourceName = "rrd_flush";

  char filename[kPathLimit];
  char daemon[kPathLimit];

  void readOptions(OptionReader& in) {
    in.requiredText("filename", filename);
    in.text("daemon", daemon);
    in.refuseControlCharacters("filename", filename);
  }

  // Without a daemon connection there is nothing to flush, and the call succeeds.
  std::optional<std::string> work() {
    DaemonCall session(daemon);
    if (session.stalled()) return session.failureText();
    if (session.connected() && (rrdc_flush(filename) < 0 || session.overdue())) {
      return session.failureText();
    }
    return std::nullopt;
  }

  napi_value result(napi_env env) const { return ObjectBuilder(env).get(); }
};

}  // namespace rrd_addon
