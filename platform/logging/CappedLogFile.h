#pragma once
// A log file that stays within a size, as the system log's own store does: before a line would
// take the file past its cap, the file becomes "<path>.1" (replacing an older one) and a new,
// empty file starts at the path, so the two together never hold more than twice the cap. Each
// line goes out in one write(2) on a descriptor opened for appending, so the lines of another
// process appending to the same file never split ours.
//
// Thread safety: safe for concurrent use (the base sink serialises every call).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace platform::logging {

inline constexpr std::uint64_t kLogFileCapBytes = 16 * 1024 * 1024;

class CappedLogFile final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The sink on `path`, opened for appending and closed on exec, or nullptr when it cannot be
  // opened. Lines already in the file count towards its cap.
  static std::shared_ptr<CappedLogFile> open(std::filesystem::path path, std::uint64_t capBytes = kLogFileCapBytes);

  ~CappedLogFile() override;

 protected:
  // Renders `line`, rotates the file first when the line would not fit under the cap, and
  // writes it. A failed write loses the line; logging itself never fails.
  void sink_it_(const spdlog::details::log_msg& line) override;
  void flush_() override {}

 private:
  CappedLogFile(std::filesystem::path path, std::uint64_t capBytes, int fd);

  // Moves the file to "<path>.1" and starts an empty one. When no new file can be made there,
  // the current one is emptied instead, so the cap holds whatever fails.
  void rotate();

  const std::filesystem::path path_;
  const std::uint64_t capBytes_;
  int fd_;
};

}  // namespace platform::logging
