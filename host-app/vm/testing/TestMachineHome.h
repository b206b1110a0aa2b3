#pragma once
// A home for one test's virtual machine, in a temporary folder: a copy of the test bundle
// ("Norvo Vesk.app", whose files a test may replace), the user's Caches and Application Support
// folders (XDG_CACHE_HOME and XDG_DATA_HOME point there while it lives), and one bridgeable
// interface "en0", so no test ever sees or records the host's real interfaces.
//
// Not thread-safe: make it in a test's set-up and let it go in its tear-down, one at a time.

#include <filesystem>

namespace norvo::vm::testing {

class TestMachineHome {
 public:
  // Copies the bundle at `testBundle` into a new folder named after `prefix` under /tmp.
  // Throws std::filesystem::filesystem_error when the folder or the copy cannot be made.
  TestMachineHome(const std::filesystem::path& testBundle, const char* prefix);
  // Removes the folder and gives the real interface list back.
  ~TestMachineHome();
  TestMachineHome(const TestMachineHome&) = delete;
  TestMachineHome& operator=(const TestMachineHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& bundleDir() const { return bundleDir_; }
  std::filesystem::path resources() const { return bundleDir_ / "Resources"; }
  std::filesystem::path dataDisk() const { return root_ / "cache" / "Norvo Vesk" / "data.asif"; }
  std::filesystem::path sharedFolder() const { return root_ / "data" / "Norvo Vesk" / "Data"; }

  // Puts a fresh copy of the test bundle in place of the current one.
  void restoreBundle();

 private:
  std::filesystem::path testBundle_;
  std::filesystem::path root_;
  std::filesystem::path bundleDir_;
};

}  // namespace norvo::vm::testing
