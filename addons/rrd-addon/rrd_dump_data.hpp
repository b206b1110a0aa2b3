// `dump`: writes a database as XML.
#pragma once

#include "addons/rrd-addon/async_call.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_dump_data {
  static constexpr const char* resourceName = "rrd_dump";

  char filename[kPathLimit];    // the database file
  char targetfile[kPathLimit];  // the XML file to write
  char daemon[kPathLimit];      // read, but a dump always reads the file itself

  void readOptions(OptionReader& in) {
    in.requiredText("filename", filename);
    in.requiredText("targetfile", targetfile);
    in.text("daemon", daemon);
  }

  // A failure without librrd text reports the return code in decimal.
  std::optional<std::string> work() {
    int status = rrd_dump_r(filename, targetfile);
    if (status >= 0) return std::nullopt;
    std::string text = rrdErrorText();
    return text.empty() ? std::to_string(status) : text;
  }

  napi_value result(napi_env env) const { return ObjectBuilder(env).get(); }
};

}  // namespace rrd_addon
