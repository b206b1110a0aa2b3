#include "platform/matter/core/Logging.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace matter::logging {
namespace {

struct Sink {
  std::mutex mutex;
  bool capturing = false;                  // Protected by mutex
  std::vector<ScopedCapture::Line> lines;  // Protected by mutex
};

Sink& sink() {
  static Sink instance;
  return instance;
}

char levelLetter(Level level) {
  switch (level) {
    case Level::kError: return 'E';
    case Level::kProgress: return 'P';
    case Level::kDetail: return 'D';
  }
  return '?';
}

void emit(Level level, const char* module, std::string message) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.capturing) {
    s.lines.push_back({level, module, std::move(message)});
    return;
  }
  std::fprintf(stderr, "%c [%s] %s\n", levelLetter(level), module, message.c_str());
}

}  // namespace

void log(Level level, const char* module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  va_end(args);
  emit(level, module, std::move(message));
}

void logFailure(const char* module, const Error& error) {
  log(Level::kError, module, "%s at %s:%d", error.text().c_str(), error.file(), error.line());
}

ScopedCapture::ScopedCapture() {
  std::lock_guard lock(sink().mutex);
  sink().capturing = true;
  sink().lines.clear();
}

ScopedCapture::~ScopedCapture() {
  std::lock_guard lock(sink().mutex);
  sink().capturing = false;
  sink().lines.clear();
}

std::vector<ScopedCapture::Line> ScopedCapture::lines() const {
  std::lock_guard lock(sink().mutex);
  return sink().lines;
}

std::vector<std::string> ScopedCapture::messages() const {
  std::vector<std::string> result;
  for (auto& line : lines()) result.push_back(line.message);
  return result;
}

bool ScopedCapture::contains(const std::string& message) const {
  auto all = messages();
  return std::find(all.begin(), all.end(), message) != all.end();
}

}  // namespace matter::logging
