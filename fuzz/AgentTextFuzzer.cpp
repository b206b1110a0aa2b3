// The guest agent's checks of text the host sends, on raw bytes: the unit-name check that keeps
// a name from becoming an option or a path of systemctl, the URL parser that gates every health
// probe, and the escaping of peer text for log lines. Each result must keep its promise.

#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "common/text/Utf8.h"
#include "fuzz/FuzzTarget.h"
#include "guest-agent/HttpUrl.h"
#include "guest-agent/ServiceName.h"
#include "guest-agent/Utf8Text.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool hasLineBreakingByte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return true;
  }
  return false;
}

void checkServiceName(std::string_view text) {
  if (!guest_agent::isValidServiceName(text)) return;
  require(!text.empty() && text.front() != '-');
  require(text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos);
  require(norvo::text::isValidUtf8(text));
}

void checkUrl(std::string_view text) {
  const auto parsed = guest_agent::parseHttpUrl(text);
  if (parsed.index() != 0) {
    require(!std::get<std::string>(parsed).empty());
    return;
  }
  const guest_agent::HttpUrl& url = std::get<guest_agent::HttpUrl>(parsed);
  require(!url.host.empty() && !url.target.empty() && url.target.front() == '/');
  require(!hasLineBreakingByte(url.hostHeader) && !hasLineBreakingByte(url.target));
  require(!url.port.empty());  // leading zeros are allowed: "0080" is port 80
  const unsigned long port = std::stoul(url.port);
  require(port >= 1 && port <= 65535);
}

void checkEscaping(std::string_view text) {
  const std::string escaped = guest_agent::escapeControlCharacters(text);
  require(norvo::text::isValidUtf8(escaped));
  for (const char c : escaped) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 && byte != 0x7f);
  }
  if (norvo::text::isValidUtf8(text)) {
    const std::string trimmed = guest_agent::trimWhitespaceAndNewlines(text);
    require(trimmed.size() <= text.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkServiceName(text);
  checkUrl(text);
  checkEscaping(text);
  return 0;
}
