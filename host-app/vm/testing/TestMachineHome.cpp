/*
 * Builds one test's folder tree and points the process at it, then on destruction gives the
 * interface list back and deletes the tree.
 */
#include "host-app/vm/testing/TestMachineHome.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/macos/virtualization/VZBridgedNetworkInterface.h"

namespace norvo::vm::testing {

namespace fs = std::filesystem;
using platform::macos::VZBridgedNetworkInterface;

TestMachineHome::TestMachineHome(const fs::path& testBundle, const char* prefix) : testBundle_(testBundle) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  // mkdtemp writes the chosen name over the XXXXXX in pattern, so the real path is known only
  // after this call.
  if (!::mkdtemp(pattern.data())) {
    throw fs::filesystem_error("cannot make a test folder", pattern, std::error_code(errno, std::generic_category()));
  }
  root_ = pattern;
  bundleDir_ = root_ / "Norvo Vesk.app";
  fs::copy(testBundle_, bundleDir_, fs::copy_options::recursive);
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  VZBridgedNetworkInterface::overrideNetworkInterfaces(
      std::vector<VZBridgedNetworkInterface>{{"en0", std::string("Ethernet")}});
}

TestMachineHome::~TestMachineHome() {
  VZBridgedNetworkInterface::overrideNetworkInterfaces(std::nullopt);
  // The error_code overload reports a failed removal without throwing; an exception leaving a
  // destructor would end the process.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void TestMachineHome::restoreBundle() {
  // The copy fails on files that already exist, and files a test added would stay, so the old
  // folder goes first.
  fs::remove_all(bundleDir_);
  fs::copy(testBundle_, bundleDir_, fs::copy_options::recursive);
}

}  // namespace norvo::vm::testing
