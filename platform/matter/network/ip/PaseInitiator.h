#pragma once
// Opens a PASE session with a commissionee: the PBKDF parameter request and response, then the
// SPAKE2+ messages Pake1 to Pake3 on one unsecured exchange, ending in the device's status report.
// On success the secure session is added to the exchange manager.
//
// Blocking: runs on the calling thread (never the manager's I/O thread); safe for concurrent use
// on different peers.

#include <cstdint>

#include "platform/matter/network/ip/ExchangeManager.h"
#include "platform/matter/network/ip/MessageCrypto.h"

namespace matter::ip {

struct PaseSession {
  SessionHandle session = 0;
  SessionKey attestationChallenge{};
};

// Establishes a PASE session with the device at `peer` using the setup `pin`.
// kAccessDenied when the device's confirmation does not match (a wrong PIN) or the device refuses
// ours; kTimeout when the device does not answer; kInvalidMessage for a malformed answer.
Error establishPase(ExchangeManager& manager, const IpEndpoint& peer, uint32_t pin, PaseSession& out);

}  // namespace matter::ip
