#pragma once
// A small rtnetlink client: the interface list, one interface's link, and a stream of link and
// address changes. Every socket is bound to the network namespace of the thread that opened it,
// so an object made inside a namespace keeps talking to that namespace from any thread.
//
// Thread safety: RouteNetlinkQuery is safe for concurrent use (one request at a time under its
// lock); RouteNetlinkEvents is used by one thread at a time.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::macos {

// One network interface as the kernel reports it.
struct NetlinkLink {
  int index = 0;
  std::string name;
  unsigned flags = 0;             // IFF_* flags, including IFF_LOWER_UP
  unsigned short hardwareType = 0;  // ARPHRD_*
  std::string alias;              // the interface's alias, empty when none is set
};

// One change read from the kernel's link and address groups.
struct NetlinkChange {
  enum class Kind { linkChanged, linkRemoved, addressChanged };
  Kind kind = Kind::linkChanged;
  int index = 0;
  std::string name;  // set for link changes; empty for address changes
  int family = 0;    // AF_INET or AF_INET6 for address changes
};

class RouteNetlinkQuery {
 public:
  // Opens a request socket in the calling thread's network namespace. Throws std::system_error.
  RouteNetlinkQuery();
  ~RouteNetlinkQuery();
  RouteNetlinkQuery(const RouteNetlinkQuery&) = delete;
  RouteNetlinkQuery& operator=(const RouteNetlinkQuery&) = delete;

  // Every interface, in the kernel's index order. Throws std::system_error when the kernel refuses.
  std::vector<NetlinkLink> links();
  // The interface named `name`, or nothing when there is none. Throws std::system_error on other
  // kernel errors.
  std::optional<NetlinkLink> link(const std::string& name);

 private:
  std::vector<NetlinkLink> request(const std::string* name);

  std::mutex mutex_;
  int fd_ = -1;        // Protected by mutex_
  uint32_t sequence_ = 0;  // Protected by mutex_
};

class RouteNetlinkEvents {
 public:
  // Subscribes, in the calling thread's network namespace, to link, IPv4 and IPv6 address
  // changes. Throws std::system_error.
  RouteNetlinkEvents();
  ~RouteNetlinkEvents();
  RouteNetlinkEvents(const RouteNetlinkEvents&) = delete;
  RouteNetlinkEvents& operator=(const RouteNetlinkEvents&) = delete;

  // Waits up to `timeout` for the socket or for `wakeFd` (when not -1) to become readable.
  // Returns the changes of one read of the socket, in the kernel's order (empty when the wait
  // ended without data). When the kernel dropped messages (a full buffer), returns one
  // linkChanged entry with index 0, meaning "anything may have changed".
  std::vector<NetlinkChange> read(std::chrono::milliseconds timeout, int wakeFd = -1);

 private:
  int fd_ = -1;
};

}  // namespace platform::macos
