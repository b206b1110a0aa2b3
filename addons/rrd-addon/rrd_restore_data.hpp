// `restore`: builds a database file from an XML dump, replacing an existing target.
#pragma once

#include "addons/rrd-addon/async_call.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_restore_data {
  static constexpr const char* resourceName = "rrd_restore";

  char filename[kPathLimit];    // the XML dump to read
  char targetfile[kPathLimit];  // the database file to write

  void readOptions(OptionReader& in) {
    in.requiredText("filename", filename);
    in.requiredText("targetfile", targetfile);
  }

  // librrd's command-line form: "-f" overwrites the target, "-r" checks value ranges, and "--"
  // ends the options so that a file name starting with "-" stays a file name.
  std::optional<std::string> work() {
    char command[] = "restore", overwrite[] = "-f", rangeCheck[] = "-r", endOfOptions[] = "--";
    char* argv[] = {command, overwrite, rangeCheck, endOfOptions, filename, targetfile};
    if (rrd_restore(static_cast<int>(std::size(argv)), argv) < 0) return rrdErrorText();
    return std::nullopt;
  }

  napi_value result(napi_env env) const { return ObjectBuilder(env).get(); }
};

}  // namespace rrd_addon
