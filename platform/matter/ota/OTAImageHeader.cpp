/*
 * Reads, writes and checks OTA image files, laid out as a 16-byte little-endian prefix, a TLV
 * header and the payload. parseOTAImageHeader checks the prefix and lets decodeFields read the
 * TLV, and verifyOTAImage builds on it by hashing what follows. encodeOTAImage writes the same
 * layout, taking payload size and digest from the payload itself. The functions share no state
 * beyond the tag numbers and limits, so they can be called in any order.
 */
#include "platform/matter/ota/OTAImageHeader.h"

#include <openssl/sha.h>

#include "platform/matter/core/TlvStructure.h"

namespace matter::ota {
namespace {

constexpr size_t kPrefixSize = 4 + 8 + 4;  // file identifier, total size, header size
constexpr size_t kMaxVersionString = 64;
// Without this cap a corrupt header size would look like a buffer that is merely too short, and a
// caller might go on reading for more.
constexpr uint32_t kMaxHeaderSize = 0x10000;

// These values are the context tags in the file, so changing one breaks existing images. They also
// serve as bit positions in decodeFields and must stay below 32 to be tracked there.
enum HeaderTag : uint8_t {
  kVendorId = 0,
  kProductId = 1,
  kSoftwareVersion = 2,
  kSoftwareVersionString = 3,
  kPayloadSize = 4,
  kMinApplicableVersion = 5,
  kMaxApplicableVersion = 6,
  kReleaseNotesUrl = 7,
  kImageDigestType = 8,
  kImageDigest = 9,
};

// The caller must have checked that offset + width lies within the bytes, and width may be at most
// 8. The bytes 1E F1 EE 1B read as 0x1BEEF11E. The cast comes before the shift because a promoted
// int could not be shifted by 32 or more.
uint64_t readLittleEndian(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

// The lowest byte goes first: 300 in width 4 becomes 2C 01 00 00.
void appendLittleEndian(std::vector<uint8_t>& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> sha256(std::span<const uint8_t> data) {
  std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

Error decodeFields(std::span<const uint8_t> encoding, OTAImageHeader& header) {
  uint32_t seen = 0;
  Error e = tlv::forEachContextField(encoding, [&](uint32_t tag, const tlv::TLVReader& reader) {
    std::string_view text;
    std::span<const uint8_t> bytes;
    // The optional versions are read through this temporary, so a field that is absent leaves its
    // optional empty rather than 0.
    uint32_t value = 0;
    Error f;
    switch (tag) {
      case kVendorId: f = reader.get(header.vendorId); break;
      case kProductId: f = reader.get(header.productId); break;
      case kSoftwareVersion: f = reader.get(header.softwareVersion); break;
      case kSoftwareVersionString:
        f = reader.getString(text);
        header.softwareVersionString = text;
        break;
      case kPayloadSize: f = reader.get(header.payloadSize); break;
      case kMinApplicableVersion:
        f = reader.get(value);
        header.minApplicableVersion = value;
        break;
      case kMaxApplicableVersion:
        f = reader.get(value);
        header.maxApplicableVersion = value;
        break;
      case kReleaseNotesUrl:
        f = reader.getString(text);
        header.releaseNotesUrl = text;
        break;
      case kImageDigestType: f = reader.get(header.imageDigestType); break;
      case kImageDigest:
        f = reader.getBytes(bytes);
        header.imageDigest.assign(bytes.begin(), bytes.end());
        break;
      default: break;  // fields of later versions are skipped
    }
    // Shifting a 32-bit value by 32 or more is undefined, hence the guard. Bits of unknown lower
    // tags do no harm, as the mask below ignores them.
    if (tag < 32) seen |= 1u << tag;
    return f;
  });
  if (!e.ok()) return e;
  // The mask is 0x31F: bits 0 to 4, 8 and 9. A header without a digest yields at most 0x11F under
  // it and is refused, while tags 5 to 7 may be missing.
  constexpr uint32_t kRequired = (1u << kVendorId) | (1u << kProductId) | (1u << kSoftwareVersion) |
                                 (1u << kSoftwareVersionString) | (1u << kPayloadSize) |
                                 (1u << kImageDigestType) | (1u << kImageDigest);
  if ((seen & kRequired) != kRequired || header.softwareVersionString.empty() ||
      header.softwareVersionString.size() > kMaxVersionString) {
    return Error(errors::kInvalidArgument);
  }
  return Error();
}

}  // namespace

// The outputs are written only after every check has passed, so on failure the caller's header and
// headerEnd keep their values.
Error parseOTAImageHeader(std::span<const uint8_t> bytes, OTAImageHeader& header, uint64_t* headerEnd) {
  if (bytes.size() < kPrefixSize) return Error(errors::kBufferTooSmall);
  if (readLittleEndian(bytes, 0, 4) != kOtaFileIdentifier) return Error(errors::kInvalidArgument);
  const uint64_t totalSize = readLittleEndian(bytes, 4, 8);
  const uint64_t headerSize = readLittleEndian(bytes, 12, 4);
  if (headerSize == 0 || headerSize > kMaxHeaderSize) return Error(errors::kInvalidArgument);
  // The prefix check above guarantees that this subtraction cannot wrap.
  if (bytes.size() - kPrefixSize < headerSize) return Error(errors::kBufferTooSmall);
  OTAImageHeader parsed;
  if (Error e = decodeFields(bytes.subspan(kPrefixSize, headerSize), parsed); !e.ok()) return e;
  const uint64_t payloadStart = kPrefixSize + headerSize;
  // With a header of 100 bytes and a payload of 1000, the total must be 1116. The first comparison
  // keeps the subtraction from wrapping. The total is not compared with bytes.size(), because the
  // caller may pass just the start of a file.
  if (totalSize < payloadStart || totalSize - payloadStart != parsed.payloadSize) return Error(errors::kInvalidArgument);
  header = std::move(parsed);
  if (headerEnd != nullptr) *headerEnd = payloadStart;
  return Error();
}

Error encodeOTAImage(OTAImageHeader header, std::span<const uint8_t> payload, std::vector<uint8_t>& image) {
  if (header.softwareVersionString.empty() || header.softwareVersionString.size() > kMaxVersionString) {
    return Error(errors::kInvalidArgument);
  }
  // The header is a by-value copy, so whatever the caller had in these three fields is replaced
  // without touching its own object.
  header.payloadSize = payload.size();
  header.imageDigestType = kDigestSha256;
  header.imageDigest = sha256(payload);
  tlv::TLVWriter writer;
  // Each write runs only while the earlier ones succeeded, so the first error survives to the
  // single check after finalize.
  Error e = writer.startContainer(tlv::anonymousTag(), tlv::ElementType::kStructure);
  if (e.ok()) e = writer.putUnsigned(tlv::contextTag(kVendorId), header.vendorId);
  if (e.ok()) e = writer.putUnsigned(tlv::contextTag(kProductId), header.productId);
  if (e.ok()) e = writer.putUnsigned(tlv::contextTag(kSoftwareVersion), header.softwareVersion);
  if (e.ok()) e = writer.putString(tlv::contextTag(kSoftwareVersionString), header.softwareVersionString);
  if (e.ok()) e = writer.putUnsigned(tlv::contextTag(kPayloadSize), header.payloadSize);
  // Unset optional fields are left out instead of written as 0, so parsing finds them absent
  // again.
  if (e.ok() && header.minApplicableVersion) e = writer.putUnsigned(tlv::contextTag(kMinApplicableVersion), *header.minApplicableVersion);
  if (e.ok() && header.maxApplicableVersion) e = writer.putUnsigned(tlv::contextTag(kMaxApplicableVersion), *header.maxApplicableVersion);
  if (e.ok() && !header.releaseNotesUrl.empty()) e = writer.putString(tlv::contextTag(kReleaseNotesUrl), header.releaseNotesUrl);
  if (e.ok()) e = writer.putUnsigned(tlv::contextTag(kImageDigestType), header.imageDigestType);
  if (e.ok()) e = writer.putBytes(tlv::contextTag(kImageDigest), header.imageDigest);
  if (e.ok()) e = writer.endContainer();
  std::vector<uint8_t> tlv;
  if (e.ok()) e = writer.finalize(tlv);
  if (!e.ok()) return e;
  // The output is cleared only once the TLV is complete, so an error leaves it as it was. The
  // payload must not be a view into this vector, since clearing it would invalidate the bytes
  // still to be copied.
  image.clear();
  appendLittleEndian(image, kOtaFileIdentifier, 4);
  appendLittleEndian(image, kPrefixSize + tlv.size() + payload.size(), 8);
  appendLittleEndian(image, tlv.size(), 4);
  image.insert(image.end(), tlv.begin(), tlv.end());
  image.insert(image.end(), payload.begin(), payload.end());
  return Error();
}

bool verifyOTAImage(std::span<const uint8_t> image) {
  OTAImageHeader header;
  uint64_t payloadStart = 0;
  if (!parseOTAImageHeader(image, header, &payloadStart).ok()) return false;
  // Parsing only compared the sizes the file declares; this compares them with the bytes present,
  // so a truncated image or one with trailing bytes fails. The subtraction cannot wrap, as parsing
  // required the whole header to be there.
  if (image.size() - payloadStart != header.payloadSize || header.imageDigestType != kDigestSha256) return false;
  return sha256(image.subspan(payloadStart)) == header.imageDigest;
}

}  // namespace matter::ota
