#pragma once
// A UDP socket of the controller, dual-stack (IPv6 with IPv4-mapped addresses), bound in the
// network namespace of the thread that opens it, and the address of a peer.
//
// IpEndpoint is a plain value. UdpSocket: sends are safe from any thread; one thread receives.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/UniqueFd.h"

namespace matter::ip {

// An IPv6 or IPv4 address (held IPv4-mapped), a port and, for a link-local address, its interface.
struct IpEndpoint {
  sockaddr_in6 address{};

  // Parses "::1", "fe80::1%lo", "127.0.0.1"; nullopt for anything else.
  static std::optional<IpEndpoint> parse(const std::string& ip, uint16_t port, const std::string& interface = {});
  // The address without port: "::1", "127.0.0.1" (IPv4-mapped shown as IPv4), "fe80::1%lo".
  std::string ip() const;
  uint16_t port() const { return ntohs(address.sin6_port); }
  friend bool operator==(const IpEndpoint& a, const IpEndpoint& b);
};

class UdpSocket {
 public:
  // Binds a non-blocking, close-on-exec socket to `port` (0: any free port) on every address.
  // Throws std::system_error when the system refuses.
  explicit UdpSocket(uint16_t port = 0);

  int fd() const { return fd_.get(); }
  uint16_t localPort() const { return port_; }
  // Sends one datagram; false when the system refuses it (no route, buffer full).
  bool send(const IpEndpoint& to, std::span<const uint8_t> datagram) const;
  // Takes one waiting datagram (up to 64 KiB); nullopt when none waits.
  std::optional<std::pair<IpEndpoint, std::vector<uint8_t>>> receive() const;

 private:
  platform::posix::UniqueFd fd_;
  uint16_t port_ = 0;
};

}  // namespace matter::ip
