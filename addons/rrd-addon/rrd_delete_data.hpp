// `delete`: makes the daemon forget a database, then removes its file.
#pragma once

#include <unistd.h>

#include <cerrno>

#include "addons/rrd-addon/async_call.hpp"
#include "addons/rrd-addon/daemon_call.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_delete_data {
  static constexpr const char* resourceName = "rrd_delete";

  char filename[kPathLimit];          // the name the daemon knows
  char absoluteFilename[kPathLimit];  // the path to remove
  char daemon[kPathLimit];

  void readOptions(OptionReader& in) {
    in.text("filename", filename);
    in.text("absoluteFilename", absoluteFilename);
    in.text("daemon", daemon);
    in.refuseControlCharacters("filename", filename);
  }

  // A daemon that refuses to forget the file keeps it on disk: nothing is removed.
  std::optional<std::string> work() {
    DaemonCall session(daemon);
    if (session.stalled()) return session.failureText();
    if (session.connected() && (rrdc_forget(filename) < 0 || session.overdue())) {
      return session.failureText();
    }
    if (unlink(absoluteFilename) != 0) return systemErrorText(errno);
    return std::nullopt;
  }

  napi_value result(napi_env env) const { return ObjectBuilder(env).get(); }
};

}  // namespace rrd_addon
