// Writes one host line through the process's host channel, as a fresh process that reads
// NORVO_LOG_FILE at first use. Exits 0 when the log file's descriptor is closed on exec, 3 when
// no descriptor names the file, 4 when one would be inherited.

#include <fcntl.h>

#include <filesystem>
#include <string>

#include "platform/logging/Channels.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::logging::hostChannel().write("com.norvo.vesk:NorvoVM", spdlog::level::info, argv[1]);
  const char* path = std::getenv("NORVO_LOG_FILE");
  int status = 3;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (path && std::filesystem::read_symlink(entry.path(), error) == path) {
      const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
      status = flags >= 0 && (flags & FD_CLOEXEC) ? 0 : 4;
    }
  }
  return status;
}
