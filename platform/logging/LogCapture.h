#pragma once
// The test sink: collects the lines logged while it lives, each with its logger name, level,
// message and the exact text the line would have had, instead of writing them out.
//
// Every channel of the process (Channels.h) writes to the innermost living capture; loggers that
// are handed a sink (the guest agent's) write to one through sink(). Captures nest: a capture
// made while another lives takes the lines until it ends, then the outer one takes them again.
//
// Thread safety: safe for concurrent logging and reading. Captures must end in the reverse order
// of their making.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

namespace platform::logging {

struct CapturedLine {
  std::string name;  // The logger name: label, "subsystem:category", module or tag.
  spdlog::level::level_enum level;
  std::string message;  // As logged, before any formatting.
  std::string text;     // The whole line as it would have been written, line end included.
  std::size_t thread;   // The kernel's id of the thread that logged it (gettid).
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A sink that adds to this capture, for loggers made by the caller. It may outlive the capture.
  spdlog::sink_ptr sink() const;

  // A copy of the lines so far, in logging order.
  std::vector<CapturedLine> lines() const;
  // The messages of every line, or of the lines under `name`, in logging order.
  std::vector<std::string> messages() const;
  std::vector<std::string> messages(std::string_view name) const;
  // The texts of every line, joined.
  std::string text() const;

  // True when some line's message equals `message`.
  bool contains(std::string_view message) const;
  // True when some line's text is `line` and a line end.
  bool containsLine(std::string_view line) const;
  // True when some line's text contains `fragment`.
  bool containsText(std::string_view fragment) const;
  // Waits up to `timeout` for a line whose text contains `fragment`; false when none came.
  bool waitForText(std::string_view fragment, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // For channels: hands `line`, rendered by `format`, to the innermost living capture and
  // returns true; returns false, rendering nothing, when no capture lives.
  static bool offer(const spdlog::details::log_msg& line, spdlog::formatter& format);

 private:
  struct State;
  class Sink;
  // The innermost living capture. Protected by innermostMutex().
  static std::shared_ptr<State>& innermost();
  static std::mutex& innermostMutex();

  std::shared_ptr<State> state_;
  std::shared_ptr<State> outer_;  // The capture that was innermost before this one.
};

}  // namespace platform::logging
