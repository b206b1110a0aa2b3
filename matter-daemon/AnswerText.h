#pragma once
// Copying text into the fixed text buffers of answer messages.
//
// Thread safety: pure functions.

#include <cstddef>
#include <cstring>
#include <string>

namespace matterd {

// Copies at most Size - 1 characters of `text` into `buffer` and ends it with NUL: longer text is
// cut.
template <std::size_t Size>
void copyCut(char (&buffer)[Size], const std::string& text) {
  const std::size_t length = text.size() < Size - 1 ? text.size() : Size - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace matterd
