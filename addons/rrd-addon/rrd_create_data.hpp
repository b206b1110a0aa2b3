// `create`: a new database from data-source and archive definitions, through the daemon when
// connected.
#pragma once

#include <ctime>
#include <vector>

#include "addons/rrd-addon/async_call.hpp"
#include "addons/rrd-addon/time_text.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_create_data {
  static constexpr const char* resourceName = "rrd_create";
  // librrd takes at most this many definitions (its argument table has one slot more).
  static constexpr std::size_t kMaxDefinitions = 249;
  // Room for all definition texts together, each with its NUL.
  static constexpr std::size_t kDefinitionsPoolSize = 4096;

  std::string filename;
  std::string daemon;
  std::vector<std::string> definitions;  // such as "DS:temp:GAUGE:600:U:U", "RRA:AVERAGE:0.5:1:10"
  time_t last_up = 0;
  unsigned long pdp_step = 0;
  bool no_overwrite = false;

  void readOptions(OptionReader& in) {
    std::string start = "now-10s";
    std::string step = "300s";
    in.text("filename", kPathLimit, filename);
    in.text("daemon", kPathLimit, daemon);
    in.text("start", kShortTextLimit, start);
    in.text("step", kShortTextLimit, step);
    in.flag("noOverwrite", no_overwrite);
    readDefinitions(in);
    if (in.refused()) return;

    auto parsedStep = parseDuration(step);
    if (!parsedStep) return in.refuse("invalid step size");
    pdp_step = *parsedStep;
    auto parsedStart = parseTime(start);
    if (!parsedStart) return in.refuse("invalid start time");
    if (parsedStart->type == RELATIVE_TO_START_TIME || parsedStart->type == RELATIVE_TO_END_TIME) {
      return in.refuse("specifying time relative to the 'start' or 'end' makes no sense here");
    }
    last_up = std::mktime(&parsedStart->tm) + parsedStart->offset;
    if (last_up < kEarliestTime)
      return in.refuse("the first entry to the RRD should be after 1980");
  }

  std::optional<std::string> work() {
    std::vector<const char*> argv;
    for (const auto& definition : definitions) argv.push_back(definition.c_str());
    int argc = static_cast<int>(argv.size());
    int status = connectDaemon(daemon)
                     ? rrdc_create_r2(filename.c_str(), pdp_step, last_up, no_overwrite, nullptr,
                                      nullptr, argc, argv.data())
                     : rrd_create_r2(filename.c_str(), pdp_step, last_up, no_overwrite, nullptr,
                                     nullptr, argc, argv.data());
    if (status < 0) return rrdErrorText();
    return std::nullopt;
  }

  napi_value result(napi_env env) const { return ObjectBuilder(env).get(); }

 private:
  // An absent or non-array `definitions` gives none; an element that is not a string gives an
  // empty definition. Texts that would not fit the pool are refused, never cut.
  void readDefinitions(OptionReader& in) {
    auto list = in.property("definitions");
    bool isArray = false;
    std::uint32_t count = 0;
    if (list && napi_is_array(in.env(), *list, &isArray) == napi_ok && isArray) {
      napi_get_array_length(in.env(), *list, &count);
    }
    rrd_clear_error();
    if (in.refused()) return;
    if (count > kMaxDefinitions) return in.refuse("Too many definitions");
    std::size_t poolLeft = kDefinitionsPoolSize;
    for (std::uint32_t i = 0; i < count; ++i) {
      auto element = in.element(*list, i, "definitions");
      if (!element) return;
      std::string text;
      if (in.isString(*element) && !in.copyString(*element, "definitions", poolLeft, text)) return;
      if (text.size() >= poolLeft) return in.refuse("Invalid argument, definitions too long");
      poolLeft -= text.size() + 1;
      definitions.push_back(std::move(text));
    }
  }
};

}  // namespace rrd_addon
