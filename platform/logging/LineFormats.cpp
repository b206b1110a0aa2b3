/*
 * Describes each line format as a spdlog pattern, with custom flags for the parts spdlog has no
 * matching flag for: a format's own level names, the UTC offset without a colon, and a filtered
 * message. A factory makes a formatter, registers its flags and then sets the pattern, in that
 * order. Cloning the result clones the flags too, which lets a channel and its sink each have a
 * copy.
 */
#include "platform/logging/LineFormats.h"

#include <array>
#include <ctime>

#include <spdlog/pattern_formatter.h>

namespace platform::logging {
namespace {

using LevelNames = std::array<std::string_view, spdlog::level::n_levels>;

// Indexed by spdlog's levels: trace, debug, info, warn, err, critical, off.
constexpr LevelNames kHostLevels{"debug", "debug", "info", "default", "error", "fault", "fault"};
constexpr LevelNames kMatterLevels{"D", "D", "P", "P", "E", "E", "E"};
constexpr LevelNames kDaemonLevels{"info", "info", "info", "warn", "error", "error", "error"};

void append(spdlog::memory_buf_t& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

// %* : the level under the format's own name.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  explicit LevelNameFlag(const LevelNames& names) : names_(names) {}
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& out) override {
    // warn has the value 3, so it reads "default" for the host, "P" for Matter and "warn" for the
    // daemon. Each table has n_levels entries, so off has one as well.
    append(out, names_[static_cast<std::size_t>(message.level)]);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(names_); }

 private:
  const LevelNames& names_;  // One of the static tables above.
};

// %k : the local offset from UTC as "+hhmm".
class UtcOffsetFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm& local, spdlog::memory_buf_t& out) override {
    char offset[16];
    // strftime returns the length without the terminator, 5 for "+0100", and that bounds the view.
    append(out, std::string_view(offset, std::strftime(offset, sizeof offset, "%z", &local)));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UtcOffsetFlag>(); }
};

// %~ : the message passed through a filter.
class FilteredMessageFlag final : public spdlog::custom_flag_formatter {
 public:
  explicit FilteredMessageFlag(MessageFilter filter) : filter_(filter) {}
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& out) override {
    // The filter's result is a temporary that lasts until append has copied it.
    append(out, filter_(std::string_view(message.payload.data(), message.payload.size())));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<FilteredMessageFlag>(filter_);
  }

 private:
  MessageFilter filter_;
};

// Callers must set a pattern: until then spdlog's default one applies.
std::unique_ptr<spdlog::pattern_formatter> emptyFormatter(const char* lineEnd) {
  return std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, lineEnd);
}

std::unique_ptr<spdlog::formatter> levelNamedFormat(const LevelNames& names, const std::string& pattern) {
  auto formatter = emptyFormatter("\n");
  // set_pattern compiles the pattern at once, so the flag has to be known by then.
  formatter->add_flag<LevelNameFlag>('*', names).set_pattern(pattern);
  return formatter;
}

}  // namespace

std::unique_ptr<spdlog::formatter> agentLineFormat(std::string_view source, MessageFilter filter) {
  auto formatter = emptyFormatter("\n");
  formatter->add_flag<UtcOffsetFlag>('k');
  formatter->add_flag<FilteredMessageFlag>('~', filter);
  // %l is spdlog's own level name, so warn reads "warning" here.
  formatter->set_pattern("%Y-%m-%dT%H:%M:%S%k %l %n: [" + std::string(source) + "] %~");
  return formatter;
}

std::unique_ptr<spdlog::formatter> hostLineFormat() {
  return levelNamedFormat(kHostLevels, "%Y-%m-%d %H:%M:%S.%e %n %*: %v");
}

std::unique_ptr<spdlog::formatter> matterLineFormat() { return levelNamedFormat(kMatterLevels, "%* [%n] %v"); }

std::unique_ptr<spdlog::formatter> daemonLineFormat() { return levelNamedFormat(kDaemonLevels, "[%* - %n] %v"); }

std::unique_ptr<spdlog::formatter> plainTextFormat() {
  // With no line end added, the caller's text must bring its own newline.
  auto formatter = emptyFormatter("");
  formatter->set_pattern("%v");
  return formatter;
}

}  // namespace platform::logging
