/*
 * Exercises a key-value store that keeps its values in one ini file under TMPDIR. The fixture
 * points TMPDIR at a fresh directory for each test, so a test can prepare the file beforehand,
 * inspect its bytes and mode afterwards, and count directory entries to find leftover temporaries.
 * Persistence is shown by opening a second instance on the same path. Failed commits are forced
 * with failNextCommit(), after which both the file and the values read back must be the earlier
 * ones.
 */
#include "platform/matter/storage/ExamplePersistentStorage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/logging/LogCapture.h"

namespace matter {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ExamplePersistentStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array, not
    // a pointer to a literal.
    char pattern[] = "/tmp/norvo-storage-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv runs, because the pointer from getenv may no longer give the old value
    // once the variable changes.
    if (old != nullptr) oldTmpdir = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmpdir.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", oldTmpdir.c_str(), 1);
    fs::remove_all(dir);
  }
  fs::path file() const { return dir / "chip_tool_config.ini"; }

  fs::path dir;
  std::string oldTmpdir;
};

TEST_F(ExamplePersistentStorageTest, KeepsValuesPrivatelyInTmpdirAcrossInstances) {
  // The zero byte in the middle shows that values go by length, not by a terminator. In Base64 the
  // six bytes become 3q2+7wAB.
  const uint8_t secret[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
  {
    ::platform::logging::LogCapture capture;
    ExamplePersistentStorage storage;
    ASSERT_TRUE(storage.init().ok());
    EXPECT_EQ(storage.path(), file().string());
    ASSERT_TRUE(storage.syncSetKeyValue("ExampleOpCredsCAKey0", secret, sizeof secret).ok());
    // The search text is the start of the secret's Base64 form, so a log line with the encoded
    // value would be caught.
    for (auto& line : capture.messages()) EXPECT_EQ(line.find("3q2+7w"), std::string::npos) << line;
  }
  struct stat info {};
  ASSERT_EQ(stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file is left";

  ExamplePersistentStorage reopened;
  ASSERT_TRUE(reopened.init().ok());
  uint8_t buffer[16];
  uint16_t size = sizeof buffer;
  ASSERT_TRUE(reopened.syncGetKeyValue("ExampleOpCredsCAKey0", buffer, size).ok());
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), std::vector<uint8_t>(secret, secret + sizeof secret));
  // size goes in as the buffer's capacity and comes out as the value's length: 16 became 6 above.
  // Too small a buffer is an error, yet size still reports the needed 6, so a caller can allocate
  // and retry.
  size = 2;
  EXPECT_EQ(reopened.syncGetKeyValue("ExampleOpCredsCAKey0", buffer, size).code(), errors::kBufferTooSmall);
  EXPECT_EQ(size, sizeof secret);
  EXPECT_EQ(reopened.syncGetKeyValue("missing", buffer, size).code(), errors::kPersistedStorageValueNotFound);
  EXPECT_TRUE(reopened.syncDeleteKeyValue("ExampleOpCredsCAKey0").ok());
  EXPECT_EQ(reopened.syncDeleteKeyValue("ExampleOpCredsCAKey0").code(), errors::kPersistedStorageValueNotFound);
}

TEST_F(ExamplePersistentStorageTest, DefaultsToTmpWithoutTmpdir) {
  unsetenv("TMPDIR");
  ExamplePersistentStorage storage;
  storage.init(nullptr, nullptr);  // only the path matters here: nothing is written
  EXPECT_EQ(storage.path(), "/tmp/chip_tool_config.ini");
}

TEST_F(ExamplePersistentStorageTest, AFailedWriteKeepsTheEarlierFileAndValue) {
  ExamplePersistentStorage storage;
  ASSERT_TRUE(storage.init().ok());
  const uint8_t first[] = {1};
  const uint8_t second[] = {2};
  ASSERT_TRUE(storage.syncSetKeyValue("k", first, 1).ok());
  const std::string before = readFile(file());
  storage.failNextCommit();
  EXPECT_EQ(storage.syncSetKeyValue("k", second, 1).code(), errors::kPersistedStorageFailed);
  EXPECT_EQ(readFile(file()), before);
  uint8_t value = 0;
  uint16_t size = 1;
  // The value in memory must be the old one too: a set that kept its change after the failed write
  // would return 2 here while the file still held 1.
  ASSERT_TRUE(storage.syncGetKeyValue("k", &value, size).ok());
  EXPECT_EQ(value, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ExamplePersistentStorageTest, ABatchIsOneWriteThatKeepsAllItsChangesOrNone) {
  ExamplePersistentStorage storage;
  ASSERT_TRUE(storage.init().ok());
  const uint8_t one[] = {1};
  ASSERT_TRUE(storage.syncSetKeyValue("a", one, 1).ok());
  ASSERT_TRUE(storage.syncSetKeyValue("b", one, 1).ok());
  const std::string before = readFile(file());
  // Covers an overwrite, a removal, the removal of an absent key and a new key. The absent key
  // must not fail the commit, unlike syncDeleteKeyValue, which reports it as not found.
  auto batch = [](StorageBatch& changes) {
    const uint8_t two[] = {2};
    changes.set("a", two);
    changes.remove("b");
    changes.remove("never-stored");
    changes.set("c/1", two);
  };
  auto stored = [&] {
    std::string all;
    for (const std::string& key : storage.syncKeysWithPrefix("")) {
      uint8_t value = 0;
      uint16_t size = 1;
      EXPECT_TRUE(storage.syncGetKeyValue(key, &value, size).ok());
      all += key + "=" + std::to_string(value) + " ";
    }
    return all;
  };

  storage.failNextCommit();
  StorageBatch failing;
  batch(failing);
  EXPECT_EQ(storage.syncCommit(failing).code(), errors::kPersistedStorageFailed);
  EXPECT_EQ(stored(), "a=1 b=1 ");
  EXPECT_EQ(readFile(file()), before);

  StorageBatch invalid;
  batch(invalid);
  // The changes queued before this key are the same ones that commit fine below, so the unchanged
  // store shows that one invalid key rejects the whole batch.
  invalid.set("bad key", one);
  EXPECT_EQ(storage.syncCommit(invalid).code(), errors::kInvalidArgument);
  EXPECT_EQ(stored(), "a=1 b=1 ");

  StorageBatch applied;
  batch(applied);
  ASSERT_TRUE(storage.syncCommit(applied).ok());
  EXPECT_EQ(stored(), "a=2 c/1=2 ");
  EXPECT_EQ(storage.syncKeysWithPrefix("c/"), std::vector<std::string>{"c/1"});
  ExamplePersistentStorage reopened;
  ASSERT_TRUE(reopened.init().ok());
  EXPECT_EQ(reopened.syncKeysWithPrefix(""), (std::vector<std::string>{"a", "c/1"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file is left";
}

TEST_F(ExamplePersistentStorageTest, OpeningRemovesOnlyItsOwnStaleTemporaries) {
  { std::ofstream(file()) << "[Default]\nk=AQ==\n"; }
  struct Case {
    const char* name;
    bool removed;
  };
  // A name counts as a temporary when the storage file's name is followed by a dot and exactly six
  // letters or digits, and even then it stays while its writer holds a lock. The files get
  // identical valid content, so name and lock decide.
  const Case cases[] = {
      {"chip_tool_config.ini.Ab3xZ9", true},     // a write that a crash cut short
      {"chip_tool_config.ini.qqqqqq", true},     // another one
      {"chip_tool_config.ini.held01", false},    // still locked by its writer
      {"chip_tool_config.ini.Ab3xZ", false},     // five characters: not a temporary's name
      {"chip_tool_config.ini.Ab3xZ9x", false},   // seven
      {"chip_tool_config.ini.Ab3-Z9", false},    // not letters and digits
      {"other.ini.Ab3xZ9", false},               // another storage's
      {"chip_tool_config.ini.corrupt", false},   // not ours to remove
  };
  for (const Case& c : cases) std::ofstream(dir / c.name) << "[Default]\nk=AQ==\n";
  // A flock belongs to the open file description, so this lock conflicts with one requested
  // through a separate open, even in the same process. It must be held before init() runs, since
  // that is when stale files are removed.
  const int held = ::open((dir / "chip_tool_config.ini.held01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ::platform::logging::LogCapture capture;
  ExamplePersistentStorage storage;
  ASSERT_TRUE(storage.init().ok());
  ::close(held);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
    EXPECT_EQ(capture.contains(std::string("Removed the stale temporary file ") + (dir / c.name).string()),
              c.removed);
  }
  uint8_t value = 0;
  uint16_t size = 1;
  EXPECT_TRUE(storage.syncGetKeyValue("k", &value, size).ok()) << "the storage file itself stays";
}

TEST_F(ExamplePersistentStorageTest, ACorruptFileIsReportedAndNeverRewritten) {
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"line outside the section", "k=AQ==\n"},
      {"value that is not Base64", "[Default]\nk=***\n"},
      {"line without a key", "[Default]\nnonsense\n"},
      {"binary garbage", std::string("[Default]\n\x01\x02=\xff", 14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.content; }
    ::platform::logging::LogCapture capture;
    ExamplePersistentStorage storage;
    EXPECT_EQ(storage.init().code(), errors::kPersistedStorageFailed);
    const uint8_t value = 7;
    // A store that failed to open must refuse writes as well, because a commit here would
    // overwrite contents that might still be recovered.
    EXPECT_EQ(storage.syncSetKeyValue("k", &value, 1).code(), errors::kPersistedStorageFailed);
    EXPECT_EQ(readFile(file()), c.content);
    EXPECT_FALSE(capture.lines().empty());
  }
}

TEST_F(ExamplePersistentStorageTest, TightensAFileOthersCouldRead) {
  { std::ofstream(file()) << "[Default]\nk=AQ==\n"; }
  fs::permissions(file(), fs::perms(0644));
  ExamplePersistentStorage storage;
  ASSERT_TRUE(storage.init().ok());
  struct stat info {};
  ASSERT_EQ(stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ExamplePersistentStorageTest, RefusesASymlinkInPlaceOfTheFile) {
  // The link's target is never created. Since init() succeeds on an empty directory in other
  // tests, the refusal is due to the link and not to a missing file.
  fs::create_symlink(dir / "elsewhere", file());
  ExamplePersistentStorage storage;
  EXPECT_EQ(storage.init().code(), errors::kPersistedStorageFailed);
}

}  // namespace
}  // namespace matter
