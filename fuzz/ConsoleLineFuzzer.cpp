// The guest's console text, which the guest controls entirely, through the line sanitiser: the
// result must be well-formed UTF-8 without ESC or any other control character but TAB, and
// without white space at either end, so no guest line can move the log's cursor or forge a line.

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "host-app/vm/ConsoleLineSanitizer.h"
#include "host-app/vm/UnicodeCharacterSets.h"
#include "host-app/vm/Utf8.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line =
      norvo::vm::sanitizeConsoleLine({reinterpret_cast<const char*>(data), size});
  require(norvo::vm::decodeUtf8Lossy(line) == line);
  require(line.size() <= 3 * size);
  char32_t first = 0;
  char32_t last = 0;
  for (std::size_t position = 0; position < line.size();) {
    const char32_t scalar = norvo::vm::decodeNextScalar(line, position);
    require(scalar == U'\t' || !norvo::vm::isControlCharacter(scalar));
    if (first == 0) first = scalar;
    last = scalar;
  }
  if (!line.empty()) {
    require(!norvo::vm::isWhitespaceOrNewline(first) && !norvo::vm::isWhitespaceOrNewline(last));
  }
  return 0;
}
