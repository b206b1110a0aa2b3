#pragma once
// The Matter TLV form of operational certificates (RCAC, ICAC, NOC), which devices receive in
// place of X.509 DER, and its conversion to and from DER. The signature is carried over, so a
// certificate converted to TLV and back is the same DER, byte for byte, and still verifies.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::crypto {

// The largest TLV certificate accepted (the form is always smaller than its DER).
inline constexpr size_t kMaxTlvCertificateLength = 600;

// Converts a DER certificate to its TLV form. The certificate must use only what the form
// carries: version 3, ECDSA-SHA256 over P-256, a name of one attribute per part (the standard
// attributes and the Matter ids), and the basic-constraints, key-usage and extended-key-usage
// extensions as critical and the key identifiers as non-critical ones; anything else, or DER
// that would not come back byte for byte, gives kUnsupportedCertFormat. A malformed certificate
// gives kInvalidArgument. `tlv` is replaced only on success. Pure; safe on any thread.
Error convertX509ToMatterTlv(std::span<const uint8_t> der, std::vector<uint8_t>& tlv);

// Converts a TLV certificate back to DER. kInvalidArgument for malformed or over-long TLV (wrong
// tags, types or lengths); kUnsupportedCertFormat for a name attribute or algorithm the form
// does not define. `der` is replaced only on success. Pure; safe on any thread.
Error convertMatterTlvToX509(std::span<const uint8_t> tlv, std::vector<uint8_t>& der);

}  // namespace matter::crypto
