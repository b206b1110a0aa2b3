#include "guest-agent/HttpUrl.h"

#include <algorithm>
#include <charconv>

namespace guest_agent {
namespace {

constexpr std::string_view kHttpScheme = "http://";

bool isUnsafeByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Refusing 0x20 and below keeps CR and LF out of the request line and the Host header built from
  // the URL.
  return byte <= 0x20 || byte >= 0x7F;
}

bool startsWithHttpScheme(std::string_view url) {
  const auto sameLetter = [](char expected, char actual) {
    return expected == (actual >= 'A' && actual <= 'Z' ? actual - 'A' + 'a' : actual);
  };
  return url.size() >= kHttpScheme.size() &&
         std::equal(kHttpScheme.begin(), kHttpScheme.end(), url.begin(), sameLetter);
}

bool isValidPort(std::string_view port) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit, so the end check refuses "80a"; a number too large
  // for unsigned comes back as an error.
  return !port.empty() && error == std::errc() && end == port.data() + port.size() && value >= 1 &&
         value <= 65535;
}

}  // namespace

std::variant<HttpUrl, std::string> parseHttpUrl(std::string_view url) {
  if (url.empty()) return std::string("The URL is empty.");
  if (url.size() > kMaxHttpUrlBytes) {
    return "The URL is longer than " + std::to_string(kMaxHttpUrlBytes) + " bytes.";
  }
  if (std::any_of(url.begin(), url.end(), isUnsafeByte)) {
    return std::string("The URL contains a blank, a control character or a non-ASCII byte.");
  }
  if (!startsWithHttpScheme(url)) return std::string("Only http URLs can be probed.");
  url.remove_prefix(kHttpScheme.size());
  if (const std::size_t fragment = url.find('#'); fragment != std::string_view::npos) {
    url = url.substr(0, fragment);
  }
  const std::size_t authorityEnd = std::min(url.find_first_of("/?"), url.size());
  const std::string_view authority = url.substr(0, authorityEnd);
  std::string_view target = url.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) {
    return std::string("URLs with user information are not probed.");
  }

  std::string_view host = authority;
  std::string_view port = "80";
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::string("The URL's host is malformed.");
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::string("The URL's host is malformed.");
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::string("The URL has no host.");
  if (!isValidPort(port)) return std::string("The URL's port is not a number from 1 to 65535.");

  std::string path;
  if (target.empty() || target.front() == '?') path.push_back('/');
  path.append(target);
  return HttpUrl{std::string(host), std::string(port), std::string(authority), std::move(path)};
}

}  // namespace guest_agent
