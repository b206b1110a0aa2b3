// Onboarding codes as a user types or a camera reads them: the QR text and the manual pairing
// code parsers, and base-38 on its own. A code that parses must generate again and parse back to
// the same payload, so nothing the parser accepts is a payload the rest of pairing cannot hold.

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "platform/matter/setup/Base38.h"
#include "platform/matter/setup/SetupPayload.h"

namespace {

using namespace matter::setup;

void require(bool condition) {
  if (!condition) std::abort();
}

void checkQRCode(std::string_view text) {
  SetupPayload payload;
  if (!parseQRCode(text, payload).ok()) return;
  std::string again;
  require(generateQRCode(payload, again, true).ok());
  SetupPayload reparsed;
  require(parseQRCode(again, reparsed).ok() && reparsed == payload);
}

void checkManualCode(std::string_view text) {
  SetupPayload payload;
  if (!parseManualCode(text, payload).ok()) return;
  std::string again;
  require(generateManualCode(payload, again).ok());
  SetupPayload reparsed;
  require(parseManualCode(again, reparsed).ok() && reparsed == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkQRCode(text);
  checkManualCode(text);
  if (const auto bytes = base38Decode(text)) {
    require(base38Decode(base38Encode(*bytes)) == bytes);
  }
  return 0;
}
