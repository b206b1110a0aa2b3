/*
 * Answers link-state lookups straight from rtnetlink and runs one thread per subscription that
 * turns kernel notifications into changed keys. The store opens a descriptor for its creator's
 * network namespace, and each Watch borrows it to move its own thread there, so the store must
 * outlive the start of a watch. The constructor of Watch returns only after that thread has its
 * event source or has failed. From then on the thread alone owns the index-to-name table, and an
 * eventfd is how the destructor tells it to stop.
 */
#include "platform/macos/systemconfiguration/RtnetlinkDynamicStore.h"

#include <fcntl.h>
#include <linux/if.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <map>
#include <system_error>
#include <thread>

namespace platform::macos {

namespace {

constexpr std::string_view kInterfacePrefix = "State:/Network/Interface/";
constexpr std::string_view kLinkSuffix = "/Link";

std::string linkKey(const std::string& name) {
  return std::string(kInterfacePrefix) + name + std::string(kLinkSuffix);
}

// A namespace is identified by the inode and device of its /proc entry together. When either stat
// fails the answer is false, so the caller goes on to try setns.
bool sameNamespace(int namespaceFd) {
  struct stat ours {}, theirs {};
  return ::stat("/proc/thread-self/ns/net", &ours) == 0 && ::fstat(namespaceFd, &theirs) == 0 &&
         ours.st_ino == theirs.st_ino && ours.st_dev == theirs.st_dev;
}

}  // namespace

// One subscription: a thread that reads the kernel's notifications in the backend's namespace
// and hands each batch of changed keys to the handler. Its destructor wakes and joins the thread.
class RtnetlinkDynamicStore::Watch final : public DynamicStoreWatch {
 public:
  Watch(ChangeHandler handler, int namespaceFd, std::vector<NetlinkLink> links)
      : handler_(std::move(handler)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // Filled before the thread starts, which is why names_ needs no lock.
    for (const NetlinkLink& link : links) names_[link.index] = link.name;
    std::promise<void> ready;
    std::future<void> opened = ready.get_future();
    thread_ = std::thread([this, namespaceFd, ready = std::move(ready)]() mutable {
      std::unique_ptr<RouteNetlinkEvents> events;
      try {
        // setns moves only the calling thread, so the caller of watch() keeps its own namespace.
        // It also needs privileges, and skipping it when the thread is already in the right place
        // lets an unprivileged process watch its own namespace.
        if (!sameNamespace(namespaceFd) && ::setns(namespaceFd, CLONE_NEWNET) != 0) {
          throw std::system_error(errno, std::generic_category(), "setns");
        }
        events = std::make_unique<RouteNetlinkEvents>();
        ready.set_value();
      } catch (...) {
        // An exception that left the thread function would end the process, so it travels through
        // the promise and opened.get() rethrows it in the constructor.
        ready.set_exception(std::current_exception());
        return;
      }
      run(*events);
    });
    try {
      opened.get();
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, and destroying a
      // joinable std::thread terminates the process. The join and the close therefore have to
      // happen here.
      thread_.join();
      ::close(wakeFd_);
      throw;
    }
  }

  ~Watch() override {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    // The join comes before the close because the thread reads wakeFd_ until it ends. It also
    // waits for a handler call in progress, so the handler must not destroy its own Watch.
    thread_.join();
    ::close(wakeFd_);
  }

 private:
  void run(RouteNetlinkEvents& events) {
    for (;;) {
      uint64_t woken = 0;
      // The eventfd is non-blocking: with a counter of zero the read fails at once and the loop
      // goes on, and after the destructor's write it yields eight bytes and the thread ends.
      if (::read(wakeFd_, &woken, sizeof woken) == sizeof woken) return;
      std::vector<std::string> keys = keysFor(events.read(std::chrono::milliseconds(500), wakeFd_));
      if (!keys.empty()) handler_(keys);
    }
  }

  // Keys keep the order of their first appearance and occur once per batch. For example, two
  // linkChanged entries for an unknown index 3 named eth0 give "State:/Network/Interface" and
  // "State:/Network/Interface/eth0/Link": the first entry records the index, and the second adds
  // only a duplicate.
  std::vector<std::string> keysFor(const std::vector<NetlinkChange>& changes) {
    std::vector<std::string> keys;
    auto add = [&keys](std::string key) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    };
    for (const NetlinkChange& change : changes) {
      switch (change.kind) {
        case NetlinkChange::Kind::linkChanged:
          if (change.index == 0) {  // notifications were lost: report every interface
            add("State:/Network/Interface");
            for (const auto& [index, name] : names_) add(linkKey(name));
            break;
          }
          if (names_.find(change.index) == names_.end()) add("State:/Network/Interface");
          // Stored for known indexes too, so after a rename the later address changes are reported
          // under the new name.
          names_[change.index] = change.name;
          add(linkKey(change.name));
          break;
        case NetlinkChange::Kind::linkRemoved:
          names_.erase(change.index);
          add("State:/Network/Interface");
          add(linkKey(change.name));
          break;
        case NetlinkChange::Kind::addressChanged: {
          const std::string family = change.family == AF_INET6 ? "IPv6" : "IPv4";
          const auto known = names_.find(change.index);
          // The name comes from names_, so an address change on an index not in the table yields
          // only the global key.
          if (known != names_.end()) add(std::string(kInterfacePrefix) + known->second + "/" + family);
          add("State:/Network/Global/" + family);
          break;
        }
      }
    }
    return keys;
  }

  ChangeHandler handler_;
  int wakeFd_ = -1;
  std::map<int, std::string> names_;  // interface index to name; only touched by thread_
  std::thread thread_;
};

RtnetlinkDynamicStore::RtnetlinkDynamicStore()
    : namespaceFd_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  // query_ is declared before namespaceFd_ and so is built first: if it throws, no descriptor has
  // been opened yet.
  if (namespaceFd_ < 0) throw std::system_error(errno, std::generic_category(), "network namespace");
}

RtnetlinkDynamicStore::~RtnetlinkDynamicStore() { ::close(namespaceFd_); }

std::optional<DynamicStoreValue> RtnetlinkDynamicStore::copyValue(const std::string& key) {
  if (!key.starts_with(kInterfacePrefix) || !key.ends_with(kLinkSuffix)) return std::nullopt;
  // For "State:/Network/Interface/eth0/Link", 34 characters less a prefix of 25 and a suffix of 5
  // leaves the 4 of "eth0".
  const std::string name =
      key.substr(kInterfacePrefix.size(), key.size() - kInterfacePrefix.size() - kLinkSuffix.size());
  // Rejects deeper keys such as "State:/Network/Interface/en0/AirPort/Link", whose middle part
  // "en0/AirPort" cannot be an interface name.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::optional<NetlinkLink> link;
  try {
    link = query_.link(name);
  } catch (const std::system_error&) {
    // A failed query looks the same to the caller as an interface that does not exist.
    return std::nullopt;
  }
  if (!link) return std::nullopt;
  return DynamicStoreValue{DynamicStoreDictionary{
      {std::string(kSCPropNetLinkActive), DynamicStoreValue{(link->flags & IFF_LOWER_UP) != 0}}}};
}

std::unique_ptr<DynamicStoreWatch> RtnetlinkDynamicStore::watch(ChangeHandler handler) {
  try {
    // Both the listing of links and the start of the thread can throw, and either failure becomes
    // a null watch.
    return std::make_unique<Watch>(std::move(handler), namespaceFd_, query_.links());
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace platform::macos
