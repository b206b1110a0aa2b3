// The guest's console text, which the guest controls entirely, through the line sanitiser: the
// result must be well-formed UTF-8 without ESC or any other control character but TAB, and
// without white space at either end, so no guest line can move the log's cursor or forge a line.

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "common/text/Utf8.h"
#include "common/text/WhiteSpace.h"
#include "host-app/vm/ConsoleLineSanitizer.h"
#include "host-app/vm/UnicodeCharacterSets.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line =
      norvo::vm::sanitizeConsoleLine({reinterpret_cast<const char*>(data), size});
  const auto scalars = norvo::text::decodeUtf8(line);
  require(scalars.has_value());
  require(line.size() <= 3 * size);
  for (const char32_t scalar : *scalars) {
    require(scalar == U'\t' || !norvo::vm::isControlCharacter(scalar));
  }
  if (!scalars->empty()) {
    require(!norvo::text::isWhitespaceOrNewline(scalars->front()) &&
            !norvo::text::isWhitespaceOrNewline(scalars->back()));
  }
  return 0;
}
