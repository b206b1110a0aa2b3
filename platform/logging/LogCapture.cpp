/*
 * Redirects log lines into memory through a process-wide pointer to the innermost capture's state;
 * each capture keeps the state it displaced and puts it back when it ends. Lines come in through
 * offer, from channels, or through a Sink, from a caller's logger, and both routes end in
 * State::add. Readers work on copies, except waitForText, which searches in place and sleeps until
 * add signals.
 */
#include "platform/logging/LogCapture.h"

#include <algorithm>
#include <condition_variable>

#include <spdlog/sinks/base_sink.h>

namespace platform::logging {

// Shared by the capture, its sinks and an offer in progress, so a line that arrives as the capture
// ends still has a valid place to go.
struct LogCapture::State {
  mutable std::mutex mutex;
  mutable std::condition_variable added;
  std::vector<CapturedLine> lines;  // Protected by mutex

  void add(const spdlog::details::log_msg& line, spdlog::formatter& format) {
    spdlog::memory_buf_t text;
    // Rendered before the lock is taken, so callers must keep other threads off `format`; the
    // mutex covers only the push.
    format.format(line, text);
    CapturedLine captured{std::string(line.logger_name.data(), line.logger_name.size()), line.level,
                          std::string(line.payload.data(), line.payload.size()),
                          std::string(text.data(), text.size()), line.thread_id};
    {
      const std::lock_guard lock(mutex);
      lines.push_back(std::move(captured));
    }
    added.notify_all();
  }
};

// Renders with the formatter its logger sets on it, then adds to the capture's state.
class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit Sink(std::shared_ptr<State> state) : state_(std::move(state)) {}

 protected:
  // base_sink calls this under its own mutex, which also guards formatter_.
  void sink_it_(const spdlog::details::log_msg& line) override { state_->add(line, *formatter_); }
  void flush_() override {}

 private:
  const std::shared_ptr<State> state_;
};

std::shared_ptr<LogCapture::State>& LogCapture::innermost() {
  static auto& capture = *new std::shared_ptr<State>;  // Never destroyed: loggers may outlive statics.
  return capture;
}

std::mutex& LogCapture::innermostMutex() {
  static auto& mutex = *new std::mutex;
  return mutex;
}

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  const std::lock_guard lock(innermostMutex());
  outer_ = std::exchange(innermost(), state_);
}

LogCapture::~LogCapture() {
  const std::lock_guard lock(innermostMutex());
  // Order matters: with B made inside an outermost A, ending A first clears the pointer, and
  // ending B then puts back the state of A, which is already gone.
  innermost() = std::move(outer_);
}

bool LogCapture::offer(const spdlog::details::log_msg& line, spdlog::formatter& format) {
  std::shared_ptr<State> capture;
  {
    const std::lock_guard lock(innermostMutex());
    // The copy keeps the state alive once the lock is dropped, so rendering does not hold up
    // offers from other channels.
    capture = innermost();
  }
  if (!capture) return false;
  capture->add(line, format);
  return true;
}

spdlog::sink_ptr LogCapture::sink() const { return std::make_shared<Sink>(state_); }

std::vector<CapturedLine> LogCapture::lines() const {
  const std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const CapturedLine& line : lines()) out.push_back(line.message);
  return out;
}

std::vector<std::string> LogCapture::messages(std::string_view name) const {
  std::vector<std::string> out;
  for (const CapturedLine& line : lines()) {
    if (line.name == name) out.push_back(line.message);
  }
  return out;
}

std::string LogCapture::text() const {
  std::string out;
  for (const CapturedLine& line : lines()) out += line.text;
  return out;
}

bool LogCapture::contains(std::string_view message) const {
  const auto all = lines();
  return std::any_of(all.begin(), all.end(), [&](const CapturedLine& line) { return line.message == message; });
}

bool LogCapture::containsLine(std::string_view line) const {
  const auto all = lines();
  return std::any_of(all.begin(), all.end(), [&](const CapturedLine& captured) {
    // For "up" only "up\n" passes; the size test comes first, so back() is not reached on an empty
    // text.
    return captured.text.size() == line.size() + 1 && captured.text.starts_with(line) && captured.text.back() == '\n';
  });
}

bool LogCapture::containsText(std::string_view fragment) const {
  return waitForText(fragment, std::chrono::milliseconds(0));
}

bool LogCapture::waitForText(std::string_view fragment, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The search runs before the first wait, so earlier lines count, and again after each wakeup,
  // under the lock.
  return state_->added.wait_for(lock, timeout, [&] {
    return std::any_of(state_->lines.begin(), state_->lines.end(),
                       [&](const CapturedLine& line) { return line.text.find(fragment) != std::string::npos; });
  });
}

}  // namespace platform::logging
