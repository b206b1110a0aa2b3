// `dump`: writes a database as XML.
#pragma once

#include "addons/rrd-addon/async_call.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_dump_data {
  static constexpr const char* resourceName = "rrd_dump";

  std::string filename;    // the database file
  std::string targetfile;  // the XML file to write
  std::string daemon;      // read, but a dump always reads the file itself

  void readOptions(OptionReader& in) {
    in.requiredText("filename", kPathLimit, filename);
    in.requiredText("targetfile", kPathLimit, targetfile);
    in.text("daemon", kPathLimit, daemon);
  }

  // A failure without librrd text reports the return code in decimal.
  std::optional<std::string> work() {
    int status = rrd_dump_r(filename.c_str(), targetfile.data());
    if (status >= 0) return std::nullopt;
    std::string text = rrdErrorText();
    return text.empty() ? std::to_string(status) : text;
  }

  napi_value result(napi_env env) const { return ObjectBuilder(env).get(); }
};

}  // namespace rrd_addon
