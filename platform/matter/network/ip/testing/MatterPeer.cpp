/*
 * Runs a Matter device as a child node process inside its own network namespace, with a temporary
 * folder for its storage and log. The constructor makes the namespace and the folder before
 * launch(), which needs both. launch() and its callers learn the device's state only from the log
 * file and waitpid. restart() replaces just the process, while stop() also removes what the
 * constructor made.
 */
#include "platform/matter/network/ip/testing/MatterPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/posix/ProgramRun.h"

extern char** environ;

namespace matter::ip::testing {
namespace {

constexpr std::string_view kReadyLine = "norvo-matter-peer ready";

}  // namespace

MatterPeer::MatterPeer(const MatterPeerOptions& options) : options_(options) {
  namespace_ = std::make_unique<platform::posix::NetworkNamespace>(
      platform::posix::NetworkNamespace::uniqueName("nvmip"));
  // Multicast is off on a new namespace's loopback, and the device's mDNS is bound to `lo` below.
  namespace_->ip({"link", "set", "lo", "multicast", "on"});
  char folderTemplate[] = "/tmp/norvo-matter-peer-XXXXXX";
  if (!::mkdtemp(folderTemplate)) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  folder_ = folderTemplate;

  launch();
}

void MatterPeer::launch() {
  // The log is appended to across restarts, so the ready line of an earlier run is still in it.
  // Searching from the old size finds only the new one; on the first launch there is no file yet
  // and the size is 0.
  const size_t logged = output().size();
  const std::string log = (folder_ / "peer.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> argv = {"/usr/bin/ip", "netns", "exec", namespace_->name(), "/usr/bin/node",
                                   std::string(NORVO_MATTER_PEER_DIR) + "/light.mjs",
                                   "--passcode", std::to_string(options_.passcode),
                                   "--discriminator", std::to_string(options_.discriminator),
                                   "--port", std::to_string(options_.port)};
  argv.insert(argv.end(), options_.arguments.begin(), options_.arguments.end());
  // This is the child's whole environment; nothing is inherited from the test process.
  std::vector<std::string> environment = {"MATTER_MDNS_NETWORKINTERFACE=lo", "MATTER_LOG_LEVEL=warn",
                                          "MATTER_STORAGE_PATH=" + folder_.string(), "HOME=" + folder_.string(),
                                          "PATH=/usr/bin:/bin"};
  // These point into the strings above, so neither vector may change between here and the spawn.
  std::vector<char*> argvPointers, environmentPointers;
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);
  for (auto& e : environment) environmentPointers.push_back(e.data());
  environmentPointers.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                                    environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // A failed spawn leaves the pid unspecified, and stop() would signal whatever it held.
    pid_ = -1;
    stop();
    throw std::system_error(spawned, std::generic_category(), "spawn matter.js peer");
  }

  // The device writes to a file, never a pipe, so its output can never block it. It is ready in
  // a few seconds on a quiet machine; loading its packages took 40 s on a loaded one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (output().find(kReadyLine, logged) == std::string::npos) {
    int status = 0;
    // waitpid has reaped the child here, so its pid may be reused and must not be signalled again.
    const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended) pid_ = -1;
    if (ended || std::chrono::steady_clock::now() > deadline) {
      // Read before stop(), which deletes the log. The constructor needs that stop() too, as no
      // destructor runs when it throws.
      const std::string seen = output();
      stop();
      throw std::runtime_error("matter.js peer did not become ready:\n" + seen);
    }
    ::usleep(50000);
  }
}

MatterPeer::~MatterPeer() { stop(); }

void MatterPeer::pause() { ::kill(pid_, SIGSTOP); }
void MatterPeer::resume() { ::kill(pid_, SIGCONT); }

std::string MatterPeer::output() {
  std::ifstream in(folder_ / "peer.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> MatterPeer::testPaa() const {
  const std::filesystem::path out = folder_ / "test-paa.der";
  platform::posix::runProgramChecked({"/usr/bin/node", std::string(NORVO_MATTER_PEER_DIR) + "/test-paa.mjs", out.string()});
  std::ifstream in(out, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void MatterPeer::restart() {
  endProcess();
  launch();
}

void MatterPeer::endProcess() {
  // A paused process would leave TERM pending, so CONT goes first. The wait is 50 polls of 100 ms,
  // about 5 s, before KILL.
  if (pid_ > 0) {
    // `ip netns exec` execs node, so the pid is the device's own.
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 50 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) ::usleep(100000);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
}

// The process goes first because it uses the namespace and the folder. A second call, as from the
// destructor after a failed restart, finds nothing left to do.
void MatterPeer::stop() {
  endProcess();
  namespace_.reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace matter::ip::testing
