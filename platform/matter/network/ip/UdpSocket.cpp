/*
 * Carries IPv4 and IPv6 datagrams over one IPv6 socket by holding each IPv4 address in its mapped
 * form. Endpoints from parse() go into send(), and those from receive() can be compared with them
 * or answered directly.
 */
#include "platform/matter/network/ip/UdpSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace matter::ip {

std::optional<IpEndpoint> IpEndpoint::parse(const std::string& ip, uint16_t port, const std::string& interface) {
  IpEndpoint endpoint;
  endpoint.address.sin6_family = AF_INET6;
  endpoint.address.sin6_port = htons(port);
  std::string host = ip;
  std::string scope = interface;
  // A zone in the text wins over `interface`: "fe80::1%lo" gives host "fe80::1" and scope "lo".
  if (const auto percent = host.find('%'); percent != std::string::npos) {
    scope = host.substr(percent + 1);
    host.resize(percent);
  }
  in_addr v4{};
  if (inet_pton(AF_INET6, host.c_str(), &endpoint.address.sin6_addr) == 1) {
    // The scope is dropped for other addresses, so a global address parses even when an interface
    // is named.
    if (!scope.empty() && IN6_IS_ADDR_LINKLOCAL(&endpoint.address.sin6_addr)) {
      endpoint.address.sin6_scope_id = if_nametoindex(scope.c_str());
      // Index 0 means that no such interface exists.
      if (endpoint.address.sin6_scope_id == 0) return std::nullopt;
    }
    return endpoint;
  }
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    uint8_t* bytes = endpoint.address.sin6_addr.s6_addr;
    bytes[10] = bytes[11] = 0xFF;
    std::memcpy(bytes + 12, &v4, 4);
    return endpoint;
  }
  return std::nullopt;
}

std::string IpEndpoint::ip() const {
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1] = {};
  if (IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
    inet_ntop(AF_INET, address.sin6_addr.s6_addr + 12, text, sizeof text);
    return text;
  }
  inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
  std::string out = text;
  char name[IF_NAMESIZE] = {};
  // If the interface has gone since, the address is returned without its zone.
  if (address.sin6_scope_id != 0 && if_indextoname(address.sin6_scope_id, name)) out += std::string("%") + name;
  return out;
}

// Flow information is left out, as it does not identify a peer.
bool operator==(const IpEndpoint& a, const IpEndpoint& b) {
  return a.address.sin6_port == b.address.sin6_port && a.address.sin6_scope_id == b.address.sin6_scope_id &&
         std::memcmp(&a.address.sin6_addr, &b.address.sin6_addr, sizeof(in6_addr)) == 0;
}

UdpSocket::UdpSocket(uint16_t port) {
  fd_ = platform::posix::UniqueFd(::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd_.valid()) throw std::system_error(errno, std::generic_category(), "UDP socket");
  // IPV6_V6ONLY has to be off before bind for the socket to take IPv4 traffic too.
  int off = 0;
  ::setsockopt(fd_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_addr = in6addr_any;
  local.sin6_port = htons(port);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    throw std::system_error(errno, std::generic_category(), "UDP bind");
  }
  // Asks for the bound address, because with port 0 the system chose the port.
  socklen_t length = sizeof local;
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin6_port);
}

bool UdpSocket::send(const IpEndpoint& to, std::span<const uint8_t> datagram) const {
  return ::sendto(fd_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&to.address), sizeof to.address) ==
         static_cast<ssize_t>(datagram.size());
}

std::optional<std::pair<IpEndpoint, std::vector<uint8_t>>> UdpSocket::receive() const {
  // Larger than any UDP payload over IPv4 or plain IPv6, so nothing is cut off.
  std::vector<uint8_t> buffer(65536);
  IpEndpoint from;
  socklen_t length = sizeof from.address;
  const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from.address), &length);
  // An empty datagram gives 0 and is returned as an empty vector.
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  // Keeps the sender's flow information out of replies sent to this endpoint.
  from.address.sin6_flowinfo = 0;
  return std::make_pair(from, std::move(buffer));
}

}  // namespace matter::ip
