#include "platform/matter/network/ip/CommissioneeCommands.h"

#include "platform/matter/core/Tlv.h"
#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/network/ip/CommandFields.h"

namespace matter::ip {
namespace {

constexpr uint32_t kBasicInformation = 0x28, kGeneralCommissioning = 0x30, kNetworkCommissioning = 0x31,
                   kOperationalCredentials = 0x3E;
constexpr uint32_t kArmFailSafe = 0x00, kCommissioningComplete = 0x04;
constexpr uint32_t kAttestationRequest = 0x00, kCertificateChainRequest = 0x02, kCsrRequest = 0x04, kAddNoc = 0x06,
                   kRemoveFabric = 0x0A, kAddTrustedRootCertificate = 0x0B;
constexpr uint32_t kFeatureMap = 0xFFFC, kCurrentFabricIndex = 5;

// Invokes a command of endpoint 0; a command status other than success is a refusal.
Error command(InteractionClient& device, uint32_t cluster, uint32_t id, const Bytes& fields, Bytes& response) {
  im::InvokeResult result;
  if (Error e = device.invoke({0, cluster, id}, fields, result); !e.ok()) return e;
  if (result.status != im::kSuccess) return Error(errors::kRequestNotProcessable);
  response = std::move(result.fields);
  return Error();
}

// A command whose response carries an error code at tag 0 that must be zero.
Error commandWithErrorCode(InteractionClient& device, uint32_t cluster, uint32_t id, const Bytes& fields) {
  Bytes response;
  if (Error e = command(device, cluster, id, fields, response); !e.ok()) return e;
  const auto code = unsignedMember(response, 0);
  if (!code) return Error(kInvalidMessage);
  return *code == 0 ? Error() : Error(errors::kRequestNotProcessable);
}

Error certificate(InteractionClient& device, uint64_t type, Bytes& out) {
  Bytes response;
  if (Error e = command(device, kOperationalCredentials, kCertificateChainRequest, commandFields({{0, type}}), response);
      !e.ok()) {
    return e;
  }
  auto der = bytesMember(response, 0);
  if (!der) return Error(kInvalidMessage);
  out = std::move(*der);
  return Error();
}

// A request of `nonce` whose response is elements (tag 0) and their signature by the DAC (tag 1).
Error signedByDevice(InteractionClient& device, uint32_t id, std::span<const uint8_t> nonce, Bytes& elements,
                     Bytes& signature) {
  Bytes response;
  if (Error e = command(device, kOperationalCredentials, id, commandFields({{0, Bytes(nonce.begin(), nonce.end())}}),
                        response);
      !e.ok()) {
    return e;
  }
  auto readElements = bytesMember(response, 0);
  auto readSignature = bytesMember(response, 1);
  if (!readElements || !readSignature) return Error(kInvalidMessage);
  elements = std::move(*readElements);
  signature = std::move(*readSignature);
  return Error();
}

// A certificate in its TLV form: DER is converted, TLV (a structure) passes as it is.
Error tlvCertificate(const Bytes& certificate, Bytes& out) {
  if (!certificate.empty() && certificate[0] == 0x15) {
    out = certificate;
    return Error();
  }
  return crypto::convertX509ToMatterTlv(certificate, out);
}

template <typename T>
void readNumber(const im::AttributeReport& report, T& out) {
  tlv::TLVReader r;
  r.init(report.tlv);
  T value{};
  if (report.status == 0 && r.next().ok() && r.get(value).ok()) out = value;
}

}  // namespace

Error armFailSafe(InteractionClient& device, uint16_t seconds, uint64_t breadcrumb) {
  return commandWithErrorCode(device, kGeneralCommissioning, kArmFailSafe,
                              commandFields({{0, uint64_t{seconds}}, {1, breadcrumb}}));
}

Error readCommissioningInfo(InteractionClient& device, network::CommissioningInfo& info) {
  const std::vector<im::AttributePath> paths = {
      {0, kBasicInformation, 2}, {0, kBasicInformation, 4},     {0, kGeneralCommissioning, 0},
      {0, kGeneralCommissioning, 1}, {0, kGeneralCommissioning, 2}, {0, kGeneralCommissioning, 3},
      {0, kNetworkCommissioning, kFeatureMap}};
  std::vector<im::AttributeReport> reports;
  if (Error e = device.read(paths, reports); !e.ok()) return e;
  network::CommissioningInfo read;
  for (const auto& report : reports) {
    const auto& p = report.path;
    if (p.cluster == kBasicInformation && p.attribute == 2) readNumber(report, read.vendorId);
    if (p.cluster == kBasicInformation && p.attribute == 4) readNumber(report, read.productId);
    if (p.cluster == kGeneralCommissioning && p.attribute == 0) readNumber(report, read.breadcrumb);
    if (p.cluster == kGeneralCommissioning && p.attribute == 1 && report.status == 0) {
      if (auto seconds = unsignedMember(report.tlv, 0)) read.recommendedFailSafeTime = static_cast<uint16_t>(*seconds);
    }
    if (p.cluster == kGeneralCommissioning && p.attribute == 2) readNumber(report, read.regulatoryLocation);
    if (p.cluster == kGeneralCommissioning && p.attribute == 3) readNumber(report, read.locationCapability);
    if (p.cluster == kNetworkCommissioning && p.attribute == kFeatureMap) {
      uint32_t features = 0;
      readNumber(report, features);
      if (features & 0x1) read.wifi.endpoint = p.endpoint;
      if (features & 0x2) read.thread.endpoint = p.endpoint;
      if (features & 0x4) read.ethernet.endpoint = p.endpoint;
    }
  }
  info = std::move(read);
  return Error();
}

Error requestAttestation(InteractionClient& device, std::span<const uint8_t> nonce, network::AttestationResponse& out) {
  network::AttestationResponse answer;
  if (Error e = certificate(device, 1, answer.dac); !e.ok()) return e;
  if (Error e = certificate(device, 2, answer.pai); !e.ok()) return e;
  if (Error e = signedByDevice(device, kAttestationRequest, nonce, answer.attestationElements, answer.attestationSignature);
      !e.ok()) {
    return e;
  }
  out = std::move(answer);
  return Error();
}

Error requestCsr(InteractionClient& device, std::span<const uint8_t> nonce, network::CsrResponse& out) {
  network::CsrResponse answer;
  if (Error e = signedByDevice(device, kCsrRequest, nonce, answer.nocsrElements, answer.attestationSignature); !e.ok()) {
    return e;
  }
  out = std::move(answer);
  return Error();
}

Error addOperationalCredentials(InteractionClient& device, const network::OperationalCredentials& credentials,
                                uint8_t& fabricIndex) {
  Bytes rcac, icac, noc, response;
  if (Error e = tlvCertificate(credentials.rcac, rcac); !e.ok()) return e;
  if (Error e = tlvCertificate(credentials.noc, noc); !e.ok()) return e;
  if (!credentials.icac.empty()) {
    if (Error e = tlvCertificate(credentials.icac, icac); !e.ok()) return e;
  }
  if (Error e = command(device, kOperationalCredentials, kAddTrustedRootCertificate, commandFields({{0, rcac}}), response);
      !e.ok()) {
    return e;
  }
  const Bytes fields =
      icac.empty() ? commandFields({{0, noc}, {2, credentials.ipk}, {3, credentials.caseAdminSubject},
                                    {4, uint64_t{credentials.adminVendorId}}})
                   : commandFields({{0, noc}, {1, icac}, {2, credentials.ipk}, {3, credentials.caseAdminSubject},
                                    {4, uint64_t{credentials.adminVendorId}}});
  if (Error e = command(device, kOperationalCredentials, kAddNoc, fields, response); !e.ok()) return e;
  const auto status = unsignedMember(response, 0);
  const auto index = unsignedMember(response, 1);
  if (!status) return Error(kInvalidMessage);
  if (*status != 0 || !index) return Error(errors::kRequestNotProcessable);
  fabricIndex = static_cast<uint8_t>(*index);
  return Error();
}

Error commissioningComplete(InteractionClient& device) {
  return commandWithErrorCode(device, kGeneralCommissioning, kCommissioningComplete, {});
}

Error removeCurrentFabric(InteractionClient& device) {
  std::vector<im::AttributeReport> reports;
  if (Error e = device.read({{0, kOperationalCredentials, kCurrentFabricIndex}}, reports); !e.ok()) return e;
  uint8_t index = 0;
  if (reports.size() == 1) readNumber(reports[0], index);
  if (index == 0) return Error(kInvalidMessage);
  Bytes response;
  if (Error e = command(device, kOperationalCredentials, kRemoveFabric, commandFields({{0, uint64_t{index}}}), response);
      !e.ok()) {
    return e;
  }
  const auto status = unsignedMember(response, 0);
  return status && *status == 0 ? Error() : Error(errors::kRequestNotProcessable);
}

}  // namespace matter::ip
