#include "platform/matter/credentials/DerTrustStoreLoader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/matter/credentials/PaaCertificateFormat.h"

namespace matter::credentials {
namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryPtr = std::unique_ptr<DIR, DirectoryCloser>;

// "paa.der" and ".der" match, while "der", which has no dot, and "paa.der.bak" do not.
bool hasDerExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == "der";
}

// The whole file `name` of the directory, when it is (or links to) a regular file of 1 to
// kMaxDerCertificateSize bytes.
std::optional<std::vector<uint8_t>> readCertificateFile(int directoryFd, const char* name) {
  // Certificate folders often link to shared files, so links are followed; anything that is not
  // a regular file (a FIFO, a device, a folder) is passed over before it is opened. The open is
  // non-blocking and the type checked again, so an entry swapped for a FIFO meanwhile cannot
  // stall the loader either.
  struct stat linked {};
  if (fstatat(directoryFd, name, &linked, 0) != 0 || !S_ISREG(linked.st_mode)) return std::nullopt;
  const int fd = openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes(kMaxDerCertificateSize + 1);
  size_t held = 0;
  struct stat status {};
  bool readable = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  while (readable && held < bytes.size()) {
    const ssize_t count = read(fd, bytes.data() + held, bytes.size() - held);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      readable = count == 0;
      break;
    }
    held += static_cast<size_t>(count);
  }
  close(fd);
  if (!readable || held == 0 || held > kMaxDerCertificateSize) return std::nullopt;
  bytes.resize(held);
  return bytes;
}

}  // namespace

Error loadPaaCertificates(const std::string& directory, std::vector<std::vector<uint8_t>>& certificates) {
  DirectoryPtr opened(opendir(directory.c_str()));
  if (!opened) return Error(errors::kOpenFileFailed);
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only an error sets errno, so it must
  // be cleared before the loop.
  errno = 0;
  while (const dirent* entry = readdir(opened.get())) {
    if (hasDerExtension(entry->d_name)) names.emplace_back(entry->d_name);
  }
  if (errno != 0) return Error(errors::kOpenFileFailed);
  std::sort(names.begin(), names.end());

  std::vector<std::vector<uint8_t>> loaded;
  for (const std::string& name : names) {
    // Opening relative to the directory's descriptor keeps to the directory that was listed, even
    // if its path is renamed meanwhile.
    std::optional<std::vector<uint8_t>> bytes = readCertificateFile(dirfd(opened.get()), name.c_str());
    if (bytes && verifyPaaCertificateFormat(*bytes).ok()) loaded.push_back(std::move(*bytes));
  }
  certificates = std::move(loaded);
  return Error();
}

}  // namespace matter::credentials
