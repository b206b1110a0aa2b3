/*
 * Exercises the process-wide file manager on real files in temporary folders: folder lookup,
 * creation, copying, moving and removal. The recurring rule is that an existing destination is
 * refused and keeps its contents. Because the manager is shared, a test that changes its settings
 * must put them back.
 */
#include <sys/stat.h>


#include <gtest/gtest.h>

#include "platform/macos/foundation/FileManager.h"
#include "platform/macos/foundation/FoundationError.h"
#include "platform/macos/foundation/testing/TestFiles.h"

namespace platform::macos {
namespace {

using namespace platform::macos::testing;

// Counts direct entries, hidden ones included; the braces make the default iterator that marks the
// end.
size_t entryCount(const std::filesystem::path& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(FileManager, UserFoldersFollowXdgThenHome) {
  TemporaryFolder home;
  const ScopedEnvironmentVariable homeVariable("HOME", home.path().string());
  const ScopedEnvironmentVariable cache("XDG_CACHE_HOME", "/srv/cache");
  const ScopedEnvironmentVariable data("XDG_DATA_HOME", "relative/data");  // ignored: not absolute
  FileManager& manager = FileManager::defaultManager();
  EXPECT_EQ(std::vector<std::filesystem::path>{"/srv/cache"}, manager.urlsForDirectory(SearchPathDirectory::caches));
  EXPECT_EQ(std::vector<std::filesystem::path>{home / ".local/share"},
            manager.urlsForDirectory(SearchPathDirectory::applicationSupport));
}

TEST(FileManager, CreatesFoldersAsThePlatformDoes) {
  TemporaryFolder root;
  FileManager& manager = FileManager::defaultManager();
  // The parent `a` does not exist yet, and false forbids creating it on the way.
  EXPECT_THROW(manager.createDirectory(root / "a/b", false), FoundationError);
  manager.createDirectory(root / "a/b", true);
  EXPECT_TRUE(manager.fileExistsAtPath(root / "a/b"));
  // With intermediates allowed an existing folder is accepted; without them, as in the next check,
  // it is an error.
  EXPECT_NO_THROW(manager.createDirectory(root / "a/b", true));
  EXPECT_THROW(manager.createDirectory(root / "a/b", false), FoundationError);
}

TEST(FileManager, CopiesBytesAndModeAndNeverReplacesTheDestination) {
  TemporaryFolder root;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the copy reads it.
  std::ofstream(root / "data.asif") << "disk image";
  ::chmod((root / "data.asif").c_str(), 0640);
  FileManager& manager = FileManager::defaultManager();

  manager.copyItem(root / "data.asif", root / "copy.asif");
  EXPECT_EQ("disk image", readFileText(root / "copy.asif"));
  struct stat info {};
  ::stat((root / "copy.asif").c_str(), &info);
  // The mask drops the file-type bits. Mode 0640 differs from the 0644 a new file gets under the
  // common umask of 022, so a match there means the mode was carried over.
  EXPECT_EQ(0640u, info.st_mode & 07777);

  std::ofstream(root / "data.asif") << "newer";
  // The source now differs from the earlier copy, so the next check would notice if the refused
  // copy had overwritten it.
  EXPECT_THROW(manager.copyItem(root / "data.asif", root / "copy.asif"), FoundationError);
  EXPECT_EQ("disk image", readFileText(root / "copy.asif"));
  EXPECT_THROW(manager.copyItem(root / "missing", root / "other"), FoundationError);
  EXPECT_THROW(manager.copyItem(root.path(), root / "other"), FoundationError);
  // A FIFO in place of the disk image is refused at once, not waited on for a writer.
  ASSERT_EQ(0, ::mkfifo((root / "fifo.asif").c_str(), 0600));
  EXPECT_THROW(manager.copyItem(root / "fifo.asif", root / "other"), FoundationError);
  // The three are data.asif, copy.asif and fifo.asif, so `other` was not created either.
  EXPECT_EQ(3u, entryCount(root.path()));  // no temporary file left by the refused copies
}

TEST(FileManager, AnInjectedFailureStopsTheCopyPartWay) {
  TemporaryFolder root;
  std::ofstream(root / "data.asif") << std::string(100000, 'd');
  FileManager& manager = FileManager::defaultManager();
  manager.setCopyFailsAfterBytes(4096);
  EXPECT_THROW(manager.copyItem(root / "data.asif", root / "copy.asif"), FoundationError);
  // The limit lives in the shared manager; left set, it would break the complete copy below and
  // copies in later tests.
  manager.setCopyFailsAfterBytes(std::nullopt);
  // file_size throws for a missing file, so this also requires that the failed copy left its
  // partial destination in place.
  EXPECT_GT(100000u, std::filesystem::file_size(root / "copy.asif")) << "a part-way copy is only partial";

  // The partial file must go first, since copyItem refuses an existing destination and the retry
  // below reuses the name.
  manager.removeItem(root / "copy.asif");
  EXPECT_FALSE(manager.fileExistsAtPath(root / "copy.asif"));
  EXPECT_THROW(manager.removeItem(root / "copy.asif"), FoundationError);
  manager.copyItem(root / "data.asif", root / "copy.asif");
  EXPECT_EQ(100000u, std::filesystem::file_size(root / "copy.asif"));
}

TEST(FileManager, MovesInOneStepAndNeverOverAnotherFile) {
  TemporaryFolder root;
  std::ofstream(root / "new") << "new";
  std::ofstream(root / "old") << "old";
  FileManager& manager = FileManager::defaultManager();
  // A plain POSIX rename would silently replace `old`, so the refusal has to leave both files as
  // they were.
  EXPECT_THROW(manager.moveItem(root / "new", root / "old"), FoundationError);
  EXPECT_EQ("old", readFileText(root / "old"));
  EXPECT_EQ("new", readFileText(root / "new"));

  manager.moveItem(root / "new", root / "moved");
  EXPECT_EQ("new", readFileText(root / "moved"));
  EXPECT_FALSE(manager.fileExistsAtPath(root / "new"));
  EXPECT_THROW(manager.moveItem(root / "missing", root / "elsewhere"), FoundationError);
}

}  // namespace
}  // namespace platform::macos
