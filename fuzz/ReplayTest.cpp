// Runs one harness over its seed corpus and its kept crash inputs, one test per file, so the
// normal build checks what the fuzzers found once and the seeds from the golden inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"

namespace {

std::vector<std::filesystem::path> keptInputs() {
  std::vector<std::filesystem::path> files;
  for (const char* folder : {NORVO_FUZZ_CORPUS, NORVO_FUZZ_REGRESSIONS}) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

class KeptInput : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(KeptInput, RunsClean) {
  std::ifstream file(GetParam(), std::ios::binary);
  ASSERT_TRUE(file) << GetParam();
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size()),
            0);
}

// "corpus_<file>" or "regressions_<file>", in the characters a test name allows.
std::string testName(const testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name = info.param.parent_path().parent_path().filename().string() + "_" +
                     info.param.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, KeptInput, testing::ValuesIn(keptInputs()), testName);

}  // namespace
