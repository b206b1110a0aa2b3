/*
 * Splits an absolute URL into scheme, host, port, path and query, and gives no URL as soon as a
 * part breaks its rule. The scheme is cut off first, then the authority up to the first "/", "?"
 * or "#", and last the tail into path, query and fragment. The fragment is checked but kept only
 * within the full text, so pathAndQuery leaves it out.
 */
#include "platform/macos/network/URL.h"

#include <algorithm>
#include <cctype>

namespace platform::macos {
namespace {

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Characters allowed unescaped in a host name, path, query or fragment (RFC 3986 unreserved,
// sub-delims, ':' and '@' and '/' and '?'), plus '%' which must start a valid escape.
bool isUrlChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(c) != std::string_view::npos;
}

bool hasValidEscapes(std::string_view part) {
  for (size_t i = 0; i < part.size(); ++i) {
    if (!isUrlChar(part[i])) return false;
    if (part[i] == '%') {
      // Two characters must follow the percent sign: "%4" fails because i + 2 equals the size, 2,
      // while "%41" goes on to the digit check.
      if (i + 2 >= part.size()) return false;
      if (!std::isxdigit(static_cast<unsigned char>(part[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(part[i + 2]))) {
        return false;
      }
      i += 2;
    }
  }
  return true;
}

bool isHostNameChar(char c) {
  return isUrlChar(c) && c != '/' && c != '?' && c != '@' && c != ':' && c != '%';
}

std::optional<std::uint16_t> parsePort(std::string_view digits) {
  // Five digits keep the value at 99999 or below, so it cannot overflow before the range check.
  // "00080" gives 80, "000080" is refused, and so is a colon with nothing after it.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  URL url;
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, schemeEnd);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
      !std::all_of(scheme.begin(), scheme.end(), isSchemeChar)) {
    return std::nullopt;
  }
  url.scheme_.reserve(scheme.size());
  for (char c : scheme) url.scheme_.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));

  std::string_view rest = text.substr(schemeEnd + 3);
  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no user information

  std::string_view host;
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        })) {
      return std::nullopt;
    }
    // Only a port may follow the bracket: "[::1]:80" leaves ":80", while "[::1]x" is refused.
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    // An unbracketed host ends at the first colon, so a bare "::1" gives an empty host and the
    // port text ":1", which parsePort refuses.
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    if (!std::all_of(host.begin(), host.end(), isHostNameChar)) return std::nullopt;
  }
  if (hasPort) {
    url.port_ = parsePort(portText);
    if (!url.port_) return std::nullopt;
  }
  url.host_ = std::string(host);

  // The fragment comes off before the query is looked for, because a "?" after "#" belongs to the
  // fragment: "/a#b?c" has the path "/a" and no query.
  const size_t fragmentStart = tail.find('#');
  const std::string_view fragment = fragmentStart == std::string_view::npos ? std::string_view{} : tail.substr(fragmentStart + 1);
  tail = tail.substr(0, fragmentStart);
  const size_t queryStart = tail.find('?');
  const std::string_view path = tail.substr(0, queryStart);
  const std::string_view query = queryStart == std::string_view::npos ? std::string_view{} : tail.substr(queryStart + 1);
  if (!hasValidEscapes(path) || !hasValidEscapes(query) || !hasValidEscapes(fragment)) return std::nullopt;
  url.path_ = std::string(path);
  // The "?" is stored with the query so that pathAndQuery can simply append it, and "/a?" stays
  // distinct from "/a".
  url.query_ = queryStart == std::string_view::npos ? std::string{} : "?" + std::string(query);
  url.text_ = std::string(text);
  return url;
}

std::string URL::pathAndQuery() const {
  return (path_.empty() ? std::string("/") : path_) + query_;
}

}  // namespace platform::macos
