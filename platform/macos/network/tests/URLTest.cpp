#include "platform/macos/network/URL.h"

#include <gtest/gtest.h>

namespace platform::macos {
namespace {

struct ParseCase {
  const char* text;
  bool valid;
  const char* host;
  int port;  // -1: none
  const char* pathAndQuery;
};

TEST(URLTest, ParsesOnlyWellFormedAbsoluteURLs) {
  const ParseCase cases[] = {
      {"http://10.0.0.5:4859", true, "10.0.0.5", 4859, "/"},  // the host probe's form
      {"http://0.0.0.0:4859", true, "0.0.0.0", 4859, "/"},    // a guest without an address
      {"http://[fe80::1]:4859/x?y=1", true, "fe80::1", 4859, "/x?y=1"},
      {"https://example.invalid/path#frag", true, "example.invalid", -1, "/path"},
      {"norvo://", true, "", -1, "/"},                         // the mobile app's scheme
      {"http://10.0.0.5 :4859", false, "", -1, ""},            // space in the host
      {"http://10.0.0.5:48a9", false, "", -1, ""},             // bad port
      {"http://10.0.0.5:65536", false, "", -1, ""},            // port out of range
      {"http://10.0.0.5:", false, "", -1, ""},                 // empty port
      {"http://[fe80::1:4859", false, "", -1, ""},             // unbalanced bracket
      {"http://user@10.0.0.5", false, "", -1, ""},             // user information
      {"http://h/%zz", false, "", -1, ""},                     // broken escape
      {"http://h/%4", false, "", -1, ""},                      // truncated escape
      {"10.0.0.5:4859", false, "", -1, ""},                    // no scheme
      {"1ttp://h", false, "", -1, ""},                         // scheme must start with a letter
      {"http://h\n/", false, "", -1, ""},                      // control byte
  };
  for (const ParseCase& row : cases) {
    SCOPED_TRACE(row.text);
    const auto url = URL::parse(row.text);
    ASSERT_EQ(row.valid, url.has_value());
    if (!url) continue;
    EXPECT_EQ(row.text, url->absoluteString());
    EXPECT_EQ(row.host, url->host());
    EXPECT_EQ(row.port, url->port() ? int{*url->port()} : -1);
    EXPECT_EQ(row.pathAndQuery, url->pathAndQuery());
  }
}

TEST(URLTest, LowercasesTheScheme) {
  EXPECT_EQ("http", URL::parse("HTTP://h")->scheme());
}

}  // namespace
}  // namespace platform::macos
