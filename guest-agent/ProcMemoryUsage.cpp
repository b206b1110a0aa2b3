#include "guest-agent/ProcMemoryUsage.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "guest-agent/UniqueFd.h"
#include "guest-agent/Utf8Text.h"

namespace guest_agent::ProcMemoryUsage {
namespace {

constexpr std::size_t kReservedProcesses = 128;

// The whole file, read until end of file whatever size the file system reports; nothing when it
// cannot be opened or read.
std::optional<std::string> readFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return bytes;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

// The file as UTF-8 text; nothing when unreadable or not UTF-8.
std::optional<std::string> readText(const std::string& path) {
  std::optional<std::string> text = readFile(path);
  if (text && !isValidUtf8(*text)) return std::nullopt;
  return text;
}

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

// The fields of `line` separated by runs of the `separators`.
std::vector<std::string_view> fieldsOf(std::string_view line, std::string_view separators = " \t") {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t begin = line.find_first_not_of(separators, start);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(separators, begin), line.size());
    fields.push_back(line.substr(begin, end - begin));
    start = end;
  }
  return fields;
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

}  // namespace

SystemMemoryUsage readSystemMemory(const std::string& procRoot) {
  const std::string path = procRoot + "/meminfo";
  const std::optional<std::string> bytes = readFile(path);
  if (!bytes) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
  if (!isValidUtf8(*bytes)) throw std::runtime_error(path + " is not UTF-8 text");

  std::map<std::string, std::uint64_t, std::less<>> valuesKB;
  std::string_view text = *bytes;
  while (!text.empty()) {
    const std::size_t lineEnd = std::min(text.find('\n'), text.size());
    const std::vector<std::string_view> fields = fieldsOf(text.substr(0, lineEnd));
    text.remove_prefix(std::min(lineEnd + 1, text.size()));
    if (fields.size() < 2) continue;
    if (const auto value = parseUnsigned<std::uint64_t>(fields[1])) {
      valuesKB.insert_or_assign(std::string(withoutColons(fields[0])), *value);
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

  std::vector<ProcessMemoryUsage> processes;
  processes.reserve(kReservedProcesses);
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    const std::optional<std::uint32_t> pid = parseUnsigned<std::uint32_t>(name);
    if (!pid) continue;
    const std::string base = procRoot + "/" + std::string(name);
    const std::optional<std::string> statm = readText(base + "/statm");
    if (!statm) continue;
    const std::vector<std::string_view> fields = fieldsOf(*statm, " \t\n");
    if (fields.size() < 2) continue;
    const std::optional<std::uint64_t> residentPages = parseUnsigned<std::uint64_t>(fields[1]);
    if (!residentPages) continue;
    const std::optional<std::string> comm = readText(base + "/comm");

    ProcessMemoryUsage& process = processes.emplace_back();
    process.set_pid(*pid);
    process.set_name(comm ? trimWhitespaceAndNewlines(*comm) : std::string());
    process.set_rss_bytes(pagesToBytes(*residentPages));
  }
  return processes;
}

}  // namespace guest_agent::ProcMemoryUsage
