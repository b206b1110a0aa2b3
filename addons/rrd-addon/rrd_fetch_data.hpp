// `fetch`: the consolidated values of every data source over a time range, through the daemon
// unless it is skipped.
#pragma once

#include "addons/rrd-addon/async_call.hpp"
#include "addons/rrd-addon/daemon_call.hpp"
#include "addons/rrd-addon/fetch_bound.hpp"
#include "addons/rrd-addon/time_text.hpp"

namespace rrd_addon {

// Read on the JavaScript thread, worked on one worker thread, answered on the JavaScript thread.
struct rrd_fetch_data {
  static constexpr const char* resourceName = "rrd_fetch";

  char filename[kPathLimit];
  char daemon[kPathLimit];
  char cf[kCfLimit] = "AVERAGE";  // consolidation function
  time_t start = 0;
  time_t end = 0;
  unsigned long step = 0;  // the requested resolution, then librrd's
  RrdStringList ds_namv;
  RrdValues data;  // row by row, one value per data source in each row
  bool skip_daemon = false;

  void readOptions(OptionReader& in) {
    char resolution[kShortTextLimit + 1] = "1s";
    char startText[kShortTextLimit + 1] = "end-24h";
    char endText[kShortTextLimit + 1] = "now";
    bool align = true;
    in.text("filename", filename);
    in.text("cf", cf);
    in.text("resolution", resolution, kShortTextLimit);
    in.text("start", startText, kShortTextLimit);
    in.text("end", endText, kShortTextLimit);
    in.flag("align", align);
    in.text("daemon", daemon);
    in.flag("skipDaemon", skip_daemon);
    in.refuseControlCharacters("filename", filename);
    in.refuseControlCharacters("cf", cf);
    if (in.refused()) return;

    rrd_clear_error();
    auto parsedStep = parseDuration(resolution);
    if (!parsedStep) return in.refuse("Invalid resolution");
    step = *parsedStep;
    auto startTime = parseTime(startText);
    auto endTime = startTime ? parseTime(endText) : std::nullopt;
    if (!startTime || !endTime) return in.refuse("Invalid start or end");
    if (rrd_proc_start_end(&*startTime, &*endTime, &start, &end) == -1) {
      return in.refuse("Failed to parse start or end");
    }
    if (start < kEarliestTime) return in.refuse("start must be after 1980");
    if (align) {
      // Both ends move by the same amount, so the range keeps its length.
      auto offset = static_cast<time_t>(static_cast<unsigned long>(start) % step);
      start -= offset;
      end -= offset;
    }
    if (start > end) return in.refuse("Start must be before End");
  }

  // An answer over kFetchValueLimit values is refused before librrd allocates it.
  std::optional<std::string> work() {
    unsigned long ds_cnt = 0;
    rrd_value_t* values = nullptr;
    DaemonCall session(daemon, skip_daemon);
    if (session.stalled()) return session.failureText();
    const bool throughDaemon = session.connected();
    if (auto refusal = fetchRefusal(filename, cf, start, end, step, throughDaemon)) return refusal;
    int status = throughDaemon ? rrdc_fetch(filename, cf, &start, &end, &step, &ds_cnt,
                                            &ds_namv.items, &values)
                               : rrd_fetch_r(filename, cf, &start, &end, &step, &ds_cnt,
                                             &ds_namv.items, &values);
    ds_namv.count = ds_cnt;
    data.reset(values);
    if (status != 0 || session.overdue()) {
      // rrdc_fetch also fails with a positive error number and no text (as when its connection
      // is ended while it reads the answer), which must not pass for an empty answer.
      std::string text = session.failureText();
      return text.empty() && status > 0 ? systemErrorText(status) : text;
    }
    // The file may have changed since its header was read, and the daemon answers from the
    // updates it held as well, so the answer itself is bounded too.
    if (auto refusal = fetchOverBound(rowCount(), ds_cnt)) {
      data.reset();
      return refusal;
    }
    return std::nullopt;
  }

  // {dataSources: {name: [value per row]}, start, end, step, cf}; work() has bounded the rows.
  napi_value result(napi_env env) const {
    unsigned long rows = rowCount();
    ObjectBuilder sources(env);
    for (unsigned long source = 0; source < ds_namv.count; ++source) {
      napi_value column = nullptr;
      if (napi_create_array_with_length(env, rows, &column) != napi_ok) return nullptr;
      for (unsigned long row = 0; row < rows; ++row) {
        napi_value value = jsDouble(env, data.get()[row * ds_namv.count + source]);
        if (value == nullptr || napi_set_element(env, column, row, value) != napi_ok)
          return nullptr;
      }
      sources.set(ds_namv.items[source], column);
    }
    return ObjectBuilder(env)
        .set("dataSources", sources.get())
        .set("start", jsInt32(env, start))
        .set("end", jsInt32(env, end))
        .set("step", jsInt32(env, static_cast<std::int64_t>(step)))
        .set("cf", jsString(env, cf))
        .get();
  }

 private:
  // librrd returns (end - start) / step rows; none when the range is shorter than a step.
  unsigned long rowCount() const {
    if (step == 0 || end <= start || data == nullptr) return 0;
    return (static_cast<unsigned long>(end) - static_cast<unsigned long>(start)) / step;
  }
};

}  // namespace rrd_addon
