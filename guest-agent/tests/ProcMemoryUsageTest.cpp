/*
 * Tests the memory readers on fixture folders laid out like /proc, then on the real /proc. The
 * helpers figures() and listing() flatten results into strings, so that one comparison covers all
 * fields and a failure prints them together. Expected values are in bytes: summary figures are kB
 * times 1024, and process sizes are the second statm field times 4096.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "guest-agent/tests/TempTree.h"
#include "guest-agent/ProcMemoryUsage.h"

namespace {

namespace memory = guest_agent::ProcMemoryUsage;
using guest_agent::testing::TempTree;

// The order of the fields here is the order in which the expected strings of the summary tests are
// written.
std::string figures(const SystemMemoryUsage& usage) {
  std::ostringstream out;
  out << usage.total_bytes() << ' ' << usage.available_bytes() << ' ' << usage.free_bytes() << ' '
      << usage.buffers_bytes() << ' ' << usage.cached_bytes() << ' ' << usage.swap_total_bytes()
      << ' ' << usage.swap_free_bytes();
  return out.str();
}

// Gives "pid name rss" for each process, joined by " | ". An unnamed process shows as two spaces
// in a row, as in "3  24576".
std::string listing(const std::vector<ProcessMemoryUsage>& processes) {
  std::string out;
  for (const auto& process : processes) {
    if (!out.empty()) out += " | ";
    out += std::to_string(process.pid()) + " " + process.name() + " " +
           std::to_string(process.rss_bytes());
  }
  return out;
}

TEST(ReadSystemMemoryTest, SummaryFiles) {
  struct Row {
    const char* what;
    std::string meminfo;
    std::string figures;  // total available free buffers cached swapTotal swapFree
  } rows[] = {
      {"one line", "MemTotal:        2048000 kB\n", "2097152000 0 0 0 0 0 0"},
      {"empty file", "", "0 0 0 0 0 0 0"},
      {"all seven keys, others ignored",
       "MemTotal: 8 kB\nMemFree: 4 kB\nMemAvailable: 6 kB\nBuffers: 1 kB\nCached: 2 kB\n"
       "SwapCached: 99 kB\nSwapTotal: 3 kB\nSwapFree: 5 kB\nHugePages_Total: 0\n",
       "8192 6144 4096 1024 2048 3072 5120"},
      {"tab separator; a line without number is ignored", "MemFree:\t7 kB\nMemTotal:\n",
       "0 0 7168 0 0 0 0"},
      {"unit word plays no part, plus sign allowed", "MemTotal: +3 MB\n", "3072 0 0 0 0 0 0"},
      {"a key that comes again replaces the first", "Cached: 1 kB\nCached: 2 kB\n",
       "0 0 0 0 2048 0 0"},
      {"not a number, negative, overflowing", "MemTotal: x\nMemFree: -1\nBuffers: 99999999999999999999\n",
       "0 0 0 0 0 0 0"},
      {"no trailing newline, blank lines", "\n\nSwapFree: 1", "0 0 0 0 0 0 1024"},
      {"huge value saturates", "MemTotal: 18446744073709551615 kB\n",
       "18446744073709551615 0 0 0 0 0 0"},
  };
  // Two rows look alike but differ: 99999999999999999999 does not fit in 64 bits and counts as no
  // number, giving 0, while 18446744073709551615 fits and only its product with 1024 overflows,
  // giving the 64-bit maximum.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempTree tree;
    tree.write("meminfo", row.meminfo);
    EXPECT_EQ(row.figures, figures(memory::readSystemMemory(tree.root().string())));
  }
}

TEST(ReadSystemMemoryTest, UnreadableOrNonUtf8SummaryFails) {
  TempTree tree;
  // The folder has no meminfo yet, so this covers the missing file; the write below then adds one
  // with a byte that is never valid in UTF-8.
  EXPECT_THROW(memory::readSystemMemory(tree.root().string()), std::system_error);
  tree.write("meminfo", "MemTotal: 1 kB\n\xFF\n");
  EXPECT_THROW(memory::readSystemMemory(tree.root().string()), std::runtime_error);
}

// Each folder is one case: those with a bad pid or an unusable statm must vanish, while a missing
// or non-UTF-8 comm costs only the name. For pid 1, 1234 pages times 4096 is 5054464 bytes.
TEST(ReadProcessesTest, FixtureTree) {
  TempTree tree;
  tree.write("1/statm", "100 1234 50 1 0 10 0\n");
  tree.write("1/comm", "init\n");
  tree.write("2/statm", "0 0 0 0 0 0 0\n");  // a kernel thread
  tree.write("2/comm", "kthreadd\n");
  tree.write("3/statm", "5 6 0 0 0 0 0\n");  // comm missing: the process is listed unnamed
  tree.write("4/statm", "5\n");              // too few fields
  tree.write("5/statm", "5 x 0\n");          // no number
  tree.write("6/comm", "nostatm\n");         // statm missing
  tree.write("+7/statm", "1 1\n");
  tree.write("+7/comm", "  spaced name \t\n");
  tree.write("4294967296/statm", "1 1\n");  // does not fit in 32 bits
  tree.write("8/statm", "1 1\n");
  tree.write("8/comm", "bad\xFF");
  tree.write("self/statm", "1 1\n");
  tree.write("meminfo", "MemTotal: 1 kB\n");
  tree.write("sys/x", "");

  const auto processes = memory::readProcesses(tree.root().string());
  // Keyed by pid because the order in which the folders are listed is not fixed; the last check
  // compares only the order of two calls.
  std::map<unsigned, std::string> byPid;
  for (const auto& process : processes) byPid[process.pid()] = listing({process});
  const std::map<unsigned, std::string> expected{
      {1, "1 init 5054464"}, {2, "2 kthreadd 0"}, {3, "3  24576"}, {7, "7 spaced name 4096"},
      {8, "8  4096"}};
  EXPECT_EQ(expected, byPid);
  EXPECT_EQ(listing(processes), listing(memory::readProcesses(tree.root().string())))
      << "two calls on an unchanged folder give the same order";
}

// Files of any size are read to their end: around one page (what one read may take in) and well
// beyond it, for the summary and for the process files.
TEST(ProcMemoryUsageTest, FilesAreReadToTheirEnd) {
  for (const std::size_t size : {4095u, 4096u, 4097u, 8192u, 20000u}) {
    SCOPED_TRACE(size);
    TempTree tree;
    const std::string last = "MemTotal: 3 kB\n";
    // The filler, its newline and the 15-byte last line add up to exactly size, e.g. 4079 + 1 + 15
    // = 4095. The one key that counts is at the very end, so a read that stops early gives 0.
    tree.write("meminfo", std::string(size - last.size() - 1, 'x') + "\n" + last);
    EXPECT_EQ("3072 0 0 0 0 0 0", figures(memory::readSystemMemory(tree.root().string())));

    const std::string statm = "1 2 3\n";
    // Leading spaces push the numbers to the end of the file in the same way; 2 pages give the
    // 8192 expected below.
    tree.write("9/statm", std::string(size - statm.size(), ' ') + statm);
    const std::string name(size - 1, 'n');
    tree.write("9/comm", name + "\n");
    EXPECT_EQ("9 " + name + " 8192", listing(memory::readProcesses(tree.root().string())));
  }
}

// A numeric folder name may be long (leading zeros) and still name a 32-bit pid.
TEST(ReadProcessesTest, LongNumericFolderName) {
  TempTree tree;
  // The name has 251 characters, still within Linux's limit of 255 for a file name.
  tree.write(std::string(250, '0') + "5/statm", "1 3\n");
  tree.write(std::string(250, '0') + "5/comm", "zeros\n");
  EXPECT_EQ("5 zeros 12288", listing(memory::readProcesses(tree.root().string())));
}

TEST(ReadProcessesTest, MissingRootFails) {
  TempTree tree;
  EXPECT_THROW(memory::readProcesses(tree.path("absent").string()), std::system_error);
}

TEST(ProcMemoryUsageOnRealProcTest, SummaryAndThisProcess) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long totalKB = 0;
  meminfo >> key >> totalKB;
  ASSERT_EQ("MemTotal:", key);
  // Only the total is compared, since figures such as free memory can change between the two
  // reads.
  EXPECT_EQ(totalKB * 1024, memory::readSystemMemory("/proc").total_bytes());

  const auto processes = memory::readProcesses("/proc");
  const auto self = std::find_if(processes.begin(), processes.end(), [](const auto& process) {
    return process.pid() == static_cast<unsigned>(::getpid());
  });
  // Must be an ASSERT: self is dereferenced below, which the end iterator does not allow.
  ASSERT_NE(processes.end(), self);
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, self->name());
  EXPECT_GT(self->rss_bytes(), 0u);
  EXPECT_EQ(0u, self->rss_bytes() % memory::kPageSize);
}

}  // namespace
