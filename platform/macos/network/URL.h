#pragma once
// A parsed absolute URL of the form scheme "://" authority path ["?" query] ["#" fragment], the
// only form the application builds or opens. Parsing is strict: text that is not such a URL
// (spaces, control bytes, a bad port, an unbalanced IPv6 bracket) gives no URL at all.
//
// Thread safety: a plain value, safe to copy between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::macos {

class URL {
 public:
  // Returns the URL for `text`, or nothing when `text` is not a valid absolute URL.
  // The scheme is lowercased; every other part is kept as written.
  static std::optional<URL> parse(std::string_view text);

  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // The host as written without IPv6 brackets ("10.0.0.5", "::1", "localhost"); may be empty
  // ("norvo://").
  const std::string& host() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }
  // The path and query as sent in an HTTP request line: "/" when the URL has no path.
  std::string pathAndQuery() const;

  friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

 private:
  URL() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::string query_;
};

}  // namespace platform::macos
