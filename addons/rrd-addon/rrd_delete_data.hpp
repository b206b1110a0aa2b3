// `delete`: makes the daemon forget a database, then removes its file.
#pragma once

#include <unistd.h>

#include <cerrno>

#include "addons/rrd-addon/async_call.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_delete_data {
  static constexpr const char* resourceName = "rrd_delete";

  std::string filename;          // the name the daemon knows
  std::string absoluteFilename;  // the path to remove
  std::string daemon;

  void readOptions(OptionReader& in) {
    in.text("filename", kPathLimit, filename);
    in.text("absoluteFilename", kPathLimit, absoluteFilename);
    in.text("daemon", kPathLimit, daemon);
  }

  // A daemon that refuses to forget the file keeps it on disk: nothing is removed.
  std::optional<std::string> work() {
    if (connectDaemon(daemon) && rrdc_forget(filename.c_str()) < 0) return rrdErrorText();
    if (unlink(absoluteFilename.c_str()) != 0) return systemErrorText(errno);
    return std::nullopt;
  }

  napi_value result(napi_env env) const { return ObjectBuilder(env).get(); }
};

}  // namespace rrd_addon
