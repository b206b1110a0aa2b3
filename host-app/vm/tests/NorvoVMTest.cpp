/*
 * Drives a NorvoVM from creation to destruction in a temporary home and judges it by the files it
 * leaves there, its captured log lines and the guest processes it starts. The fixture runs
 * creation, start and release on one VM queue while the test thread blocks, and a virtual clock
 * takes the place of the waits between connection attempts. Tests shape the guest by replacing its
 * vmlinuz with a shell script or by putting a file in the shared folder before the machine is
 * created. create() has to come before startVM(), and a test that makes a second machine destroys
 * the first one beforehand, since both would use the same data disk.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/foundation/FileManager.h"
#include "platform/macos/foundation/FoundationError.h"
#include "platform/logging/LogCapture.h"
#include "platform/macos/logging/Logger.h"
#include "platform/posix/NetworkNamespace.h"
#include "platform/posix/ProgramRun.h"
#include "platform/posix/testing/GuestChecks.h"
#include "platform/posix/testing/RequireRoot.h"
#include "platform/macos/virtualization/GuestNetwork.h"
#include "host-app/vm/GuestAgentClient.h"
#include "host-app/runtime/Hop.h"
#include "host-app/vm/NorvoVM.h"
#include "host-app/vm/PreferencesClient.h"
#include "host-app/vm/testing/TestMachineHome.h"
#include "host-app/runtime/testing/VirtualClock.h"

namespace norvo::vm {
namespace {

namespace fs = std::filesystem;
using platform::macos::Bundle;
using platform::logging::LogCapture;

// The name of the VM host's log lines of `category`.
std::string vmLogName(const char* category) { return platform::macos::mainBundleIdentifier() + ":" + category; }

// Everything a NorvoVM touches, in a temporary folder (see TestMachineHome), in-memory
// preferences and a VM queue of the test's own.
class NorvoVMTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The guest takes a moment to bring its agent up: each virtual 5 s wait between attempts
    // lasts 100 ms of real time.
    clock_->setSleepHook([](auto, size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
  }

  // Works whether or not a machine is left, because resetting an empty pointer does nothing. The
  // members are destroyed only after this, so the machine is released on its queue while the
  // queue, the clock and the home still exist.
  void TearDown() override { destroy(); }

  fs::path resources() const { return home_.resources(); }
  fs::path dataDisk() const { return home_.dataDisk(); }
  fs::path sharedFolder() const { return home_.sharedFolder(); }

  // Changes only the home's copy of the bundle. The permissions are set because writing a file
  // does not make it executable, and the script has to be run as a program.
  void replaceKernel(const std::string& body) {
    std::ofstream(resources() / "vmlinuz", std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(resources() / "vmlinuz", fs::perms::owner_all);
  }

  // Builds the machine on the queue; rethrows what construction threw.
  void create() {
    Bundle bundle(home_.bundleDir());
    // The coroutine reaches `bundle` and the fixture through references, which stay valid because
    // runBlocking returns only after the coroutine has ended. When creation throws, the assignment
    // is not reached and vm_ keeps its former value.
    vm_ = runBlocking(queue_.executor(), [&]() -> boost::asio::awaitable<std::shared_ptr<NorvoVM>> {
      co_return NorvoVM::create(queue_, bundle, clock_);
    }());
  }

  template <typename T>
  T onQueue(boost::asio::awaitable<T> work) {
    // The caller gets the coroutine's result or its exception. As the test thread waits here, a
    // test can read on the queue what a callback wrote there, without a lock.
    return runBlocking(queue_.executor(), std::move(work));
  }

  // Returns once start() has ended: either the guest agent has answered, or the error that ended
  // the attempts is thrown to the test.
  void startVM() {
    onQueue([&]() -> boost::asio::awaitable<void> { co_await vm_->start(); }());
  }

  // Drops the machine on its queue (as the application would never do, but tests must).
  void destroy() {
    onQueue([&]() -> boost::asio::awaitable<void> {
      vm_.reset();
      co_return;
    }());
  }

  // Polls `condition` on the queue for up to ten seconds.
  template <typename Condition>
  bool eventually(Condition condition) {
    // 200 rounds with 50 ms between them make up the ten seconds. The pause is on the test thread,
    // so the queue stays free to handle the very events the condition waits for.
    for (int i = 0; i < 200; ++i) {
      if (onQueue([&]() -> boost::asio::awaitable<bool> { co_return condition(); }())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Members are destroyed in reverse order, so the home, declared first, goes last: its folder and
  // environment variables outlive the queue and the machine.
  testing::TestMachineHome home_{NORVO_TEST_BUNDLE_DIR, "norvo-vm-test"};
  PreferencesClient preferences_ = PreferencesClient::inMemory();
  // Puts the in-memory preferences in the place where the machine looks for its own. Both reach
  // the same values, so a test can read through preferences_ the MAC address that create() stored.
  ScopedDependencyOverride<PreferencesKey> override_{preferences_};
  std::shared_ptr<testing::VirtualClock> clock_ = std::make_shared<testing::VirtualClock>();
  VMActor queue_{"test.vm-actor"};
  // Empty until create() succeeds, and again after destroy().
  std::shared_ptr<NorvoVM> vm_;
};

TEST_F(NorvoVMTest, EachMissingBundleFileHasItsOwnErrorAndCreatesNothing) {
  const struct {
    const char* file;
    const char* text;
  } cases[] = {
      {"vmlinuz", "The Linux kernel file is missing"},
      {"initrd", "The initial ramdisk file is missing"},
      {"rootfs.ext4", "The root filesystem is missing"},
      {"data.asif", "The data disk image is missing"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.file);
    // Makes exactly one file missing in each round. Without it the second round would lack both
    // vmlinuz and initrd, and the error could be the one for the kernel.
    home_.restoreBundle();
    fs::remove(resources() / row.file);
    try {
      create();
      FAIL() << "built without " << row.file;
    } catch (const NorvoVMError& error) {
      EXPECT_STREQ(error.what(), row.text);
    }
    // Neither folder may exist, which means that the bundle is checked before anything is made in
    // the user's folders.
    EXPECT_FALSE(fs::exists(home_.root() / "cache" / "Norvo Vesk"));
    EXPECT_FALSE(fs::exists(home_.root() / "data" / "Norvo Vesk"));
  }
}

TEST_F(NorvoVMTest, TheDataDiskIsCopiedOnceAndAnInterruptedCopyLeavesNothing) {
  auto& files = platform::macos::FileManager::defaultManager();
  // The copy breaks off after 100 bytes. The limit sits on the shared default manager, so it is
  // lifted right after the failure; otherwise the next create() would fail too.
  files.setCopyFailsAfterBytes(100);
  EXPECT_THROW(create(), platform::macos::FoundationError);
  files.setCopyFailsAfterBytes(std::nullopt);
  EXPECT_FALSE(fs::exists(dataDisk()));
  // Iterating a folder that does not exist throws, so this line also relies on the cache folder
  // being there after the failed copy, only without entries.
  EXPECT_EQ(std::distance(fs::directory_iterator(dataDisk().parent_path()), fs::directory_iterator()), 0)
      << "a temporary file was left behind";

  {
    LogCapture capture;
    create();
    EXPECT_TRUE(capture.contains("Copying data disk from bundle to caches directory"));
    EXPECT_TRUE(capture.contains("Data disk copied to " + dataDisk().string()));
    EXPECT_TRUE(capture.contains("Shared directory will be mounted from " + sharedFolder().string()));
  }
  EXPECT_EQ(fs::file_size(dataDisk()), fs::file_size(resources() / "data.asif"));
  EXPECT_TRUE(fs::is_directory(sharedFolder()));
  destroy();

  // The disk now differs from the bundle's image, so a second copy would show: it would bring the
  // bundle's bytes back over this text.
  std::ofstream(dataDisk(), std::ios::trunc) << "the guest wrote this";
  std::ofstream(sharedFolder() / "kept.txt") << "shared";
  // A new capture, because the first creation did log the copying line that must be absent this
  // time.
  LogCapture capture;
  create();
  EXPECT_TRUE(fs::exists(sharedFolder() / "kept.txt")) << "an existing shared folder is used unchanged";
  EXPECT_TRUE(capture.contains("Using existing data disk at " + dataDisk().string()));
  EXPECT_FALSE(capture.contains("Copying data disk from bundle to caches directory"));
  std::stringstream kept;
  kept << std::ifstream(dataDisk()).rdbuf();
  EXPECT_EQ(kept.str(), "the guest wrote this");
}

TEST_F(NorvoVMTest, TheMachineGetsAtMostFourProcessorsAndTheFixedLayout) {
  // The count is the smaller of the host's limit and four: a limit of 2 gives 2, a limit of 10
  // gives 4.
  for (const auto& [host, expected] : {std::pair{2, 2}, std::pair{10, 4}}) {
    platform::macos::VZVirtualMachineConfiguration::overrideMaximumAllowedCPUCount(host);
    create();
    const auto& config = vm_->machine().configuration();
    EXPECT_EQ(config.cpuCount(), expected);
    EXPECT_EQ(config.memorySize(), 4294967296ull);
    EXPECT_EQ(config.bootLoader()->commandLine(), "console=hvc0 root=/dev/vda");
    // The order of the disks matters. The kernel's root=/dev/vda means the first virtio disk, so
    // the read-only root filesystem has to be at index 0 and the writable data disk behind it.
    ASSERT_EQ(config.storageDevices().size(), 2u);
    EXPECT_EQ(config.storageDevices()[0]->attachment()->url(), resources() / "rootfs.ext4");
    EXPECT_TRUE(config.storageDevices()[0]->attachment()->isReadOnly());
    EXPECT_EQ(config.storageDevices()[1]->attachment()->url(), dataDisk());
    EXPECT_FALSE(config.storageDevices()[1]->attachment()->isReadOnly());
    ASSERT_EQ(config.directorySharingDevices().size(), 1u);
    EXPECT_EQ(config.directorySharingDevices()[0]->tag(), "norvo-data");
    EXPECT_EQ(vm_->selectedNetworkInterfaceId(), "en0");
    destroy();
  }
  // The override is static and would otherwise reach into tests that run later in the same
  // process.
  platform::macos::VZVirtualMachineConfiguration::overrideMaximumAllowedCPUCount(std::nullopt);
}

TEST_F(NorvoVMTest, TheMACAddressIsGeneratedOnceAndReused) {
  create();
  // A copy of the stored address, which stays for comparison after the first machine is gone.
  const auto first = preferences_.getVMMACAddress();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isLocallyAdministered());
  destroy();
  LogCapture capture;
  create();
  EXPECT_EQ(preferences_.getVMMACAddress(), first);
  EXPECT_TRUE(capture.contains("Using stored MAC address: " + first->string()));
  // Unchanged preferences alone would not prove reuse; the network device of the second machine
  // has to carry the address as well.
  EXPECT_EQ(vm_->machine().configuration().networkDevices()[0]->macAddress(), *first);
}

// The whole road with the real guest agent twin: the guest boots, the client connects (on its
// first attempt unless the machine is slow to start the twin, so any attempt counts),
// the address the agent reports is the guest's own (reachable on port 4859 as root), the
// guest's link carries the stored MAC address, and the console lines reach the log cleaned.
// Afterwards nothing of the guest is left.
TEST_F(NorvoVMTest, BootsTheTestBundleAndReachesTheRealGuestAgent) {
  LogCapture capture;
  create();
  startVM();
  EXPECT_TRUE(capture.containsText("Successfully connected to guest agent on attempt "));
  const std::string address =
      onQueue([&]() -> boost::asio::awaitable<std::string> { co_return co_await vm_->guestAgentClient()->getIPAddress(); }());
  const GuestMemoryUsage usage = onQueue(vm_->getMemoryUsage());
  EXPECT_GT(usage.system.totalBytes, 0u);
  EXPECT_FALSE(usage.processes.empty());

  // The process id is read while the machine lives, since it is needed after destroy() to see that
  // the server has ended. If the file cannot be read, the value stays 0 and the assertion below
  // stops the test.
  const fs::path pidFile = vm_->machine().socketDirectory() / "http-server.pid";
  pid_t httpServer = 0;
  std::ifstream(pidFile) >> httpServer;
  ASSERT_GT(httpServer, 0);

  // Copied out of the network object, which does not outlast the machine. An empty `ns` later
  // means that the guest had no network of its own, and the checks for leftovers are skipped.
  std::string ns;
  std::string hostEnd;
  if (const auto* network = vm_->machine().guestNetwork()) {
    ns = network->namespaceName();
    hostEnd = network->hostInterface();
    EXPECT_EQ(address, network->guestAddress());
    EXPECT_TRUE(platform::posix::testing::acceptsConnectionsSoon(address, 4859)) << "no HTTP server at " << address << ":4859";
    const std::string link = platform::posix::runProgram({"ip", "-n", ns, "-o", "link", "show", "eth0"}).output;
    EXPECT_NE(link.find(preferences_.getVMMACAddress()->string()), std::string::npos) << link;
  } else {
    // Going without a separate network is accepted only for a user other than root.
    EXPECT_NE(::geteuid(), 0u) << "run as root the guest must have a network of its own";
  }

  // Console output travels apart from start(), so a line may reach the log after the start has
  // returned; hence the polling.
  EXPECT_TRUE(eventually([&] {
    for (const auto& line : capture.messages(vmLogName("Console"))) {
      if (line == "Starting guest agent") return true;
    }
    return false;
  }));
  const auto console = capture.messages(vmLogName("Console"));
  EXPECT_NE(std::find(console.begin(), console.end(), "Booting test guest with 4 CPUs"), console.end())
      << "colour codes, the window title and the CR are removed";

  // Done here and not left to TearDown, so that the test can still look for a surviving process,
  // namespace or interface.
  destroy();
  EXPECT_FALSE(platform::posix::testing::processIsRunning(httpServer));
  if (!ns.empty()) {
    const auto names = platform::posix::networkNamespaceNames();
    EXPECT_EQ(std::find(names.begin(), names.end(), ns), names.end());
    EXPECT_FALSE(platform::posix::interfaceExists(hostEnd));
  }
}

TEST_F(NorvoVMTest, AnAgentThatStartsLateIsReachedAfterRetries) {
  // Made before create(), which uses an existing shared folder unchanged, so the delay file is
  // already there when the guest boots.
  fs::create_directories(sharedFolder());
  std::ofstream(sharedFolder() / "agent-delay") << "2\n";
  // Each virtual 5 s wait lasts 300 ms of real time, so the agent comes up during the retries.
  clock_->setSleepHook([](auto, size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  LogCapture capture;
  create();
  startVM();
  const auto lines = capture.messages(vmLogName("NorvoVM"));
  const auto success = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Successfully connected to guest agent on attempt ");
  });
  ASSERT_NE(success, lines.end());
  // The number is what follows the last space: a line ending in "on attempt 8" gives 8.
  const long attempt = std::stol(success->substr(success->rfind(' ') + 1));
  EXPECT_GT(attempt, 1);
  for (long failed = 1; failed < attempt; ++failed) {
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) {
                             return line.starts_with("Failed to connect to guest agent (attempt " +
                                                     std::to_string(failed) + "/30): ");
                           }),
              lines.end());
  }
  // Each failed attempt is followed by one wait and the successful one by none, so success on
  // attempt 8 means exactly 7 waits of 5 s.
  EXPECT_EQ(clock_->sleeps(), std::vector<Clock::Duration>(attempt - 1, std::chrono::seconds(5)));
}

TEST_F(NorvoVMTest, ThirtyFailedAttemptsEndStartWithTheLastError) {
  // The guest has to stay alive without an agent, because one that exits would end the start
  // early. With exec the sleep takes over the shell's process, so there is no child to outlive a
  // kill.
  replaceKernel("exec sleep 60");
  // Drops the hook from SetUp, which would add 29 real pauses of 100 ms, nearly 3 s, for an agent
  // that never comes.
  clock_->setSleepHook(nullptr);
  LogCapture capture;
  create();
  try {
    startVM();
    FAIL() << "started without an agent";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("50051"), std::string::npos) << error.what();
  }
  // Thirty attempts have 29 gaps between them; no wait follows the last one.
  EXPECT_EQ(clock_->sleeps(), std::vector<Clock::Duration>(29, std::chrono::seconds(5)));
  const auto lines = capture.messages(vmLogName("NorvoVM"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("Failed to connect to guest agent (attempt 30/30): "));
  EXPECT_EQ(lines.back(), "Failed to connect to guest agent after 30 attempts");
  EXPECT_TRUE(vm_->guestAgentClient()) << "the client stays stored";
}

TEST_F(NorvoVMTest, AKilledGuestReachesOnErrorOnceAndACleanExitIsOnlyLogged) {
  LogCapture capture;
  create();
  int errors = 0;
  std::string description;
  // The handler is set on the queue and before the start, so it is in place by the time the guest
  // can stop.
  onQueue([&]() -> boost::asio::awaitable<void> {
    vm_->setOnError([&](const std::string& text) {
      ++errors;
      description = text;
    });
    co_return;
  }());
  startVM();
  const pid_t guest = *vm_->machine().guestProcessId();
  ::kill(guest, SIGKILL);
  ASSERT_TRUE(eventually([&] { return errors > 0; }));
  // Leaves time for a second, unwanted report. The count is then read on the queue, behind any
  // report already handled there.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(onQueue([&]() -> boost::asio::awaitable<int> { co_return errors; }()), 1);
  EXPECT_NE(description.find("signal 9"), std::string::npos) << description;
  EXPECT_TRUE(capture.contains("VM stopped with error: " + description));
  destroy();

  // The second half uses a guest that exits with status 0. It starts from a count of zero, so the
  // one error of the killed guest does not blur the result.
  replaceKernel("echo bye; exit 0");
  errors = 0;
  create();
  onQueue([&]() -> boost::asio::awaitable<void> {
    vm_->setOnError([&](const std::string&) { ++errors; });
    co_return;
  }());
  EXPECT_ANY_THROW(startVM()) << "a guest that exits runs no agent";
  // Waiting for the log line comes first: a count of zero says something only once the stop has
  // been handled.
  EXPECT_TRUE(eventually([&] { return capture.contains("VM stopped"); }));
  EXPECT_EQ(errors, 0);
}

// A guest that stops during start-up runs no agent: the start ends at once instead of making
// the remaining attempts.
TEST_F(NorvoVMTest, AGuestThatStopsDuringStartUpEndsTheStartAtOnce) {
  const struct {
    const char* kernel;
    const char* error;
  } cases[] = {
      {"echo bye; exit 0", "The virtual machine's guest shut down"},
      {"exit 3", "the guest exited with status 3"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.kernel);
    replaceKernel(row.kernel);
    LogCapture capture;
    // The clock lives through all rows and keeps adding to its list, so each row counts only the
    // waits made after this point.
    const std::size_t sleepsBefore = clock_->sleeps().size();
    create();
    try {
      startVM();
      FAIL() << "started";
    } catch (const platform::macos::VZError& error) {
      EXPECT_EQ(error.code(), platform::macos::VZError::Code::guestStopped);
      EXPECT_NE(std::string(error.what()).find(row.error), std::string::npos) << error.what();
      EXPECT_TRUE(capture.contains("Failed to connect to guest agent: the virtual machine has stopped (" +
                                   std::string(error.what()) + ")"));
    }
    // One wait is allowed because the first attempt may fail before the guest's exit has been
    // noticed.
    EXPECT_LE(clock_->sleeps().size() - sleepsBefore, 1u) << "attempts went on after the guest stopped";
    destroy();
  }
}

TEST_F(NorvoVMTest, NothingIsCalledOnceTheNorvoVMIsGone) {
  create();
  // The handler shares ownership of the counter, so even a call that came too late would write to
  // living memory and be counted.
  auto called = std::make_shared<int>(0);
  onQueue([&]() -> boost::asio::awaitable<void> {
    vm_->setOnError([called](const std::string&) { ++*called; });
    co_return;
  }());
  startVM();
  const pid_t guest = *vm_->machine().guestProcessId();
  // The kill and the destruction race on purpose: whichever comes first, onError must not run
  // after the NorvoVM is gone.
  onQueue([&]() -> boost::asio::awaitable<void> {
    ::kill(guest, SIGKILL);
    // This pause holds the queue itself. What is posted to it about the guest's death has to wait
    // until vm_ has been reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reaper posts meanwhile
    vm_.reset();
    co_return;
  }());
  // Now the queue is free, and the work that waited behind the reset gets time to run before the
  // counter is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(onQueue([&]() -> boost::asio::awaitable<int> { co_return *called; }()), 0);
}

TEST_F(NorvoVMTest, MemoryReportNeedsAClientAndCopiesTheResponse) {
  create();
  try {
    // The machine was created but not started, so there is no client yet and the call has to fail
    // with its own error case.
    onQueue(vm_->getMemoryUsage());
    FAIL() << "no error";
  } catch (const NorvoVMError& error) {
    EXPECT_EQ(error.errorCase(), NorvoVMErrorCase::noVirtioSocketDevice);
  }
  // Filled by hand, with the system part left out: the conversion must turn that into a default
  // System while copying the process entry field by field.
  GetMemoryUsageResponse response;
  auto* process = response.add_processes();
  process->set_pid(7);
  process->set_name("norvo");
  process->set_rss_bytes(4096);
  const GuestMemoryUsage usage = GuestMemoryUsage::from(response);
  EXPECT_EQ(usage.system, GuestMemoryUsage::System{});
  EXPECT_EQ(usage.processes, (std::vector<GuestMemoryUsage::Process>{{7, "norvo", 4096}}));
}

}  // namespace
}  // namespace norvo::vm
