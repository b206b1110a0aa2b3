#include "host-app/vm/VMStorage.h"

#include "host-app/vm/NorvoVMError.h"

namespace norvo::vm {

using platform::macos::SearchPathDirectory;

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
  files.copyItem(*source, target);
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
