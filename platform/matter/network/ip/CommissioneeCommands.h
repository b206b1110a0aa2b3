#pragma once
// The commissioning steps as commands and reads over a session with the device: the fail-safe,
// what the controller reads first, attestation, the CSR, the fabric's credentials, ICD client
// registration, commissioning complete and fabric removal. Each call fails with the device's
// refusal mapped to an error: kRequestNotProcessable for a non-zero command status or error code.
//
// Blocking, like the interaction client they run on; never on the exchange manager's I/O thread.

#include <cstdint>

#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/network/ip/InteractionClient.h"

namespace matter::ip {

Error armFailSafe(InteractionClient& device, uint16_t seconds, uint64_t breadcrumb);
// Reads what the controller needs before it changes anything: basic information, general and
// network commissioning, ICD management, time synchronization and the fabrics the device already
// belongs to (every fabric, not only the session's). See decodeCommissioningInfo.
Error readCommissioningInfo(InteractionClient& device, network::CommissioningInfo& info);
// The commissioning information in the reports of readCommissioningInfo's read. An attribute the
// device reported with a status (absent cluster or attribute) keeps its default; the ICD fields
// come from the ICD management cluster (LIT support: the long-idle-time feature); a
// time-synchronization requirement is set when the cluster is served and the device can take but
// does not have that setting (UTC time null; time zone: its feature; default NTP and trusted time
// source: their features and a null value). kInvalidMessage, with a log line naming the
// attribute, when a value is not of its attribute's type or range; `info` is then unchanged.
Error decodeCommissioningInfo(const std::vector<im::AttributeReport>& reports, network::CommissioningInfo& info);
// The DAC, the PAI and the attestation elements signed over `nonce`.
Error requestAttestation(InteractionClient& device, std::span<const uint8_t> nonce, network::AttestationResponse& out);
Error requestCsr(InteractionClient& device, std::span<const uint8_t> nonce, network::CsrResponse& out);
// Installs the root (AddTrustedRootCertificate) and the NOC (AddNOC), given in DER and sent in
// their Matter TLV form; `fabricIndex` is what the device chose. kUnsupportedCertFormat for a
// certificate that has no TLV form.
Error addOperationalCredentials(InteractionClient& device, const network::OperationalCredentials& credentials,
                                uint8_t& fabricIndex);
// Registers the controller as a check-in client of the ICD (RegisterClient over the PASE session,
// on the fabric its NOC was added to); `icdCounter` is the device's counter from the answer.
// kInvalidArgument for a key that is not 16 bytes (nothing sent); kInvalidMessage for an answer
// without a counter.
Error registerIcdClient(InteractionClient& device, const network::IcdRegistration& registration, uint32_t& icdCounter);
Error commissioningComplete(InteractionClient& device);
// Removes the fabric the session runs on (its index read from the device).
Error removeCurrentFabric(InteractionClient& device);

}  // namespace matter::ip
