/*
 * Checks that preparing the data disk is all or nothing: a copy that breaks off partway leaves the
 * cache folder empty, and the next attempt succeeds. The bundle and the cache both live in a
 * temporary folder.
 */
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host-app/vm/VMStorage.h"
#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/foundation/FileManager.h"
#include "platform/macos/foundation/FoundationError.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/macos/logging/Logger.h"

namespace norvo::vm {
namespace {

namespace fs = std::filesystem;
using namespace platform::macos;
using namespace platform::macos::testing;

size_t entryCount(const fs::path& folder) {
  // Throws when the folder does not exist, so a count of 0 also shows that the folder is there.
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(VMStorage, AnInterruptedDataDiskCopyLeavesNothingBehind) {
  TemporaryFolder root;
  writeFileText(root / "bundle/Resources/data.asif", std::string(100000, 'd'));
  const ScopedEnvironmentVariable caches("XDG_CACHE_HOME", (root / "cache").string());
  const Bundle bundle(root / "bundle");
  const Logger logger("com.norvo.vesk.tests", "NorvoVM");
  FileManager& files = FileManager::defaultManager();
  const fs::path target = root / "cache/Norvo Vesk/data.asif";

  // The source has 100000 bytes, so a limit of 4096 breaks the copy off in the middle.
  files.setCopyFailsAfterBytes(4096);
  EXPECT_THROW(prepareDataDisk(bundle, files, logger), FoundationError);
  // The default file manager is shared, so the limit must be lifted before the second attempt and
  // for later users.
  files.setCopyFailsAfterBytes(std::nullopt);
  EXPECT_FALSE(files.fileExistsAtPath(target));
  EXPECT_EQ(0u, entryCount(target.parent_path()));  // no temporary file either

  EXPECT_EQ(target, prepareDataDisk(bundle, files, logger));
  EXPECT_EQ(100000u, fs::file_size(target));
  EXPECT_EQ(1u, entryCount(target.parent_path()));
}

}  // namespace
}  // namespace norvo::vm
