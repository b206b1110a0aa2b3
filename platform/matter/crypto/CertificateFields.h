#pragma once
// Single fields of a DER X.509 certificate, read as the stack's attestation code reads them: the
// issuer and subject names in their DER form, the serial number and the authority key identifier.
// The subject key identifier is extractSubjectKeyId in MatterCertificates.h.
//
// Pure functions over their arguments, safe on any thread. Each leaves its output unchanged on
// failure and returns kInvalidArgument when the bytes are not one certificate.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::crypto {

// The issuer's distinguished name, DER-encoded (the Name SEQUENCE, tag and length included).
Error extractIssuerName(std::span<const uint8_t> certificate, std::vector<uint8_t>& name);
// The subject's distinguished name, DER-encoded.
Error extractSubjectName(std::span<const uint8_t> certificate, std::vector<uint8_t>& name);
// The serial number as a big-endian magnitude without sign padding (one byte 0x00 for zero);
// kInvalidArgument also for a negative serial number.
Error extractSerialNumber(std::span<const uint8_t> certificate, std::vector<uint8_t>& serial);
// The key identifier of the authority key identifier extension; kNotFound when the certificate
// has no such extension or it carries no key identifier.
Error extractAuthorityKeyId(std::span<const uint8_t> certificate, std::vector<uint8_t>& keyId);

}  // namespace matter::crypto
