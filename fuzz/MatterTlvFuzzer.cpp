// TLV as a device or a certificate writes it: every element is walked, containers entered and
// left, and each value read as its type says. An element the reader accepts must re-encode
// under the anonymous tag into one element whose length the length scan agrees with.

#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "platform/matter/core/Tlv.h"

namespace {

using namespace matter::tlv;

void require(bool condition) {
  if (!condition) std::abort();
}

void readValue(const TLVReader& reader) {
  switch (reader.getType()) {
    case ElementType::kSignedInteger:
    case ElementType::kUnsignedInteger: {
      int64_t signedValue = 0;
      uint64_t unsignedValue = 0;
      uint8_t small = 0;
      require(reader.get(signedValue).ok() || reader.get(unsignedValue).ok());
      (void)reader.get(small);
      break;
    }
    case ElementType::kBoolean: {
      bool value = false;
      require(reader.get(value).ok());
      break;
    }
    case ElementType::kFloatingPoint: {
      double value = 0;
      require(reader.get(value).ok());
      break;
    }
    case ElementType::kUTF8String: {
      std::string_view value;
      require(reader.getString(value).ok());
      break;
    }
    case ElementType::kByteString: {
      std::span<const uint8_t> value;
      require(reader.getBytes(value).ok());
      break;
    }
    default:
      break;
  }
}

void checkCopy(const TLVReader& reader) {
  std::vector<uint8_t> copy;
  if (!copyElementWithAnonymousTag(reader, copy).ok()) return;
  size_t length = 0;
  require(elementLength(copy, length).ok() && length == copy.size());
}

// Walks the members of the reader's current level.
void walk(TLVReader& reader) {
  while (reader.next().ok()) {
    readValue(reader);
    checkCopy(reader);
    const ElementType type = reader.getType();
    if (type == ElementType::kStructure || type == ElementType::kArray ||
        type == ElementType::kList) {
      require(reader.enterContainer().ok());
      walk(reader);
      require(reader.exitContainer().ok());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> input(data, size);
  TLVReader reader;
  reader.init(input);
  if (reader.next().ok()) {
    size_t length = 0;
    require(elementLength(input, length).ok() && length == reader.element().size());
  }
  reader.init(input);
  walk(reader);
  return 0;
}
