// The daemon's file access over real files in a private folder.

#include "matter-daemon/FileIO.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/logging/LogCapture.h"

namespace matterd {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Passed as the owner in each call here; no test uses a second owner.
constexpr std::uint32_t kOwner = 42;

// Gives each test a new folder holding k.bin, a FileIO with nothing open and a capture of the log
// lines.
class FileIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/norvo-fileio-XXXXXX";
    folder = mkdtemp(pattern);
    Bytes bytes(1000);
    // Byte i holds i modulo 256, so the first byte of a read shows where it began: offset 900 must
    // give 132.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    write("k.bin", bytes);
  }
  // Runs before the members are destroyed, so files may still be open here; POSIX lets an open
  // file be unlinked.
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string path(const std::string& name) const { return folder + "/" + name; }
  void write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
  }

  // The line `format` with the path filled in, as the capture holds it.
  static std::string lineFor(const char* level, const char* format, const std::string& path) {
    // The format must hold exactly one %s, which takes the path.
    char text[512];
    std::snprintf(text, sizeof text, format, path.c_str());
    return "[" + std::string(level) + " - FileIO] " + text;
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
  // With 1000 bytes in the file, offset 900 leaves 100 and offset 950 leaves exactly 50. The last
  // offset would become 0 if it were cut to 32 bits, and the read would then return data instead
  // of nothing.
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
    // Both outputs start out wrong on purpose: the old bytes must be replaced even by an empty
    // read, and the flag starts as the opposite of what is expected, so a read that leaves it
    // alone fails.
    Bytes out{1, 2, 3};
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
  // Asks for writing on a path already open for reading. It succeeds without reopening, so the
  // count stays at 1 and the contents survive.
  EXPECT_TRUE(files.FileOpen(kOwner, path("k.bin"), true)) << "already open: kept as it is";
  EXPECT_EQ(files.openFiles(), 1u);
  Bytes out;
  // A null end-of-file pointer is accepted when the caller does not need the answer.
  ASSERT_TRUE(files.FileRead(kOwner, path("k.bin"), 0, out, 0, nullptr));
  EXPECT_EQ(out.size(), 1000u) << "the second open did not truncate it";
  // These four and k.bin make five open files, still without a warning. The next open finds five
  // already there and logs that number, then brings the count to six.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(files.FileOpen(kOwner, path("w" + std::to_string(i)), true));
  EXPECT_FALSE(capture.containsText("Files open"));
  ASSERT_TRUE(files.FileOpen(kOwner, path("w4"), true));
  EXPECT_TRUE(capture.containsLine("[warn - FileIO] Files open: 5"));
  EXPECT_EQ(files.openFiles(), 6u);

  ASSERT_TRUE(files.FileWrite(kOwner, path("w0"), Bytes{7, 8, 9}));
  ASSERT_TRUE(files.FileClose(kOwner, path("w0")));
  // The size is checked after the close, by when all three bytes must have reached the file.
  EXPECT_EQ(std::filesystem::file_size(path("w0")), 3u);
}

TEST_F(FileIOTest, PathsNeverOpenedOrMissingAreRefusedWithTheirLine) {
  const std::string never = path("never");
  Bytes out;
  EXPECT_FALSE(files.FileRead(kOwner, never, 0, out, 10, nullptr));
  EXPECT_FALSE(files.FileWrite(kOwner, never, Bytes{1}));
  EXPECT_FALSE(files.FileClose(kOwner, never));
  // The parent folder does not exist, so the open itself fails and must leave no entry behind, as
  // the count of 0 below confirms.
  EXPECT_FALSE(files.FileOpen(kOwner, path("missing/x"), false));
  for (const char* line : {"FileRead(file: %s): File not open", "FileWrite(file: %s): File not open",
                           "FileClose(file: %s): File not open"}) {
    EXPECT_TRUE(capture.containsLine(lineFor("error", line, never))) << line;
  }
  EXPECT_TRUE(capture.containsLine("[error - FileIO] FileOpen(file: " + path("missing/x") + "): Failed to open"));
  EXPECT_EQ(files.openFiles(), 0u);

  EXPECT_TRUE(files.FileExists(kOwner, path("k.bin")));
  EXPECT_TRUE(files.FileExists(kOwner, folder)) << "anything at the path";
  EXPECT_FALSE(files.FileExists(kOwner, never));
}

TEST_F(FileIOTest, AnythingButARegularFileIsRefusedAtOnceWithItsPath) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(path("dir")));
  struct Row {
    const char* what;
    std::string path;
    bool forWriting;
    const char* line;
  };
  // The two messages tell where the refusal happens. A directory opens for reading and is then
  // rejected for its kind, giving the longer line; opening it for writing already fails in the
  // system, giving the shorter one.
  const Row rows[] = {
      // Opened without a writer (it would wait for one), then refused for its kind.
      {"a FIFO for reading", path("fifo"), false, "FileOpen(file: %s): Failed to open, not a regular file"},
      // No reader: the system refuses the open itself.
      {"a FIFO for writing", path("fifo"), true, "FileOpen(file: %s): Failed to open"},
      {"a directory for reading", path("dir"), false, "FileOpen(file: %s): Failed to open, not a regular file"},
      {"a directory for writing", path("dir"), true, "FileOpen(file: %s): Failed to open"},
      {"a character device", "/dev/null", false, "FileOpen(file: %s): Failed to open, not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(files.FileOpen(kOwner, row.path, row.forWriting));
    EXPECT_TRUE(capture.containsLine(lineFor("error", row.line, row.path)));
    EXPECT_EQ(files.openFiles(), 0u) << "nothing kept open";
    EXPECT_TRUE(files.FileExists(kOwner, row.path)) << "it exists: only the open refuses it";
  }
}

TEST_F(FileIOTest, FailedReadsAndWritesAreReportedWithTheirLines) {
  ASSERT_TRUE(files.FileOpen(kOwner, path("k.bin"), false));
  ASSERT_TRUE(files.FileOpen(kOwner, path("w.bin"), true));
  // These 100 bytes are the starting size for the limit further down.
  ASSERT_TRUE(files.FileWrite(kOwner, path("w.bin"), Bytes(100, 1)));
  Bytes out;
  // The system refuses the transfer that the open's direction does not allow.
  EXPECT_FALSE(files.FileRead(kOwner, path("w.bin"), 0, out, 10, nullptr)) << "read of a file open for writing";
  EXPECT_TRUE(capture.containsLine(lineFor("error", "FileRead(file: %s): Failed to read", path("w.bin"))));
  EXPECT_FALSE(files.FileWrite(kOwner, path("k.bin"), Bytes{1})) << "write to a file open for reading";
  EXPECT_TRUE(capture.containsLine(lineFor("error", "FileWrite(file: %s): Failed to write", path("k.bin"))));

  // A write the file-size limit cuts short (the system's EFBIG, SIGXFSZ ignored) fails too.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  // Leaves room for 50 more bytes, so the next write of 100 can be done only in part. Only the
  // soft limit is lowered, since an unprivileged process can raise that again.
  limited.rlim_cur = 150;
  // The default action of SIGXFSZ ends the process, so it has to be ignored before the limit takes
  // effect.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The result is kept and checked later because the limit holds for the whole process: both it
  // and the signal handler are put back before any expectation can print.
  const bool written = files.FileWrite(kOwner, path("w.bin"), Bytes(100, 2));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(written) << "a write past the file-size limit";
  EXPECT_TRUE(capture.containsLine(lineFor("error", "FileWrite(file: %s): Failed to write", path("w.bin"))));

  // Both files stay open and usable as far as the system allows.
  EXPECT_EQ(files.openFiles(), 2u);
  // The refused write to k.bin must not spoil its stream for later reads.
  ASSERT_TRUE(files.FileRead(kOwner, path("k.bin"), 0, out, 10, nullptr));
  EXPECT_EQ(out.size(), 10u);
  ASSERT_TRUE(files.FileClose(kOwner, path("w.bin")));
  EXPECT_EQ(std::filesystem::file_size(path("w.bin")), 150u) << "the part within the limit was written";
}

}  // namespace
}  // namespace matterd
