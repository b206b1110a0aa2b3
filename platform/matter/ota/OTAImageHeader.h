#pragma once

// The header at the start of every OTA image file: a fixed prefix (file identifier, total size,
// header size) and a TLV structure with the image's identity, version, payload size and payload
// digest. Parsed by the OTA provider and the simulated requestor; written by ota-image-tool.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::ota {

inline constexpr uint32_t kOtaFileIdentifier = 0x1BEEF11E;
// The digest type of SHA-256 (the only one written and checked here).
inline constexpr uint8_t kDigestSha256 = 1;

struct OTAImageHeader {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint32_t softwareVersion = 0;
  std::string softwareVersionString;  // 1 to 64 characters
  uint64_t payloadSize = 0;
  std::optional<uint32_t> minApplicableVersion;
  std::optional<uint32_t> maxApplicableVersion;
  std::string releaseNotesUrl;  // empty: none
  uint8_t imageDigestType = kDigestSha256;
  std::vector<uint8_t> imageDigest;
};

// Parses the header from the first bytes of an image file. `headerEnd`, when given, receives the
// offset at which the payload starts. kBufferTooSmall when `bytes` ends inside the header;
// kInvalidArgument for a wrong file identifier, sizes that do not add up or a header whose TLV
// lacks a required field; TLV decoding errors as they arise.
Error parseOTAImageHeader(std::span<const uint8_t> bytes, OTAImageHeader& header, uint64_t* headerEnd = nullptr);

// Builds a whole image file from `header` and `payload`: the payload size and its SHA-256 digest
// are filled in from `payload`. kInvalidArgument for a version string that is empty or longer
// than 64 characters.
Error encodeOTAImage(OTAImageHeader header, std::span<const uint8_t> payload, std::vector<uint8_t>& image);

// True when `image` is a whole image whose payload has the size and SHA-256 digest its header names.
bool verifyOTAImage(std::span<const uint8_t> image);

}  // namespace matter::ota
