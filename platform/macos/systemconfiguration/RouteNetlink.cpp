/*
 * Talks to the kernel over rtnetlink sockets. A query sends one request and reads datagrams until
 * the answer is complete, while the event reader joins the kernel's change groups and takes at
 * most one datagram per call. Both step through the received buffer message by message and share
 * parseLink to turn link messages into NetlinkLink values.
 */
#include "platform/macos/systemconfiguration/RouteNetlink.h"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform::macos {

namespace {

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// With groups 0 the socket receives only answers to its own requests; a group mask subscribes it
// to those change notices. The caller owns the descriptor.
int openRouteSocket(unsigned groups) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) throwErrno("netlink socket");
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close() may overwrite errno, and throwErrno reports whatever errno holds when it is called.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    throwErrno("netlink bind");
  }
  return fd;
}

// Reads the attributes of a link message into `link`. The kernel's attribute lengths are
// checked by the RTA_* macros; strings are taken only up to their terminator or their length.
NetlinkLink parseLink(const nlmsghdr* header) {
  NetlinkLink link;
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
  link.index = info->ifi_index;
  link.flags = info->ifi_flags;
  link.hardwareType = info->ifi_type;
  // Counts the attribute bytes left; RTA_NEXT lowers it at each step until RTA_OK ends the loop.
  int length = static_cast<int>(IFLA_PAYLOAD(header));
  for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    const auto* text = static_cast<const char*>(RTA_DATA(attribute));
    const size_t size = ::strnlen(text, RTA_PAYLOAD(attribute));
    if (attribute->rta_type == IFLA_IFNAME) link.name.assign(text, size);
    if (attribute->rta_type == IFLA_IFALIAS) link.alias.assign(text, size);
  }
  return link;
}

}  // namespace

RouteNetlinkQuery::RouteNetlinkQuery() : fd_(openRouteSocket(0)) {}

RouteNetlinkQuery::~RouteNetlinkQuery() { ::close(fd_); }

std::vector<NetlinkLink> RouteNetlinkQuery::links() { return request(nullptr); }

std::optional<NetlinkLink> RouteNetlinkQuery::link(const std::string& name) {
  // IFNAMSIZ is 16 with the terminator, so 15 characters is the longest name. This check also
  // keeps the name within the fixed attribute space in request().
  if (name.empty() || name.size() >= IFNAMSIZ) return std::nullopt;
  std::vector<NetlinkLink> found = request(&name);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// Sends one RTM_GETLINK (a dump, or a lookup by name) and collects the answers up to NLMSG_DONE
// or the single reply. A lookup of an unknown name answers ENODEV, which yields no links.
std::vector<NetlinkLink> RouteNetlinkQuery::request(const std::string* name) {
  // Held for the whole exchange, so that two callers cannot take each other's answers from the
  // shared socket.
  std::lock_guard lock(mutex_);
  struct {
    nlmsghdr header;
    ifinfomsg info;
    char attributes[RTA_SPACE(IFNAMSIZ)];
  } message{};
  message.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  message.header.nlmsg_type = RTM_GETLINK;
  message.header.nlmsg_flags = NLM_F_REQUEST | (name ? 0 : NLM_F_DUMP);
  message.header.nlmsg_seq = ++sequence_;
  message.info.ifi_family = AF_UNSPEC;
  if (name) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&message) +
                                                NLMSG_ALIGN(message.header.nlmsg_len));
    attribute->rta_type = IFLA_IFNAME;
    attribute->rta_len = RTA_LENGTH(name->size() + 1);
    std::memcpy(RTA_DATA(attribute), name->c_str(), name->size() + 1);
    // For "eth0" the header and ifinfomsg take 32 bytes, the attribute is 4 + 5 = 9 bytes padded
    // to 12, and the message length becomes 44.
    message.header.nlmsg_len = NLMSG_ALIGN(message.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    throwErrno("netlink send");
  }

  std::vector<NetlinkLink> result;
  std::vector<char> buffer(64 * 1024);
  // A dump can span several datagrams, so reading goes on until a message inside one of them ends
  // the request.
  for (;;) {
    const ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      throwErrno("netlink receive");
    }
    int remaining = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_seq != sequence_) continue;  // an answer to an earlier, abandoned request
      if (header->nlmsg_type == NLMSG_DONE) return result;
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        // The kernel sends negative errno values here; 0 is a plain acknowledgement.
        if (error->error == 0) return result;
        // For a lookup by name, EINVAL counts as "no such interface" just like ENODEV. A dump
        // passes no name, so the same codes throw.
        if (name && (error->error == -ENODEV || error->error == -EINVAL)) return result;
        errno = -error->error;
        throwErrno("netlink request");
      }
      if (header->nlmsg_type == RTM_NEWLINK) {
        result.push_back(parseLink(header));
        // A lookup gets a single link message and no NLMSG_DONE, so reading on would block.
        if (name) return result;
      }
    }
  }
}

RouteNetlinkEvents::RouteNetlinkEvents()
    : fd_(openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR)) {}

RouteNetlinkEvents::~RouteNetlinkEvents() { ::close(fd_); }

std::vector<NetlinkChange> RouteNetlinkEvents::read(std::chrono::milliseconds timeout, int wakeFd) {
  // The second entry is polled only when wakeFd is not negative.
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
  // A time-out, a failed or interrupted poll and a wake-up alone all give an empty list. wakeFd is
  // not read here, so the caller has to drain it.
  if (ready <= 0 || !(fds[0].revents & POLLIN)) return {};

  std::vector<char> buffer(64 * 1024);
  // MSG_DONTWAIT keeps the call from blocking past the time-out if the data is gone after all.
  const ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (received < 0) {
    if (errno == ENOBUFS) return {NetlinkChange{NetlinkChange::Kind::linkChanged, 0, {}, 0}};
    return {};
  }
  std::vector<NetlinkChange> changes;
  int remaining = static_cast<int>(received);
  for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
       header = NLMSG_NEXT(header, remaining)) {
    switch (header->nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK: {
        NetlinkLink link = parseLink(header);
        changes.push_back({header->nlmsg_type == RTM_NEWLINK ? NetlinkChange::Kind::linkChanged
                                                             : NetlinkChange::Kind::linkRemoved,
                           link.index, std::move(link.name), 0});
        break;
      }
      case RTM_NEWADDR:
      case RTM_DELADDR: {
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
        // Address messages identify the interface by index alone, so the name stays empty.
        changes.push_back({NetlinkChange::Kind::addressChanged,
                           static_cast<int>(address->ifa_index), {}, address->ifa_family});
        break;
      }
      default:
        break;
    }
  }
  return changes;
}

}  // namespace platform::macos
