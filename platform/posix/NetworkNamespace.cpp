/*
 * Creates, joins and removes named network namespaces, using the `ip` program for everything but
 * joining, which is a setns call. An object owns its namespace from constructor to destructor.
 * Generated names contain the maker's process id, and the cleanup of abandoned namespaces reads it
 * back to tell whether the maker still runs.
 */
#include "platform/posix/NetworkNamespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/posix/ProgramRun.h"

namespace platform::posix {

namespace {

// The number `text` spells in decimal digits only, else 0.
int processIdFrom(std::string_view text) {
  // Nine digits at most keep the value within an int (999999999), so `stoi` cannot overflow.
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return 0;
  }
  return std::stoi(std::string(text));
}

// Kills what runs in namespace `name` and deletes it (bounded, never throws).
void removeNamespace(const std::string& name) {
  try {
    // Killed processes take a moment to disappear, so the list is read again after each round, up
    // to 50 times with 20 ms between. The delete is attempted even if some remain.
    for (int attempt = 0; attempt < 50; ++attempt) {
      const std::vector<std::string> pids = splitWords(runProgram({"ip", "netns", "pids", name}).output);
      if (pids.empty()) break;
      for (const std::string& word : pids) {
        // Only positive ids may reach `kill`: an id of 0 would signal this process's own group.
        if (const int pid = processIdFrom(word); pid > 0) ::kill(pid, SIGKILL);  // else a message of `ip`
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runProgram({"ip", "netns", "delete", name});
  } catch (...) {
    // Nothing more can be done here.
  }
}

}  // namespace

std::string NetworkNamespace::uniqueName(std::string_view prefix) {
  static std::atomic<int> counter{0};
  // With prefix "t" in process 4321 the names run t4321-0, t4321-1 and so on.
  return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

NetworkNamespace::NetworkNamespace(std::string name) : name_(std::move(name)) {
  // The name becomes a file name under /run/netns, where a slash would point somewhere else.
  if (name_.empty() || name_.find('/') != std::string::npos) throw std::invalid_argument("bad namespace name");
  runProgramChecked({"ip", "netns", "add", name_});
  try {
    ip({"link", "set", "lo", "up"});
  } catch (...) {
    // The destructor does not run when a constructor throws, so the namespace just added is
    // removed here.
    runProgram({"ip", "netns", "delete", name_});
    throw;
  }
}

NetworkNamespace::~NetworkNamespace() {
  // Processes keep a namespace alive after its name is gone: they end first.
  removeNamespace(name_);
}

void NetworkNamespace::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"ip", "-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  runProgramChecked(argv);
}

void NetworkNamespace::enter() const {
  const std::string path = "/run/netns/" + name_;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  // Moves only the calling thread, which is why `runInside` starts a fresh thread for its work.
  const int joined = ::setns(fd, CLONE_NEWNET);
  // `close` may overwrite errno, so the reason for a failed join is kept first.
  const int saved = errno;
  ::close(fd);
  if (joined != 0) throw std::system_error(saved, std::generic_category(), "setns " + name_);
}

int removeAbandonedNamespaces(std::string_view prefix) {
  int removed = 0;
  for (const std::string& name : networkNamespaceNames()) {
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    // For "t4321-0" and prefix "t" the rest is "4321-0" and the owner 4321.
    const int owner = processIdFrom(std::string_view(rest).substr(0, rest.find('-')));
    // Signal 0 delivers nothing and only tests for existence. ESRCH alone means the process is
    // gone; a permission error means it exists under another user.
    if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;  // not ours, or still running
    removeNamespace(name);
    ++removed;
  }
  return removed;
}

std::vector<std::string> networkNamespaceNames() {
  std::vector<std::string> names;
  std::istringstream lines(runProgram({"ip", "netns", "list"}).output);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> fields = splitWords(line);
    // `ip` may print an id after the name, so only the first word counts.
    if (!fields.empty()) names.push_back(fields.front());
  }
  return names;
}

bool interfaceExists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

}  // namespace platform::posix
