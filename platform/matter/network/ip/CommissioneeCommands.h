#pragma once
// The commissioning steps as commands and reads over a session with the device: the fail-safe,
// what the controller reads first, attestation, the CSR, the fabric's credentials, commissioning
// complete and fabric removal. Each call fails with the device's refusal mapped to an error:
// kRequestNotProcessable for a non-zero command status or error code.
//
// Blocking, like the interaction client they run on; never on the exchange manager's I/O thread.

#include <cstdint>

#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/network/ip/InteractionClient.h"

namespace matter::ip {

Error armFailSafe(InteractionClient& device, uint16_t seconds, uint64_t breadcrumb);
Error readCommissioningInfo(InteractionClient& device, network::CommissioningInfo& info);
// The DAC, the PAI and the attestation elements signed over `nonce`.
Error requestAttestation(InteractionClient& device, std::span<const uint8_t> nonce, network::AttestationResponse& out);
Error requestCsr(InteractionClient& device, std::span<const uint8_t> nonce, network::CsrResponse& out);
// Installs the root (AddTrustedRootCertificate) and the NOC (AddNOC), given in DER and sent in
// their Matter TLV form; `fabricIndex` is what the device chose. kUnsupportedCertFormat for a
// certificate that has no TLV form.
Error addOperationalCredentials(InteractionClient& device, const network::OperationalCredentials& credentials,
                                uint8_t& fabricIndex);
Error commissioningComplete(InteractionClient& device);
// Removes the fabric the session runs on (its index read from the device).
Error removeCurrentFabric(InteractionClient& device);

}  // namespace matter::ip
