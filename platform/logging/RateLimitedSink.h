#pragma once
// Keeps one flooding logger from filling the log, as the system log's quotas do: in each second
// (counted from its first line in that second) a logger name may write up to a budget of bytes,
// each line counting its message and name and kLogLineOverheadBytes for its time stamp and level.
// Lines past the budget are dropped and counted; the first line the name writes in a later second
// is preceded, under the same name and at the "default" level, by one line
// "Dropped <count> lines over the log's rate limit". Other names keep their own budgets, so the
// flood of one never silences another. (A count still pending when its name falls silent is
// written with its next line.)
//
// Thread safety: safe for concurrent use; lines reach the output one at a time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/sink.h>

namespace platform::logging {

inline constexpr std::size_t kLogBytesPerSecond = 1024 * 1024;
inline constexpr std::size_t kLogLineOverheadBytes = 32;

class RateLimitedSink final : public spdlog::sinks::sink {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Passes the lines within budget on to `output`. `now` is the clock the seconds are measured by.
  explicit RateLimitedSink(spdlog::sink_ptr output, std::size_t bytesPerSecond = kLogBytesPerSecond,
                           Clock now = std::chrono::steady_clock::now);

  void log(const spdlog::details::log_msg& line) override;
  void flush() override;
  // The output renders the lines: these set its format.
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> format) override;

 private:
  // One name's second: when it began, the bytes it has written, the lines it has dropped.
  struct Budget {
    std::chrono::steady_clock::time_point start;
    std::size_t spent = 0;
    std::size_t dropped = 0;
  };

  const spdlog::sink_ptr output_;
  const std::size_t bytesPerSecond_;
  const Clock now_;
  std::mutex mutex_;
  std::map<std::string, Budget, std::less<>> budgets_;  // Protected by mutex_
};

}  // namespace platform::logging
