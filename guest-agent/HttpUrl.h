#pragma once
// The plain-HTTP URLs the health probe accepts.
//
// Thread safety: pure functions; safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace guest_agent {

// The longest URL probed, in bytes: the length every HTTP peer is expected to take.
inline constexpr std::size_t kMaxHttpUrlBytes = 8000;

struct HttpUrl {
  std::string host;      // a name or an address; an IPv6 address without its brackets
  std::string port;      // decimal, "80" when the URL names none
  std::string hostHeader;  // the authority as written, for the Host header
  std::string target;    // path and query, "/" when empty; the fragment is dropped
};

// The URL split into its parts, or the reason it is refused: only "http" URLs (in any letter
// case) with a host, an optional port of 1 to 65535 and no user info, of at most
// kMaxHttpUrlBytes bytes, are probed, and no byte may be a control character, a blank or
// non-ASCII (nothing that could change the request's lines).
std::variant<HttpUrl, std::string> parseHttpUrl(std::string_view url);

}  // namespace guest_agent
