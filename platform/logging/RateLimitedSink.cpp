/*
 * Passes log lines on to another sink while counting, per logger name, the bytes spent in the
 * current second. The clock, the budgets and the output meet in the logging method, which holds
 * one lock from lookup to output, so a drop notice and the line after it stay together.
 */
#include "platform/logging/RateLimitedSink.h"

#include <spdlog/details/log_msg.h>

namespace platform::logging {

RateLimitedSink::RateLimitedSink(spdlog::sink_ptr output, std::size_t bytesPerSecond, Clock now)
    : output_(std::move(output)), bytesPerSecond_(bytesPerSecond), now_(std::move(now)) {}

void RateLimitedSink::log(const spdlog::details::log_msg& line) {
  const std::string_view name(line.logger_name.data(), line.logger_name.size());
  const std::size_t cost = line.payload.size() + name.size() + kLogLineOverheadBytes;
  const auto now = now_();
  const std::lock_guard lock(mutex_);
  auto found = budgets_.find(name);
  if (found == budgets_.end()) found = budgets_.emplace(std::string(name), Budget{now}).first;
  Budget& budget = found->second;
  // The clock is read before the lock, so `now` may precede a start set by another thread; the
  // negative difference counts as the same second.
  if (now - budget.start >= std::chrono::seconds(1)) {
    if (budget.dropped > 0) {
      const std::string note = "Dropped " + std::to_string(budget.dropped) + " lines over the log's rate limit";
      output_->log(spdlog::details::log_msg(line.logger_name, spdlog::level::warn,
                                            spdlog::string_view_t(note.data(), note.size())));
    }
    budget = Budget{now};
  }
  // A second's first line always goes, however long, so no line is too long ever to be written.
  if (budget.spent > 0 && budget.spent + cost > bytesPerSecond_) {
    ++budget.dropped;
    return;
  }
  budget.spent += cost;
  output_->log(line);
}

void RateLimitedSink::flush() { output_->flush(); }

void RateLimitedSink::set_pattern(const std::string& pattern) { output_->set_pattern(pattern); }

void RateLimitedSink::set_formatter(std::unique_ptr<spdlog::formatter> format) {
  output_->set_formatter(std::move(format));
}

}  // namespace platform::logging
