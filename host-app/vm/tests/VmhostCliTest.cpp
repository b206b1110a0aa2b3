#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/posix/NetworkNamespace.h"
#include "platform/posix/ProgramRun.h"
#include "platform/posix/testing/RequireRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::posix::runProgram;

class VmhostCliTest : public ::testing::Test {
 protected:
  // vmhost-cli with the user's folders and the log inside the test's folder.
  std::vector<std::string> cli(std::vector<std::string> args) const {
    // Going through `env` sets the variables for the child alone; the test process keeps its own
    // environment.
    std::vector<std::string> argv{"env", "XDG_CACHE_HOME=" + (root_ / "cache").string(),
                                  "XDG_DATA_HOME=" + (root_ / "data").string(),
                                  "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                  "NORVO_LOG_FILE=" + log().string(), VMHOST_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  fs::path log() const { return root_ / "log.txt"; }
  std::string logText() const {
    std::stringstream text;
    // A log that was never written reads as empty text, so a search for an expected line fails
    // rather than throws.
    text << std::ifstream(log()).rdbuf();
    return text.str();
  }

  platform::macos::testing::TemporaryFolder root_;
};

TEST_F(VmhostCliTest, RunOnceBootsTheTestBundleAndPrintsWhatTheGuestReports) {
  const auto result = runProgram(cli({"run", "--bundle", NORVO_TEST_BUNDLE_DIR, "--once"}), std::chrono::seconds(60));
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_NE(result.output.find("ip="), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("memory total="), std::string::npos) << result.output;
  if (::geteuid() == 0) {
    EXPECT_NE(result.output.find("ip=10.213."), std::string::npos) << "the guest's own address: " << result.output;
  }
  const std::string log = logText();
  // Which attempt succeeds is the machine's speed at starting the twin, not the program's.
  EXPECT_NE(log.find("Successfully connected to guest agent on attempt "), std::string::npos) << log;
  EXPECT_NE(log.find(":Console default: Booting test guest with"), std::string::npos) << log;
  EXPECT_EQ(log.find("\x1b"), std::string::npos) << "escape sequences reached the log";
  // The machine's namespace carries the program's pid ("nvk-vm-<pid>-<n>"): none is left.
  for (const std::string& name : platform::posix::networkNamespaceNames()) {
    EXPECT_FALSE(name.starts_with("nvk-vm-" + std::to_string(result.pid) + "-")) << name;
  }
}

TEST_F(VmhostCliTest, RunFailsWithTheErrorTextWhenTheVMCannotBeBuilt) {
  fs::copy(NORVO_TEST_BUNDLE_DIR, root_ / "bundle", fs::copy_options::recursive);
  fs::remove(root_ / "bundle" / "Resources" / "initrd");
  const auto result = runProgram(cli({"run", "--bundle", (root_ / "bundle").string(), "--once"}));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.output.find("The initial ramdisk file is missing"), std::string::npos) << result.output;
  // A build that fails must not leave the application's cache folder behind.
  EXPECT_FALSE(fs::exists(root_ / "cache" / "Norvo Vesk"));
  // Leaving out the bundle is a usage error, with status 2 instead of the 1 of a failed run.
  EXPECT_EQ(runProgram(cli({"run"})).exitStatus, 2);
}

// A guest that exits while the run waits for its agent ends the run at once (within the default
// 10 s of runProgram), not after the 30 connection attempts.
TEST_F(VmhostCliTest, RunFailsAtOnceWhenTheGuestStopsDuringStartUp) {
  fs::copy(NORVO_TEST_BUNDLE_DIR, root_ / "bundle", fs::copy_options::recursive);
  // Replaces the kernel with a script that exits with 3, the status expected in the message below.
  // Truncating the copied file keeps its mode, and the temporary stream is closed at the end of
  // this statement, before the program starts.
  std::ofstream(root_ / "bundle" / "Resources" / "vmlinuz", std::ios::trunc) << "#!/bin/sh\nexit 3\n";
  const auto result = runProgram(cli({"run", "--bundle", (root_ / "bundle").string(), "--once"}));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.output.find("vmhost-cli: The virtual machine stopped unexpectedly: the guest exited with status 3"),
            std::string::npos)
      << result.output;
}

// In a namespace of the test's own: the list and the connected set, then one line per change
// while watching.
TEST_F(VmhostCliTest, IfacesListsAndWatchesTheInterfacesOfItsNamespace) {
  NORVO_REQUIRE_ROOT();
  platform::posix::NetworkNamespace ns(platform::posix::NetworkNamespace::uniqueName("nvk-cl-"));
  platform::posix::NetworkNamespace peer(platform::posix::NetworkNamespace::uniqueName("nvk-cp-"));
  ns.ip({"link", "add", "tst0", "type", "veth", "peer", "name", "far0", "netns", peer.name()});
  ns.ip({"link", "set", "tst0", "up", "alias", "Test Ethernet"});
  peer.ip({"link", "set", "far0", "up"});

  auto inside = [&](std::vector<std::string> args) {
    std::vector<std::string> argv{"ip", "netns", "exec", ns.name()};
    const auto command = cli(std::move(args));
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  };
  const auto listed = runProgram(inside({"ifaces"}));
  EXPECT_EQ(listed.exitStatus, 0);
  EXPECT_EQ(listed.output, "interfaces the VM can bridge to:\n  tst0 (Test Ethernet)  connected\nconnected: tst0\n");

  // The link goes down once the watcher has printed its listing (it watches from before it), so
  // the change falls inside the watch on any machine.
  const fs::path watchOutput = root_ / "watch.txt";
  auto readWatchOutput = [&] {
    std::stringstream text;
    text << std::ifstream(watchOutput).rdbuf();
    return text.str();
  };
  std::thread toggler([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readWatchOutput() != listed.output && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    peer.ip({"link", "set", "far0", "down"});
  });
  std::vector<std::string> watch{"sh", "-c", "exec \"$@\" > \"$0\"", watchOutput.string()};
  const auto watcher = inside({"ifaces", "--watch", "5"});
  watch.insert(watch.end(), watcher.begin(), watcher.end());
  const auto watched = runProgram(watch, std::chrono::seconds(60));
  toggler.join();
  EXPECT_EQ(watched.exitStatus, 0) << watched.output;
  // Only the change is printed, once, however many notifications the link's going brings.
  EXPECT_EQ(readWatchOutput(), listed.output + "changed: connected: none\n");
}

}  // namespace
