/*
 * Tries the text as IPv4, then as IPv6, in a local value that is copied out only on success.
 */
#include "platform/matter/network/IPAddress.h"

#include <arpa/inet.h>

#include <string>

namespace matter::network {

bool IPAddress::fromString(std::string_view text, IPAddress& out) {
  // inet_pton needs a terminating null, which a string_view does not promise.
  const std::string terminated(text);
  IPAddress parsed;
  if (inet_pton(AF_INET, terminated.c_str(), parsed.bytes.data()) == 1) {
    parsed.family = Family::kIPv4;
  } else if (inet_pton(AF_INET6, terminated.c_str(), parsed.bytes.data()) == 1) {
    parsed.family = Family::kIPv6;
  } else {
    return false;
  }
  out = parsed;
  return true;
}

}  // namespace matter::network
