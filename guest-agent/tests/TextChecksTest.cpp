#include <gtest/gtest.h>

#include <string>

#include "guest-agent/ConnectionListener.h"
#include "guest-agent/HttpUrl.h"
#include "guest-agent/ServiceName.h"
#include "guest-agent/Utf8Text.h"

namespace {

using guest_agent::isValidServiceName;

TEST(ServiceNameTest, LettersMarksNumbersAndThreeSignsOfAnyScript) {
  struct Row {
    const char* what;
    std::string name;
    bool valid;
  } rows[] = {
      {"the unit name", "norvo-vesk", true},
      {"dot and suffix", "norvo-vesk.service", true},
      {"underscore", "my_unit", true},
      {"letters and digits", "unit42", true},
      {"Cyrillic letters", "служба", true},
      {"CJK letters", "服务", true},
      {"combining mark", "cafe\xCC\x81", true},
      {"Arabic-Indic digits", "\xD9\xA1\xD9\xA2", true},
      {"a single dot", ".", true},
      {"empty", "", false},
      {"blank", "norvo vesk", false},
      {"slash", "../etc/passwd", false},
      {"at sign", "getty@tty1", false},
      {"colon", "a:b", false},
      {"backslash", "a\\b", false},
      {"quote", "a'b", false},
      {"newline", "a\nb", false},
      {"NUL", std::string("a\0b", 3), false},
      {"single option letter", "-h", false},
      {"long option", "--help", false},
      {"symbol", "a+b", false},
      {"emoji", "\xF0\x9F\x98\x80", false},
      {"no-break space", "a\xC2\xA0" "b", false},
      {"invalid UTF-8", "a\xFF", false},
      {"overlong slash", "\xC0\xAF", false},
      {"encoded surrogate", "\xED\xA0\x80", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.valid, isValidServiceName(row.name));
  }
  // systemd's limit: 255 bytes, counted in bytes whatever the script.
  EXPECT_TRUE(isValidServiceName(std::string(255, 'a')));
  EXPECT_FALSE(isValidServiceName(std::string(256, 'a')));
  EXPECT_FALSE(isValidServiceName(std::string(3 << 20, 'a')));
  std::string cyrillic;
  while (cyrillic.size() < 254) cyrillic += "\xD0\xB6";
  EXPECT_TRUE(isValidServiceName(cyrillic));
  EXPECT_FALSE(isValidServiceName(cyrillic + "\xD0\xB6"));
}

// Unicode blanks count, not just ASCII ones: the ideographic space, line separator, next line and
// no-break space all go. Blanks inside the text stay, and text made only of blanks becomes empty.
TEST(Utf8TextTest, TrimsUnicodeWhitespaceAndNewlinesAtBothEnds) {
  struct Row {
    std::string text;
    std::string trimmed;
  } rows[] = {
      {"active\n", "active"},
      {"\t a b \r\n", "a b"},
      {"\xE3\x80\x80wide\xE2\x80\xA8", "wide"},
      {"\xC2\x85x\xC2\xA0", "x"},
      {"", ""},
      {" \n ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.trimmed, guest_agent::trimWhitespaceAndNewlines(row.text));
  }
}

TEST(Utf8TextTest, EscapesWhatCouldForgeALogLine) {
  struct Row {
    std::string text;
    std::string escaped;
  } rows[] = {
      {"plain text", "plain text"},
      {"a\nb", "a\\u{A}b"},
      {"a\r\x1B[31m", "a\\u{D}\\u{1B}[31m"},
      {"a\\u{A}", "a\\\\u{A}"},
      {"bad\xFF", "bad\\xFF"},
      {"\xC2\x85", "\\u{85}"},
      {"\xE2\x80\xA8", "\\u{2028}"},
      {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.escaped, guest_agent::escapeControlCharacters(row.text));
  }
}

TEST(HttpUrlTest, OnlyPlainHttpUrlsThatCannotChangeTheRequest) {
  struct Row {
    std::string url;
    bool accepted;
    std::string host = "", port = "", target = "";
  } rows[] = {
      {"http://localhost:4859", true, "localhost", "4859", "/"},
      {"HTTP://127.0.0.1/health?x=1#frag", true, "127.0.0.1", "80", "/health?x=1"},
      {"http://[::1]:8080/a", true, "::1", "8080", "/a"},
      {"http://host?q", true, "host", "80", "/?q"},
      {"", false},
      {"https://localhost:4859", false},
      {"file:///etc/passwd", false},
      {"localhost:4859", false},
      {"http://", false},
      {"http://:80/", false},
      {"http://host:0/", false},
      {"http://host:65536/", false},
      {"http://host:x/", false},
      {"http://user:pw@host/", false},
      {"http://host/a b", false},
      {"http://host/\r\nX-Injected: 1", false},
      {"http://h\xC3\xB6st/", false},
      {"http://[::1/", false},
      {"http://h/" + std::string(guest_agent::kMaxHttpUrlBytes - 9, 'a'), true, "h", "80",
       "/" + std::string(guest_agent::kMaxHttpUrlBytes - 9, 'a')},
      {"http://h/" + std::string(guest_agent::kMaxHttpUrlBytes - 8, 'a'), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url.substr(0, 80));
    const auto parsed = guest_agent::parseHttpUrl(row.url);
    ASSERT_EQ(row.accepted, std::holds_alternative<guest_agent::HttpUrl>(parsed));
    if (const auto* url = std::get_if<guest_agent::HttpUrl>(&parsed)) {
      EXPECT_EQ(row.host, url->host);
      EXPECT_EQ(row.port, url->port);
      EXPECT_EQ(row.target, url->target);
    } else {
      EXPECT_FALSE(std::get<std::string>(parsed).empty());
    }
  }
}

// In vsock addressing 2 is the host. The refused values include its neighbours, the reserved 0 and
// 1, and the all-ones wildcard.
TEST(VsockPeerTest, OnlyTheHostMayConnect) {
  EXPECT_TRUE(guest_agent::isAllowedVsockPeer(2));
  for (std::uint32_t cid : {0u, 1u, 3u, 42u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(cid);
    EXPECT_FALSE(guest_agent::isAllowedVsockPeer(cid));
  }
}

}  // namespace
