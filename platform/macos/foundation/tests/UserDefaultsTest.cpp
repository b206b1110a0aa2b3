#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/macos/foundation/FileUserDefaults.h"
#include "platform/macos/foundation/FoundationError.h"
#include "platform/macos/foundation/InMemoryUserDefaults.h"
#include "platform/macos/foundation/testing/TestFiles.h"

namespace platform::macos {
namespace {

using namespace platform::macos::testing;

TEST(UserDefaults, TypedReadersFollowThePlatformRules) {
  struct Case {
    const char* why;
    // nullopt means the key is not stored at all, which is how the absent-key row is made.
    std::optional<PropertyValue> stored;
    std::optional<Data> data;
    std::optional<std::string> string;
    bool flag;
  } cases[] = {
      {"absent key", std::nullopt, std::nullopt, std::nullopt, false},
      {"data", Data{0x02, 0x11}, Data{0x02, 0x11}, std::nullopt, false},
      {"string is not data", std::string("en0"), std::nullopt, "en0", false},
      {"boolean", true, std::nullopt, std::nullopt, true},
      {"non-zero integer reads true", std::int64_t{2}, std::nullopt, std::nullopt, true},
      {"zero real reads false", 0.0, std::nullopt, std::nullopt, false},
      {"\"YES\" reads true", std::string("YES"), std::nullopt, "YES", true},
      {"\"true\" reads true", std::string("true"), std::nullopt, "true", true},
      {"\"7\" reads true", std::string("7"), std::nullopt, "7", true},
      {"\"no\" reads false", std::string("no"), std::nullopt, "no", false},
      {"\"1x\" reads false", std::string("1x"), std::nullopt, "1x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    InMemoryUserDefaults defaults;
    // The store is new for each row, so no value carries over from the row before.
    if (c.stored) defaults.setObject("key", *c.stored);
    EXPECT_EQ(c.data, defaults.dataForKey("key"));
    EXPECT_EQ(c.string, defaults.stringForKey("key"));
    EXPECT_EQ(c.flag, defaults.boolForKey("key"));
  }
}

TEST(FileUserDefaults, EveryTypeRoundTripsThroughTheTaggedFile) {
  TemporaryFolder folder;
  FileUserDefaults writer("com.norvo.test", folder.path());
  writer.setObject("flag", true);
  writer.setObject("count", std::int64_t{-3});
  writer.setObject("ratio", 1.5);
  writer.setObject("name", std::string("en0"));
  writer.setObject("mac", Data{0x02, 0x11, 0x22, 0x33, 0x44, 0x55});

  EXPECT_EQ(folder / "com.norvo.test.json", writer.filePath());
  const auto stored = nlohmann::json::parse(readFileText(writer.filePath()));
  // The type is kept as a one-member object around the value. Data becomes two hex digits per
  // byte, so 0x02, 0x11 starts the text "0211".
  EXPECT_EQ(nlohmann::json({{"data", "021122334455"}}), stored["mac"]);
  EXPECT_EQ(nlohmann::json({{"string", "en0"}}), stored["name"]);

  // A second object on the same domain has to get the values from the file. The integer and the
  // real must come back as different types, because PropertyValue compares the type as well as the
  // value.
  const FileUserDefaults reader("com.norvo.test", folder.path());
  const std::map<std::string, PropertyValue> expected{{"flag", true},
                                                      {"count", std::int64_t{-3}},
                                                      {"ratio", 1.5},
                                                      {"name", std::string("en0")},
                                                      {"mac", Data{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}}};
  EXPECT_EQ(expected, reader.dictionaryRepresentation());
}

// Untagged JSON values are accepted where their type is clear. The rest read as absent: a list is
// no property type, "0g" is not hex, and an object with two tags does not say which one counts.
TEST(FileUserDefaults, ReadsPlainValuesWrittenByHandAndSkipsUnusableOnes) {
  TemporaryFolder folder;
  writeFileText(folder / "d.json",
            R"({"debugWindowEnabled": true, "n": 4, "s": "x", "list": [1], "badData": {"data": "0g"},)"
            R"( "twoTags": {"bool": true, "string": "x"}})");
  const FileUserDefaults defaults("d", folder.path());
  EXPECT_TRUE(defaults.boolForKey("debugWindowEnabled"));
  EXPECT_EQ(PropertyValue(std::int64_t{4}), defaults.objectForKey("n"));
  EXPECT_EQ("x", defaults.stringForKey("s"));
  EXPECT_EQ(std::nullopt, defaults.objectForKey("list"));
  EXPECT_EQ(std::nullopt, defaults.objectForKey("badData"));
  EXPECT_EQ(std::nullopt, defaults.objectForKey("twoTags"));
}

TEST(FileUserDefaults, ChangesKeepEntriesItCannotRead) {
  TemporaryFolder folder;
  writeFileText(folder / "d.json", R"({"list": [1, 2]})");
  FileUserDefaults defaults("d", folder.path());
  defaults.setBool("flag", true);
  const auto stored = nlohmann::json::parse(readFileText(defaults.filePath()));
  // A change rewrites the file, so an entry that reads as absent still has to be carried over, or
  // setting one key would destroy another.
  EXPECT_EQ(nlohmann::json::array({1, 2}), stored["list"]);
}

TEST(FileUserDefaults, RemovingDeletesTheKeyAndAnAbsentKeyWritesNothing) {
  TemporaryFolder folder;
  FileUserDefaults defaults("d", folder.path());
  defaults.removeObject("missing");
  // The file does not exist before the first real change, so its absence shows that removing a
  // missing key wrote nothing.
  EXPECT_FALSE(std::filesystem::exists(defaults.filePath()));

  defaults.setObject("selectedNetworkInterface", std::string("en0"));
  defaults.removeObject("selectedNetworkInterface");
  EXPECT_EQ(std::nullopt, defaults.objectForKey("selectedNetworkInterface"));
  // Removing the last key leaves a file holding an empty object; the file itself is not deleted.
  EXPECT_EQ(nlohmann::json::object(), nlohmann::json::parse(readFileText(defaults.filePath())));
}

TEST(FileUserDefaults, AnUnreadableFileReadsEmptyAndIsMovedAsideByTheNextChange) {
  TemporaryFolder folder;
  writeFileText(folder / "d.json", "{ not json");
  FileUserDefaults defaults("d", folder.path());
  // Reading alone leaves the broken file where it is; the move happens with the change below.
  EXPECT_TRUE(defaults.dictionaryRepresentation().empty());

  defaults.setBool("flag", true);
  EXPECT_TRUE(defaults.boolForKey("flag"));
  // The original bytes survive under the .corrupt name, so the user's settings can still be
  // recovered by hand.
  EXPECT_EQ("{ not json", readFileText(folder / "d.json.corrupt"));
}

// Opening a FIFO for reading normally blocks until a writer appears, so a plain open here would
// hang the test, and likewise an application at startup.
TEST(FileUserDefaults, AFifoAtTheFilePathReadsEmptyAtOnceAndIsMovedAside) {
  TemporaryFolder folder;
  ASSERT_EQ(0, ::mkfifo((folder / "d.json").c_str(), 0600));
  FileUserDefaults defaults("d", folder.path());
  EXPECT_TRUE(defaults.dictionaryRepresentation().empty());  // no writer is waited for

  defaults.setBool("flag", true);
  EXPECT_TRUE(defaults.boolForKey("flag"));
  struct stat aside {};
  ASSERT_EQ(0, ::lstat((folder / "d.json.corrupt").c_str(), &aside));
  // lstat looks at the entry itself, and finding a FIFO there shows that it was renamed, not read
  // and copied.
  EXPECT_TRUE(S_ISFIFO(aside.st_mode));
}

TEST(FileUserDefaults, AFailedWriteThrowsAndLeavesTheDomainUnchanged) {
  TemporaryFolder folder;
  writeFileText(folder / "notAFolder", "x");
  // The folder path names a regular file, so nothing can be created beneath it. This fails even
  // for root, which a test based on permissions would not.
  FileUserDefaults defaults("d", folder / "notAFolder");
  EXPECT_THROW(defaults.setBool("flag", true), FoundationError);
  EXPECT_FALSE(defaults.boolForKey("flag"));
}

TEST(FileUserDefaults, AChangeRemovesTheTemporariesOfKilledWritersOfItsDomainOnly) {
  TemporaryFolder folder;
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {".d.json.Ab3xZ9", true},    // a write of this domain that was killed
      {".d.json.Ab3xZ", false},    // five characters: not a temporary's name
      {".d.json.Ab3_Z9", false},   // not letters and digits
      {".e.json.Ab3xZ9", false},   // another domain's
      {"d.json.corrupt", false},   // a file moved aside keeps its bytes
  };
  for (const Case& c : cases) writeFileText(folder / c.name, "{}");
  FileUserDefaults defaults("d", folder.path());
  EXPECT_FALSE(defaults.boolForKey("flag"));
  EXPECT_TRUE(std::filesystem::exists(folder / ".d.json.Ab3xZ9")) << "a read changes nothing";
  defaults.setBool("flag", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed);
  }
  struct stat info {};
  ASSERT_EQ(::stat(defaults.filePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileUserDefaults, AChangePastTheReadCapIsRefusedAndWritesNothing) {
  TemporaryFolder folder;
  FileUserDefaults defaults("d", folder.path());
  defaults.setObject("macAddress", std::string("02:11:22:33:44:55"));
  // 600 << 10 is 614,400 bytes. Two such strings make 1,228,800, above the cap of 1,048,576, while
  // one fits with room for the other entries.
  defaults.setObject("first", std::string(600 << 10, 'a'));
  const std::string before = readFileText(defaults.filePath());

  // Each half fits; together they would pass 1 MiB.
  EXPECT_THROW(defaults.setObject("second", std::string(600 << 10, 'b')), FoundationError);
  // 2 << 20 is 2,097,152 bytes, so this value is over the cap by itself.
  EXPECT_THROW(defaults.setObject("huge", std::string(2 << 20, 'c')), FoundationError);
  // Comparing the whole text shows that the refusal came before anything was written, not after a
  // partial change.
  EXPECT_EQ(before, readFileText(defaults.filePath()));
  EXPECT_EQ("02:11:22:33:44:55", defaults.stringForKey("macAddress"));
  EXPECT_EQ(std::nullopt, defaults.objectForKey("second"));
  // A .corrupt file here would mean that the domain had been taken for broken and its settings set
  // aside.
  EXPECT_FALSE(std::filesystem::exists(folder / "d.json.corrupt"));
}

TEST(FileUserDefaults, DeepNestingIsRefusedOnLoadAndKeptEntriesAreWrittenFlat) {
  struct Row {
    const char* what;
    // Counts the outer object as one level: 400 stands for that object plus 399 nested arrays.
    size_t depth;
    bool kept;  // read as a usable domain whose entry survives a change
  } rows[] = {
      {"400 deep is kept", 400, true},
      {"30,000 deep is moved aside", 30000, false},
      {"100,000 deep is moved aside", 100000, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TemporaryFolder folder;
    // A string with brackets must not count as nesting.
    const std::string deep = std::string(row.depth - 1, '[') + std::string(row.depth - 1, ']');
    // The brackets inside the note are text, so a depth check that merely counted bracket
    // characters would misjudge them.
    const std::string original = "{\"deep\":" + deep + ",\"note\":{\"string\":\"[[[[\"}}";
    writeFileText(folder / "d.json", original);
    FileUserDefaults defaults("d", folder.path());
    // Even in the kept row the count is 1: `note` is a usable string, while `deep` is an array and
    // is left out of the dictionary.
    EXPECT_EQ(row.kept ? 1u : 0u, defaults.dictionaryRepresentation().size());

    defaults.setBool("flag", true);
    EXPECT_TRUE(defaults.boolForKey("flag"));
    const std::string written = readFileText(defaults.filePath());
    // The allowance of 64 bytes covers the added flag. Indentation grows with depth on every line,
    // so at 400 levels it would far exceed that.
    EXPECT_LT(written.size(), original.size() + 64) << "the writer must not indent";
    // A kept array must reappear unchanged in the rewritten file; one moved aside must be gone
    // from it.
    EXPECT_EQ(row.kept, written.find(deep) != std::string::npos);
    EXPECT_EQ(!row.kept, std::filesystem::exists(folder / "d.json.corrupt"));
  }
}

// The domain becomes the file's name, so an empty name, a leading dot, a slash or a space is
// refused by the constructor, before any reading or writing. The accepted name shows that inner
// dots, hyphens, digits and underscores remain allowed.
TEST(FileUserDefaults, RefusesDomainNamesThatLeaveTheFolder) {
  for (const char* domain : {"", ".hidden", "../escape", "a/b", "sp ace"}) {
    SCOPED_TRACE(domain);
    EXPECT_THROW(FileUserDefaults(domain, "/tmp"), FoundationError);
  }
  EXPECT_NO_THROW(FileUserDefaults("com.norvo.vesk-2_test", "/tmp"));
}

// Six writers with 40 distinct keys each must leave 240 entries. A change rewrites the whole file,
// so two writers starting from the same old contents would drop a key unless reading and writing
// are serialised across objects.
TEST(FileUserDefaults, ConcurrentWritersLoseNothingAndReadersNeverSeeAHalfFile) {
  TemporaryFolder folder;
  constexpr int kWriters = 6;
  constexpr int kKeysEach = 40;
  std::atomic<bool> done{false};
  std::atomic<int> unreadable{0};
  const auto path = folder / "d.json";
  std::thread reader([&] {
    while (!done) {
      const std::string text = readFileText(path);
      // The text is empty until the first writer has created the file, so that is not counted. Any
      // other text must parse, which holds if a finished file replaces the old one in a single
      // step.
      if (!text.empty() && !nlohmann::json::accept(text)) ++unreadable;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is captured by value because the loop changes it while earlier threads are still
    // running.
    writers.emplace_back([&, w] {
      FileUserDefaults defaults("d", folder.path());  // its own object, as another process would be
      for (int k = 0; k < kKeysEach; ++k) defaults.setObject("w" + std::to_string(w) + "k" + std::to_string(k), std::int64_t{k});
    });
  }
  for (auto& writer : writers) writer.join();
  // Set after the writers are joined, so the reader keeps checking for as long as they write.
  done = true;
  reader.join();

  EXPECT_EQ(0, unreadable.load());
  EXPECT_EQ(static_cast<size_t>(kWriters * kKeysEach), FileUserDefaults("d", folder.path()).dictionaryRepresentation().size());
}

TEST(FileUserDefaults, TheFolderFollowsXdgConfigHomeThenHome) {
  TemporaryFolder home;
  const ScopedEnvironmentVariable homeVariable("HOME", home.path().string());
  {
    const ScopedEnvironmentVariable xdg("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(std::filesystem::path("/srv/config/norvo-defaults"), FileUserDefaults::defaultsFolder());
  }
  {
    // A relative value is ignored, so the result matches the unset case below.
    const ScopedEnvironmentVariable xdg("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(home / ".config/norvo-defaults", FileUserDefaults::defaultsFolder());
  }
  // The blocks above have already restored the variable. This unsets whatever the surrounding
  // environment had, so that the home fallback is really what is tested.
  const ScopedEnvironmentVariable xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(home / ".config/norvo-defaults", FileUserDefaults::defaultsFolder());
}

}  // namespace
}  // namespace platform::macos
