#pragma once
// One line format's way out of the process: each line is rendered in the channel's format and
// written whole to the channel's output, or, while a LogCapture lives, handed to the innermost
// one instead.
//
// Thread safety: safe for concurrent use; lines are written whole, one at a time per output.

#include <memory>
#include <mutex>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/formatter.h>

namespace platform::logging {

class Channel {
 public:
  // `output` receives the lines, rendered by a copy of `format` set on it.
  Channel(spdlog::sink_ptr output, std::unique_ptr<spdlog::formatter> format);

  // Writes `message` as one line under `name` at `level`.
  void write(std::string_view name, spdlog::level::level_enum level, std::string_view message);

 private:
  const spdlog::sink_ptr output_;
  std::mutex captureFormatMutex_;
  std::unique_ptr<spdlog::formatter> captureFormat_;  // Protected by captureFormatMutex_
};

}  // namespace platform::logging
