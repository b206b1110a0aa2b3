#pragma once
// The NOCSR elements a device returns to a CSR request: a TLV structure holding its DER
// certificate signing request (context tag 1) and the commissioner's CSR nonce (context tag 2),
// possibly followed by vendor-reserved members. Pure functions, safe on any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::credentials {

// Reads the CSR and the nonce out of `elements`; both point into it. The nonce is empty when the
// elements carry none. kInvalidArgument when the encoding is malformed or has no CSR.
Error decodeNocsrElements(std::span<const uint8_t> elements, std::span<const uint8_t>& csr,
                          std::span<const uint8_t>& nonce);

// Encodes `csr` and `nonce` as NOCSR elements into `out`.
Error encodeNocsrElements(std::span<const uint8_t> csr, std::span<const uint8_t> nonce, std::vector<uint8_t>& out);

}  // namespace matter::credentials
