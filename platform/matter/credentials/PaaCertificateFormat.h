#pragma once
// The stack's format check of a product attestation authority (PAA) certificate, as its trust
// store applies it before trusting a file. Pure function, safe on any thread.

#include <cstdint>
#include <span>

#include "platform/matter/core/Error.h"

namespace matter::credentials {

// Success when `certificate` is exactly one DER X.509 v3 certificate with a P-256 key, an
// ECDSA-SHA256 signature, basic constraints that are critical and make it a CA (path length at
// most 1 when given), a critical key usage with keyCertSign and cRLSign, a 20-byte subject key
// identifier, and an authority key identifier, when present, of 20 bytes. kInvalidArgument
// otherwise.
Error verifyPaaCertificateFormat(std::span<const uint8_t> certificate);

}  // namespace matter::credentials
