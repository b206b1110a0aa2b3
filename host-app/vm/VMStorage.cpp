#include "host-app/vm/VMStorage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "host-app/vm/NorvoVMError.h"
#include "platform/macos/foundation/FoundationError.h"

namespace norvo::vm {

using platform::macos::FoundationError;
using platform::macos::SearchPathDirectory;

namespace {

// A hidden name beside `target` that no other copy uses: ".<name>.<random hex>".
std::filesystem::path temporarySibling(const std::filesystem::path& target) {
  std::random_device random;
  const unsigned long long tag = (static_cast<unsigned long long>(random()) << 32) | random();
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", tag);
  return target.parent_path() / ("." + target.filename().string() + "." + suffix);
}

// Flushes the file at `path` to disk, so that a move that follows never publishes bytes still in
// flight. Throws FoundationError when the file cannot be opened or flushed.
void flushToDisk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FoundationError::fromErrno("Could not open the file", path, errno);
  const int flushed = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (flushed != 0) throw FoundationError::fromErrno("Could not write the file", path, error);
}

// Copies `source` to `target` so that `target` only ever holds a whole copy: the bytes go to a
// hidden temporary file beside it, are flushed to disk, and the file is then moved into place,
// never over something that appeared at `target` meanwhile. After a failure neither `target` nor
// the temporary file exists. Throws FoundationError as the file manager reports the failure.
void copyWhole(const std::filesystem::path& source, const std::filesystem::path& target,
               const platform::macos::FileManager& files) {
  const std::filesystem::path temporary = temporarySibling(target);
  try {
    files.copyItem(source, temporary);
    flushToDisk(temporary);
    files.moveItem(temporary, target);
  } catch (...) {
    if (files.fileExistsAtPath(temporary)) {
      try {
        files.removeItem(temporary);
      } catch (const FoundationError&) {
        // The copy's own failure is the one to report.
      }
    }
    throw;
  }
}

}  // namespace

std::filesystem::path prepareDataDisk(const platform::macos::Bundle& bundle,
                                      const platform::macos::FileManager& files,
                                      const platform::macos::Logger& logger) {
  const std::optional<std::filesystem::path> source = bundle.urlForResource("data", "asif");
  if (!source) throw NorvoVMError(NorvoVMErrorCase::missingDataDisk);
  const auto caches = files.urlsForDirectory(SearchPathDirectory::caches);
  if (caches.empty()) throw NorvoVMError(NorvoVMErrorCase::missingDataDisk);
  const std::filesystem::path target = caches.front() / "Norvo Vesk" / "data.asif";

  if (files.fileExistsAtPath(target)) {
    logger.info("Using existing data disk at %{public}s", target.string());
    return target;
  }
  logger.info("Copying data disk from bundle to caches directory");
  if (!files.fileExistsAtPath(target.parent_path())) files.createDirectory(target.parent_path(), true);
  copyWhole(*source, target, files);
  logger.info("Data disk copied to %{public}s", target.string());
  return target;
}

std::filesystem::path prepareSharedDirectory(const platform::macos::FileManager& files,
                                             const platform::macos::Logger& logger) {
  const auto support = files.urlsForDirectory(SearchPathDirectory::applicationSupport);
  if (support.empty()) throw NorvoVMError(NorvoVMErrorCase::cannotCreateSharedDirectory);
  const std::filesystem::path shared = support.front() / "Norvo Vesk" / "Data";
  if (!files.fileExistsAtPath(shared)) files.createDirectory(shared, true);
  logger.info("Shared directory will be mounted from %{public}s", shared.string());
  return shared;
}

}  // namespace norvo::vm
