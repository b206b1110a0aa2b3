// The daemon's file access over real files in a private folder.

#include "matter-daemon/FileIO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/logging/LogCapture.h"

namespace matterd {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kOwner = 42;

// Each test gets its own folder, `k.bin` and FileIO. TearDown runs before the members are
// destroyed, so files may still be open when the folder is removed, which POSIX allows.
class FileIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/norvo-fileio-XXXXXX";
    folder = mkdtemp(pattern);
    Bytes bytes(1000);
    // Byte i holds i modulo 256, so the first byte of a read tells where it began: offset 900
    // gives 132.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    write("k.bin", bytes);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string path(const std::string& name) const { return folder + "/" + name; }
  void write(const std::string& name, const Bytes& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a test opens it.
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
  }

  std::string folder;
  FileIO files;
  ::platform::logging::LogCapture capture;
};

TEST_F(FileIOTest, ReadsReturnWhatIsLeftUpToTheMaximumAndTellTheEnd) {
  ASSERT_TRUE(files.FileOpen(kOwner, path("k.bin"), false));
  struct Row {
    const char* what;
    std::uint64_t offset;
    std::size_t maxLength;
    std::size_t length;
    bool endOfFile;
  };
  // End of file is told when offset plus length reaches 1000: 900 + 50 stops short, 950 + 50 does
  // not. The 4 GiB offset cut to 32 bits would become 0 and wrongly return the whole file.
  const Row rows[] = {
      {"the rest, shorter than the maximum", 900, 1024, 100, true},
      {"cut to the maximum", 900, 50, 50, false},
      {"exactly to the end", 950, 50, 50, true},
      {"a maximum of 0 reads the rest", 10, 0, 990, true},
      {"at the end: nothing, end of file", 1000, 1024, 0, true},
      {"beyond 4 GiB: nothing, end of file", 0x100000000ull, 1024, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Old content shows up a read that appends or leaves the buffer alone.
    Bytes out{1, 2, 3};
    // Starts as the opposite of the expected value, so a read that never sets it fails.
    bool endOfFile = !row.endOfFile;
    ASSERT_TRUE(files.FileRead(kOwner, path("k.bin"), row.offset, out, row.maxLength, &endOfFile));
    EXPECT_EQ(out.size(), row.length);
    EXPECT_EQ(endOfFile, row.endOfFile);
    if (!out.empty()) {
      EXPECT_EQ(out.front(), static_cast<std::uint8_t>(row.offset));
    }
  }
}

TEST_F(FileIOTest, OneStreamPerPathAndAWarningPastFourOpenFiles) {
  EXPECT_TRUE(files.FileOpen(kOwner, path("k.bin"), false));
  EXPECT_TRUE(files.FileOpen(kOwner, path("k.bin"), true)) << "already open: kept as it is";
  EXPECT_EQ(files.openFiles(), 1u);
  Bytes out;
  ASSERT_TRUE(files.FileRead(kOwner, path("k.bin"), 0, out, 0, nullptr));
  EXPECT_EQ(out.size(), 1000u) << "the second open did not truncate it";
  // With `k.bin` this makes five open files, still without a warning. The sixth open logs 5, the
  // count before it is added.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(files.FileOpen(kOwner, path("w" + std::to_string(i)), true));
  EXPECT_FALSE(capture.containsText("Files open"));
  ASSERT_TRUE(files.FileOpen(kOwner, path("w4"), true));
  EXPECT_TRUE(capture.containsLine("[warn - FileIO] Files open: 5"));
  EXPECT_EQ(files.openFiles(), 6u);

  ASSERT_TRUE(files.FileWrite(kOwner, path("w0"), Bytes{7, 8, 9}));
  // The size is checked only after the close, since a stream may hold written bytes back until
  // then.
  ASSERT_TRUE(files.FileClose(kOwner, path("w0")));
  EXPECT_EQ(std::filesystem::file_size(path("w0")), 3u);
}

TEST_F(FileIOTest, PathsNeverOpenedOrMissingAreRefusedWithTheirLine) {
  const std::string never = path("never");
  Bytes out;
  EXPECT_FALSE(files.FileRead(kOwner, never, 0, out, 10, nullptr));
  EXPECT_FALSE(files.FileWrite(kOwner, never, Bytes{1}));
  EXPECT_FALSE(files.FileClose(kOwner, never));
  EXPECT_FALSE(files.FileOpen(kOwner, path("missing/x"), false));
  for (const std::string line : {"FileRead(file: %s): File not open", "FileWrite(file: %s): File not open",
                                 "FileClose(file: %s): File not open"}) {
    char text[512];
    std::snprintf(text, sizeof text, line.c_str(), never.c_str());
    EXPECT_TRUE(capture.containsLine("[error - FileIO] " + std::string(text))) << text;
  }
  EXPECT_TRUE(capture.containsLine("[error - FileIO] FileOpen(file: " + path("missing/x") + "): Failed to open"));
  // Neither the refused calls nor the failed open may leave an entry behind.
  EXPECT_EQ(files.openFiles(), 0u);

  // Nothing was opened in this test, so existence doesn't depend on an earlier FileOpen.
  EXPECT_TRUE(files.FileExists(kOwner, path("k.bin")));
  EXPECT_TRUE(files.FileExists(kOwner, folder)) << "anything at the path";
  EXPECT_FALSE(files.FileExists(kOwner, never));
}

}  // namespace
}  // namespace matterd
