#pragma once
// The daemon's log lines ("[level - tag] message"), captured instead of printed while the object
// lives. Safe for concurrent logging.

#include <mutex>
#include <string>
#include <string_view>

#include "matter-daemon/rpc/Log.h"

namespace matterd::test {

class LogCapture {
 public:
  LogCapture() {
    rpc::setLogSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      text_ += line;
    });
  }
  ~LogCapture() { rpc::setLogSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // True when `line` (without its newline) was logged whole.
  bool contains(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return ("\n" + text_).find("\n" + line + "\n") != std::string::npos;
  }
  // True when some line starts with `prefix`.
  bool containsPrefix(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return ("\n" + text_).find("\n" + prefix) != std::string::npos;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace matterd::test
