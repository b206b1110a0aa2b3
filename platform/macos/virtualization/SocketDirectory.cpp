/*
 * Makes the folder for a machine's sockets and clears away those whose maker has died. The maker's
 * pid in the folder name links the two tasks: makeSocketDirectory writes it, and the cleanup reads
 * it back to probe for that process. Each new folder is preceded by a cleanup of the same base.
 * Leftover guests are found through /proc by the folder named in their environment.
 */
#include "platform/macos/virtualization/SocketDirectory.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/macos/virtualization/VZError.h"

namespace platform::macos {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "norvo-vm-";
constexpr std::string_view kSocketDirVariable = "NORVO_VM_SOCKET_DIR=";

// The maker's pid of a folder named "norvo-vm-<pid>-XXXXXX", else nothing.
std::optional<pid_t> makerOf(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // "norvo-vm-412-ab12CD" gives 412; "norvo-vm-412" has no dash after the number and gives
  // nothing, as does a pid too large for pid_t.
  if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') return std::nullopt;
  return pid;
}

// Whether the process's environment names `folder` as its machine's socket folder.
bool namesFolder(const fs::path& environFile, const fs::path& folder) {
  // A process that has gone or whose environment cannot be read yields an empty string, hence no
  // match.
  std::ifstream file(environFile, std::ios::binary);
  const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (std::size_t start = 0; start < environment.size();) {
    // Entries end in a NUL; if the last one lacks it, find returns npos and the size caps it.
    const std::size_t end = std::min(environment.find('\0', start), environment.size());
    const std::string_view entry(environment.data() + start, end - start);
    if (entry.starts_with(kSocketDirVariable) &&
        fs::path(entry.substr(kSocketDirVariable.size())).lexically_normal() == folder) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Kills, with SIGKILL, every process that names `folder`, until none is left (bounded).
void killProcessesOf(const fs::path& folder) {
  const fs::path normal = folder.lexically_normal();
  // A process may start another before it dies, so /proc is scanned again until a round finds
  // none. Fifty rounds with 20 ms pauses bound the sleeping to one second.
  for (int round = 0; round < 50; ++round) {
    bool found = false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      pid_t pid = 0;
      const std::string name = entry.path().filename();
      const auto [end, parseError] = std::from_chars(name.data(), name.data() + name.size(), pid);
      // Skips entries that are not pids, such as "self", and this process, which may carry the
      // variable itself.
      if (parseError != std::errc() || end != name.data() + name.size() || pid == ::getpid()) continue;
      if (!namesFolder(entry.path() / "environ", normal)) continue;
      ::kill(pid, SIGKILL);
      found = true;
    }
    if (!found) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

fs::path socketDirectoryBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
}

int removeAbandonedSocketDirectories(const fs::path& base) {
  int removed = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(base, error)) {
    const std::optional<pid_t> maker = makerOf(entry.path().filename().string());
    // is_directory follows links, so symbolic links need their own test.
    if (!maker || !entry.is_directory(error) || entry.is_symlink(error)) continue;
    // Signal 0 only probes. EPERM means the process exists under another user, and a pid since
    // reused also keeps the folder.
    if (::kill(*maker, 0) == 0 || errno != ESRCH) continue;  // still running (or not ours to judge)
    // The guests go first, so that they cannot add files while the folder is being removed.
    killProcessesOf(entry.path());
    std::error_code ignored;
    if (fs::remove_all(entry.path(), ignored) != static_cast<std::uintmax_t>(-1)) ++removed;
  }
  return removed;
}

fs::path makeSocketDirectory() {
  const fs::path base = socketDirectoryBase();
  removeAbandonedSocketDirectories(base);
  std::string pattern = (base / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern then holds the path of the new folder.
  if (!::mkdtemp(pattern.data())) {
    throw VZError(VZError::Code::internal, "The socket directory could not be made in " + base.string() + ": " +
                                               strerror(errno));
  }
  return pattern;
}

}  // namespace platform::macos
