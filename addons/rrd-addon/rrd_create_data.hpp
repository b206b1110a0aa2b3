// `create`: a new database from data-source and archive definitions, through the daemon when
// connected.
#pragma once

#include <ctime>
#include <cstring>

#include "addons/rrd-addon/async_call.hpp"
#include "addons/rrd-addon/daemon_call.hpp"
#include "addons/rrd-addon/time_text.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_create_data {
  static constexpr const char* resourceName = "rrd_create";
  // librrd takes at most this many definitions (its argument table has one slot more).
  static constexpr std::size_t kMaxDefinitions = 249;
  // Room for all definition texts together, each with its NUL.
  static constexpr std::size_t kDefinitionsPoolSize = 4096;

  char filename[kPathLimit];
  char daemon[kPathLimit];
  // The definition texts ("DS:temp:GAUGE:600:U:U", "RRA:AVERAGE:0.5:1:10"), each NUL-terminated,
  // one after the other; argv[0..argc) point at them.
  char pool[kDefinitionsPoolSize];
  const char* argv[kMaxDefinitions + 1];
  std::uint32_t argc = 0;
  time_t last_up = 0;
  unsigned long pdp_step = 0;
  bool no_overwrite = false;

  void readOptions(OptionReader& in) {
    char start[kShortTextLimit + 1] = "now-10s";
    char step[kShortTextLimit + 1] = "300s";
    in.text("filename", filename);
    in.text("daemon", daemon);
    in.text("start", start, kShortTextLimit);
    in.text("step", step, kShortTextLimit);
    in.flag("noOverwrite", no_overwrite);
    readDefinitions(in);
    // librrd tells a daemon it is connected to to forget the file even when creating it
    // directly.
    in.refuseControlCharacters("filename", filename);
    for (std::uint32_t i = 0; i < argc; ++i) in.refuseControlCharacters("definitions", argv[i]);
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
    const int count = static_cast<int>(argc);
    DaemonCall session(daemon);
    if (session.stalled()) return session.failureText();
    int status = session.connected() ? rrdc_create_r2(filename, pdp_step, last_up, no_overwrite,
                                                      nullptr, nullptr, count, argv)
                                     : rrd_create_r2(filename, pdp_step, last_up, no_overwrite,
                                                     nullptr, nullptr, count, argv);
    if (status < 0 || session.overdue()) return session.failureText();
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
    std::size_t used = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      auto element = in.element(*list, i, "definitions");
      if (!element) return;
      if (used == kDefinitionsPoolSize) return in.refuse("Invalid argument, definitions too long");
      char* text = pool + used;
      const auto copy = in.copyString(*element, "definitions", text, kDefinitionsPoolSize - used);
      if (copy == OptionReader::Copy::refused) return;
      if (copy == OptionReader::Copy::notString) text[0] = '\0';
      argv[argc++] = text;
      used += std::strlen(text) + 1;
    }
  }
};

}  // namespace rrd_addon
