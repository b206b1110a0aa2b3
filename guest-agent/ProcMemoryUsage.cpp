#include "guest-agent/ProcMemoryUsage.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "guest-agent/UniqueFd.h"
#include "common/text/Utf8.h"
#include "guest-agent/Utf8Text.h"

namespace guest_agent::ProcMemoryUsage {
namespace {

constexpr std::size_t kReservedProcesses = 128;

// Reads whole files below one open folder, reusing its buffers from file to file, so that a
// process costs an open, one read and a close per file.
// Thread safety: one thread at a time (it owns the buffers it returns views of).
class FileReader {
 public:
  // `folder`: a descriptor of the folder (or AT_FDCWD), kept open by the caller.
  explicit FileReader(int folder) : folder_(folder) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The whole content of `path` (relative to the folder) up to end of file, whatever size the
  // file system reports; valid until the next read. Nothing when it cannot be opened or read.
  std::optional<std::string_view> read(const char* path) {
    UniqueFd fd(::openat(folder_, path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    const std::optional<std::size_t> first = readSome(fd.get(), buffer_, sizeof buffer_);
    if (!first) return std::nullopt;
    // A read that leaves room in the buffer has met the end: regular and proc files give all
    // they have up to the size asked for. Only a full buffer needs reads until end of file.
    if (*first < sizeof buffer_) return std::string_view(buffer_, *first);
    longText_.assign(buffer_, *first);
    for (;;) {
      const std::optional<std::size_t> count = readSome(fd.get(), buffer_, sizeof buffer_);
      if (!count) return std::nullopt;
      if (*count == 0) return std::string_view(longText_);
      longText_.append(buffer_, *count);
    }
  }

  // As read(), and nothing either when the content is not UTF-8 text.
  std::optional<std::string_view> readText(const char* path) {
    std::optional<std::string_view> text = read(path);
    if (text && !norvo::text::isValidUtf8(*text)) return std::nullopt;
    return text;
  }

 private:
  // One read, repeated when a signal interrupts it; nothing on failure (errno tells why).
  static std::optional<std::size_t> readSome(int fd, char* into, std::size_t size) {
    for (;;) {
      const ssize_t count = ::read(fd, into, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) return std::nullopt;
    }
  }

  int folder_;
  char buffer_[4096];     // holds every proc file of a process, and the summary, in one read
  std::string longText_;  // a file that fills the buffer, read on to its end
};

// Decimal digits with an optional leading "+", fitting in Number; nothing otherwise.
template <class Number>
std::optional<Number> parseUnsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct TwoFields {
  std::string_view first;
  std::string_view second;
};

// The first two fields of `line`, separated by runs of the `separators`; nothing when it has
// fewer than two. Later fields play no part in any file read here.
std::optional<TwoFields> firstTwoFields(std::string_view line, std::string_view separators) {
  const auto fieldAt = [&](std::size_t from) -> std::optional<std::string_view> {
    const std::size_t begin = line.find_first_not_of(separators, from);
    if (begin == std::string_view::npos) return std::nullopt;
    const std::size_t end = std::min(line.find_first_of(separators, begin), line.size());
    return line.substr(begin, end - begin);
  };
  const std::optional<std::string_view> first = fieldAt(0);
  if (!first) return std::nullopt;
  const std::optional<std::string_view> second =
      fieldAt(static_cast<std::size_t>(first->data() - line.data()) + first->size());
  if (!second) return std::nullopt;
  return TwoFields{*first, *second};
}

std::uint64_t kilobytesToBytes(std::uint64_t kilobytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return kilobytes > kMax / 1024 ? kMax : kilobytes * 1024;
}

std::uint64_t pagesToBytes(std::uint64_t pages) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return pages > kMax / kPageSize ? kMax : pages * kPageSize;
}

std::string_view withoutColons(std::string_view field) {
  while (!field.empty() && field.front() == ':') field.remove_prefix(1);
  while (!field.empty() && field.back() == ':') field.remove_suffix(1);
  return field;
}

// "<name>/<file>" as a NUL-terminated path relative to the root folder; `name` is a folder entry's
// name and `file` at most as long as "statm".
class ProcessFilePath {
 public:
  ProcessFilePath(std::string_view name, std::string_view file) {
    std::memcpy(path_, name.data(), name.size());
    path_[name.size()] = '/';
    std::memcpy(path_ + name.size() + 1, file.data(), file.size());
    path_[name.size() + 1 + file.size()] = '\0';
  }
  const char* get() const { return path_; }

 private:
  char path_[NAME_MAX + sizeof "/statm"];  // a folder name has at most NAME_MAX bytes
};

}  // namespace

SystemMemoryUsage readSystemMemory(const std::string& procRoot) {
  const std::string path = procRoot + "/meminfo";
  FileReader reader(AT_FDCWD);
  const std::optional<std::string_view> bytes = reader.read(path.c_str());
  if (!bytes) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
  if (!norvo::text::isValidUtf8(*bytes)) throw std::runtime_error(path + " is not UTF-8 text");

  std::map<std::string, std::uint64_t, std::less<>> valuesKB;
  std::string_view text = *bytes;
  while (!text.empty()) {
    const std::size_t lineEnd = std::min(text.find('\n'), text.size());
    const std::optional<TwoFields> fields = firstTwoFields(text.substr(0, lineEnd), " \t");
    text.remove_prefix(std::min(lineEnd + 1, text.size()));
    if (!fields) continue;
    if (const auto value = parseUnsigned<std::uint64_t>(fields->second)) {
      valuesKB.insert_or_assign(std::string(withoutColons(fields->first)), *value);
    }
  }
  const auto bytesOf = [&](std::string_view key) {
    const auto found = valuesKB.find(key);
    return found == valuesKB.end() ? 0 : kilobytesToBytes(found->second);
  };
  SystemMemoryUsage usage;
  usage.set_total_bytes(bytesOf("MemTotal"));
  usage.set_available_bytes(bytesOf("MemAvailable"));
  usage.set_free_bytes(bytesOf("MemFree"));
  usage.set_buffers_bytes(bytesOf("Buffers"));
  usage.set_cached_bytes(bytesOf("Cached"));
  usage.set_swap_total_bytes(bytesOf("SwapTotal"));
  usage.set_swap_free_bytes(bytesOf("SwapFree"));
  return usage;
}

std::vector<ProcessMemoryUsage> readProcesses(const std::string& procRoot) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(procRoot.c_str()), ::closedir);
  if (!folder) throw std::system_error(errno, std::generic_category(), "cannot list " + procRoot);
  // The process files are opened relative to the listed folder, so that no full path is
  // resolved again for every process.
  FileReader reader(::dirfd(folder.get()));

  std::vector<ProcessMemoryUsage> processes;
  processes.reserve(kReservedProcesses);
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    const std::optional<std::uint32_t> pid = parseUnsigned<std::uint32_t>(name);
    if (!pid) continue;
    const std::optional<std::string_view> statm =
        reader.readText(ProcessFilePath(name, "statm").get());
    if (!statm) continue;
    const std::optional<TwoFields> fields = firstTwoFields(*statm, " \t\n");
    if (!fields) continue;
    const std::optional<std::uint64_t> residentPages = parseUnsigned<std::uint64_t>(fields->second);
    if (!residentPages) continue;
    const std::optional<std::string_view> comm =
        reader.readText(ProcessFilePath(name, "comm").get());

    ProcessMemoryUsage& process = processes.emplace_back();
    process.set_pid(*pid);
    process.set_name(comm ? trimWhitespaceAndNewlines(*comm) : std::string());
    process.set_rss_bytes(pagesToBytes(*residentPages));
  }
  return processes;
}

}  // namespace guest_agent::ProcMemoryUsage
