#include "posix/NetworkNamespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <system_error>
#include <thread>

#include "posix/ProgramRun.h"

namespace platform::posix {

std::string NetworkNamespace::uniqueName(std::string_view prefix) {
  static std::atomic<int> counter{0};
  return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

NetworkNamespace::NetworkNamespace(std::string name) : name_(std::move(name)) {
  runProgramChecked({"ip", "netns", "add", name_});
  try {
    ip({"link", "set", "lo", "up"});
  } catch (...) {
    runProgram({"ip", "netns", "delete", name_});
    throw;
  }
}

NetworkNamespace::~NetworkNamespace() {
  try {
    // Processes keep a namespace alive after its name is gone: end them first, and wait until
    // they are reaped by their parents (bounded), so their interfaces are gone too.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const std::vector<int> pids = processIds();
      if (pids.empty()) break;
      for (int pid : pids) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runProgram({"ip", "netns", "delete", name_});
  } catch (...) {
    // Nothing more can be done from a destructor.
  }
}

void NetworkNamespace::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"ip", "-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  runProgramChecked(argv);
}

std::vector<int> NetworkNamespace::processIds() const {
  std::vector<int> pids;
  for (const std::string& word : splitWords(runProgram({"ip", "netns", "pids", name_}).output)) {
    try {
      pids.push_back(std::stoi(word));
    } catch (const std::exception&) {
      // `ip` printed a message rather than a pid: the namespace is gone.
    }
  }
  return pids;
}

void NetworkNamespace::enter() const {
  const std::string path = "/run/netns/" + name_;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  const int joined = ::setns(fd, CLONE_NEWNET);
  const int saved = errno;
  ::close(fd);
  if (joined != 0) throw std::system_error(saved, std::generic_category(), "setns " + name_);
}

std::vector<std::string> networkNamespaceNames() {
  std::vector<std::string> names;
  std::istringstream lines(runProgram({"ip", "netns", "list"}).output);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> fields = splitWords(line);
    if (!fields.empty()) names.push_back(fields.front());
  }
  return names;
}

bool interfaceExists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

}  // namespace platform::posix
