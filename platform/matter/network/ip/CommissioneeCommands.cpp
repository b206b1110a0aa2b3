/*
 * Drives a device through commissioning by invoking commands and reading attributes on its
 * endpoint 0. The exported functions build their fields with commandFields(), send them through
 * command() and pick the answer apart by context tag. The commissioning information is instead
 * read in one go: a table of attributes supplies both the paths to request and the decoder for
 * each value, and the decoders fill a Gathered from which the time-synchronization requirements
 * are worked out last. Results are put together in locals and handed to the caller on success, so
 * a failed call leaves its output parameters as they were.
 */
#include "platform/matter/network/ip/CommissioneeCommands.h"

#include "platform/matter/core/Logging.h"
#include "platform/matter/core/Tlv.h"
#include "platform/matter/core/Wipe.h"
#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/network/ip/CommandFields.h"

namespace matter::ip {
namespace {

constexpr const char* kModule = "Commissioning";

constexpr uint32_t kBasicInformation = 0x28, kGeneralCommissioning = 0x30, kNetworkCommissioning = 0x31,
                   kTimeSynchronization = 0x38, kOperationalCredentials = 0x3E, kIcdManagement = 0x46;
constexpr uint32_t kArmFailSafe = 0x00, kCommissioningComplete = 0x04;
constexpr uint32_t kAttestationRequest = 0x00, kCertificateChainRequest = 0x02, kCsrRequest = 0x04, kAddNoc = 0x06,
                   kRemoveFabric = 0x0A, kAddTrustedRootCertificate = 0x0B;
constexpr uint32_t kRegisterClient = 0x00;
constexpr uint32_t kFeatureMap = 0xFFFC, kFabrics = 1, kCurrentFabricIndex = 5;

// Invokes a command of endpoint 0; a command status other than success is a refusal.
Error command(InteractionClient& device, uint32_t cluster, uint32_t id, const Bytes& fields, Bytes& response) {
  // Two kinds of failure stay apart: an error of the exchange itself is passed on unchanged, while
  // a device that answered with a failing status gives kRequestNotProcessable. response is written
  // on success only.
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
  // The invoke can succeed while the command itself was refused, which this code tells. A response
  // of {0: 0} is success, {0: 2} gives kRequestNotProcessable, and one without an unsigned tag 0
  // gives kInvalidMessage.
  const auto code = unsignedMember(response, 0);
  if (!code) return Error(kInvalidMessage);
  return *code == 0 ? Error() : Error(errors::kRequestNotProcessable);
}

// Fetches one certificate of the device's attestation chain, found at tag 0 of the response;
// requestAttestation() asks for type 1 to get the DAC and type 2 to get the PAI.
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
  // Both members must be there before either output is written, so the caller does not end up with
  // elements that lack their signature.
  if (!readElements || !readSignature) return Error(kInvalidMessage);
  elements = std::move(*readElements);
  signature = std::move(*readSignature);
  return Error();
}

// A certificate in its TLV form: DER is converted, TLV (a structure) passes as it is.
Error tlvCertificate(const Bytes& certificate, Bytes& out) {
  // 0x15 is the control byte of an anonymous TLV structure, whereas a DER certificate starts with
  // 0x30, so the first byte tells the two forms apart. Empty input goes to the converter.
  if (!certificate.empty() && certificate[0] == 0x15) {
    out = certificate;
    return Error();
  }
  return crypto::convertX509ToMatterTlv(certificate, out);
}

// The value of one attribute read back: exactly one TLV element.
bool single(std::span<const uint8_t> value, tlv::TLVReader& r) {
  // The reader stays on the element, so callers can go straight on to read its value or type, or
  // enter it.
  r.init(value);
  return r.next().ok();
}

// The target's type picks the reader's get() overload. out changes on success only, which
// removeCurrentFabric() relies on to recognise a failed read by an index that is still 0.
template <typename T>
Error number(std::span<const uint8_t> value, T& out) {
  tlv::TLVReader r;
  T read{};
  if (!single(value, r) || !r.get(read).ok()) return Error(kInvalidMessage);
  out = read;
  return Error();
}

// False for a malformed value as well, so a caller still has to decode the non-null case to notice
// bad input.
bool isNull(std::span<const uint8_t> value) {
  tlv::TLVReader r;
  return single(value, r) && r.getType() == tlv::ElementType::kNull;
}

// A nullable attribute of `type`: `unset` tells whether it is null.
Error nullable(std::span<const uint8_t> value, tlv::ElementType type, bool& unset) {
  tlv::TLVReader r;
  // An element of a third type is refused rather than taken as set: for a string attribute, text
  // and null pass but a number gives kInvalidMessage.
  if (!single(value, r) || (r.getType() != type && r.getType() != tlv::ElementType::kNull)) {
    return Error(kInvalidMessage);
  }
  unset = r.getType() == tlv::ElementType::kNull;
  return Error();
}

Error text(std::span<const uint8_t> value, size_t maxLength, std::string& out) {
  tlv::TLVReader r;
  std::string_view read;
  // The limit counts bytes and is inclusive: with a maximum of 128, a text of 128 bytes passes and
  // one of 129 is refused.
  if (!single(value, r) || !r.getString(read).ok() || read.size() > maxLength) return Error(kInvalidMessage);
  out = read;
  return Error();
}

// The fabric descriptors (root public key, fabric id, node id of each) of the Fabrics list.
Error fabrics(std::span<const uint8_t> value, std::vector<network::CommissioningInfo::Fabric>& out) {
  tlv::TLVReader r;
  if (!single(value, r) || (r.getType() != tlv::ElementType::kArray && r.getType() != tlv::ElementType::kList) ||
      !r.enterContainer().ok()) {
    return Error(kInvalidMessage);
  }
  std::vector<network::CommissioningInfo::Fabric> read;
  Error e;
  while ((e = r.next()).ok()) {
    // Each descriptor is handed over as a whole element and searched once per tag, so the order of
    // its members does not matter.
    auto rootPublicKey = bytesMember(r.element(), 1);
    const auto fabricId = unsignedMember(r.element(), 3);
    const auto nodeId = unsignedMember(r.element(), 4);
    // 65 bytes is the length of an uncompressed P-256 point: one prefix byte and two coordinates
    // of 32 bytes. One bad descriptor refuses the whole list.
    if (!rootPublicKey || rootPublicKey->size() != 65 || !fabricId || !nodeId) return Error(kInvalidMessage);
    read.push_back({std::move(*rootPublicKey), *fabricId, *nodeId});
  }
  // The loop stops on any error, and reaching the end of the list is one of them. Another code
  // means the encoding broke off, so the entries read so far are not returned as if they were
  // complete.
  if (e.code() != tlv::kEndOfTlv) return Error(kInvalidMessage);
  out = std::move(read);
  return Error();
}

// What the read gathers before the time-synchronization requirements can be told.
struct Gathered {
  network::CommissioningInfo info;
  std::optional<uint32_t> timeSyncFeatures;  // set when the device serves the cluster
  // These start as false, so an attribute the device does not report counts as set and raises no
  // requirement.
  bool utcUnset = false, ntpUnset = false, trustedTimeSourceUnset = false;
};

constexpr uint32_t kTimeZoneFeature = 0x1, kNtpClientFeature = 0x2, kTimeSyncClientFeature = 0x8;
constexpr uint32_t kCheckInProtocolFeature = 0x1, kLongIdleTimeFeature = 0x4;

// One attribute of the commissioning read and where its value goes.
struct InfoAttribute {
  uint32_t cluster;
  uint32_t attribute;
  // A plain function pointer, so the decoders below must be lambdas without captures; what they
  // produce goes through g.
  Error (*decode)(std::span<const uint8_t> value, Gathered& g);
};

using V = std::span<const uint8_t>;
using Element = tlv::ElementType;
// The table serves both readCommissioningInfo(), which requests every row, and
// decodeCommissioningInfo(), which finds the decoder by cluster and attribute. A new row therefore
// extends the request and the decoding together.
constexpr InfoAttribute kInfoAttributes[] = {
    {kBasicInformation, 2, [](V v, Gathered& g) { return number(v, g.info.vendorId); }},
    {kBasicInformation, 4, [](V v, Gathered& g) { return number(v, g.info.productId); }},
    {kGeneralCommissioning, 0, [](V v, Gathered& g) { return number(v, g.info.breadcrumb); }},
    {kGeneralCommissioning, 1,  // BasicCommissioningInfo: the fail-safe's length at tag 0
     [](V v, Gathered& g) {
       const auto seconds = unsignedMember(v, 0);
       // Checked before narrowing: 65536 would otherwise wrap to a fail-safe time of 0.
       if (!seconds || *seconds > UINT16_MAX) return Error(kInvalidMessage);
       g.info.recommendedFailSafeTime = static_cast<uint16_t>(*seconds);
       return Error();
     }},
    {kGeneralCommissioning, 2, [](V v, Gathered& g) { return number(v, g.info.regulatoryLocation); }},
    {kGeneralCommissioning, 3, [](V v, Gathered& g) { return number(v, g.info.locationCapability); }},
    {kNetworkCommissioning, kFeatureMap,
     [](V v, Gathered& g) {
       uint32_t features = 0;
       if (Error e = number(v, features); !e.ok()) return e;
       // The bits are tested independently: features of 0x5 set the Wi-Fi and Ethernet endpoints
       // and leave Thread's at its default.
       if (features & 0x1) g.info.wifi.endpoint = 0;
       if (features & 0x2) g.info.thread.endpoint = 0;
       if (features & 0x4) g.info.ethernet.endpoint = 0;
       return Error();
     }},
    {kIcdManagement, kFeatureMap,
     [](V v, Gathered& g) {
       uint32_t features = 0;
       if (Error e = number(v, features); !e.ok()) return e;
       // Features of 0x5 set both flags, while 0x1 sets check-in support and leaves isLit false.
       g.info.icd.checkInProtocolSupport = (features & kCheckInProtocolFeature) != 0;
       g.info.icd.isLit = (features & kLongIdleTimeFeature) != 0;
       return Error();
     }},
    {kIcdManagement, 0, [](V v, Gathered& g) { return number(v, g.info.icd.idleModeDuration); }},
    {kIcdManagement, 1, [](V v, Gathered& g) { return number(v, g.info.icd.activeModeDuration); }},
    {kIcdManagement, 2, [](V v, Gathered& g) { return number(v, g.info.icd.activeModeThreshold); }},
    {kIcdManagement, 6, [](V v, Gathered& g) { return number(v, g.info.icd.userActiveModeTriggerHint); }},
    {kIcdManagement, 7, [](V v, Gathered& g) { return text(v, 128, g.info.icd.userActiveModeTriggerInstruction); }},
    {kTimeSynchronization, kFeatureMap,
     [](V v, Gathered& g) {
       uint32_t features = 0;
       if (Error e = number(v, features); !e.ok()) return e;
       // Kept for later, since the attributes these bits are combined with may be reported after
       // this one.
       g.timeSyncFeatures = features;
       return Error();
     }},
    {kTimeSynchronization, 0,  // UTCTime
     [](V v, Gathered& g) {
       uint64_t utc = 0;
       // The time itself is discarded, as only its being unset matters later. A non-null value
       // still has to decode as a number, which is how a malformed one is caught.
       g.utcUnset = isNull(v);
       return g.utcUnset ? Error() : number(v, utc);
     }},
    {kTimeSynchronization, 3, [](V v, Gathered& g) { return nullable(v, Element::kStructure, g.trustedTimeSourceUnset); }},
    {kTimeSynchronization, 4, [](V v, Gathered& g) { return nullable(v, Element::kUTF8String, g.ntpUnset); }},
    {kTimeSynchronization, 0x0A, [](V v, Gathered& g) { return number(v, g.info.maxTimeZoneListSize); }},
    {kTimeSynchronization, 0x0B, [](V v, Gathered& g) { return number(v, g.info.maxDstOffsetListSize); }},
    {kOperationalCredentials, kFabrics, [](V v, Gathered& g) { return fabrics(v, g.info.fabrics); }},
};

}  // namespace

Error armFailSafe(InteractionClient& device, uint16_t seconds, uint64_t breadcrumb) {
  return commandWithErrorCode(device, kGeneralCommissioning, kArmFailSafe,
                              commandFields({{0, uint64_t{seconds}}, {1, breadcrumb}}));
}

Error readCommissioningInfo(InteractionClient& device, network::CommissioningInfo& info) {
  std::vector<im::AttributePath> paths;
  for (const InfoAttribute& a : kInfoAttributes) paths.push_back({0, a.cluster, a.attribute});
  std::vector<im::AttributeReport> reports;
  // Without fabric filtering the Fabrics list also covers fabrics other than the one this session
  // belongs to.
  if (Error e = device.read(paths, reports, /*fabricFiltered=*/false); !e.ok()) return e;
  return decodeCommissioningInfo(reports, info);
}

Error decodeCommissioningInfo(const std::vector<im::AttributeReport>& reports, network::CommissioningInfo& info) {
  Gathered g;
  for (const auto& report : reports) {
    // A device reports an error status for what it does not serve; skipping it leaves the field at
    // its default instead of failing the whole read.
    if (report.status != 0) continue;
    for (const InfoAttribute& a : kInfoAttributes) {
      if (a.cluster != report.path.cluster || a.attribute != report.path.attribute) continue;
      if (Error e = a.decode(report.tlv, g); !e.ok()) {
        MATTER_LOG_ERROR(kModule, "Malformed attribute 0x%04X of cluster 0x%04X in the commissioning information",
                         a.attribute, a.cluster);
        return e;
      }
    }
  }
  // Worked out after the loop, so the order of the reports has no influence. Features of 0x2 with
  // a null NTP server, for example, require a default NTP but no time zone. Without a feature map
  // from the device, the requirements stay at their defaults.
  if (g.timeSyncFeatures) {
    const uint32_t features = *g.timeSyncFeatures;
    g.info.requiresUtc = g.utcUnset;
    g.info.requiresTimeZone = (features & kTimeZoneFeature) != 0;
    g.info.requiresDefaultNtp = (features & kNtpClientFeature) != 0 && g.ntpUnset;
    g.info.requiresTrustedTimeSource = (features & kTimeSyncClientFeature) != 0 && g.trustedTimeSourceUnset;
  }
  info = std::move(g.info);
  return Error();
}

Error requestAttestation(InteractionClient& device, std::span<const uint8_t> nonce, network::AttestationResponse& out) {
  // Three round trips fill this local, and it is moved out once all have succeeded, so the caller
  // does not see certificates without the signed elements.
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
  // All conversions come before the first command, so a certificate that cannot be converted fails
  // here with nothing sent to the device.
  if (Error e = tlvCertificate(credentials.rcac, rcac); !e.ok()) return e;
  if (Error e = tlvCertificate(credentials.noc, noc); !e.ok()) return e;
  if (!credentials.icac.empty()) {
    if (Error e = tlvCertificate(credentials.icac, icac); !e.ok()) return e;
  }
  // The root has to be on the device before the NOC, because AddNOC validates the chain against
  // it.
  if (Error e = command(device, kOperationalCredentials, kAddTrustedRootCertificate, commandFields({{0, rcac}}), response);
      !e.ok()) {
    return e;
  }
  // Without an ICAC, tag 1 is left out altogether rather than sent as an empty byte string.
  const Bytes fields =
      icac.empty() ? commandFields({{0, noc}, {2, credentials.ipk}, {3, credentials.caseAdminSubject},
                                    {4, uint64_t{credentials.adminVendorId}}})
                   : commandFields({{0, noc}, {1, icac}, {2, credentials.ipk}, {3, credentials.caseAdminSubject},
                                    {4, uint64_t{credentials.adminVendorId}}});
  if (Error e = command(device, kOperationalCredentials, kAddNoc, fields, response); !e.ok()) return e;
  const auto status = unsignedMember(response, 0);
  const auto index = unsignedMember(response, 1);
  // A response without a status is malformed. A non-zero status is a refusal, and so is a zero one
  // that brings no fabric index, since the caller could not be told which fabric was added.
  if (!status) return Error(kInvalidMessage);
  if (*status != 0 || !index) return Error(errors::kRequestNotProcessable);
  fabricIndex = static_cast<uint8_t>(*index);
  return Error();
}

Error registerIcdClient(InteractionClient& device, const network::IcdRegistration& registration, uint32_t& icdCounter) {
  // Checked up front, so a key of the wrong length does not reach the device.
  if (registration.symmetricKey.size() != 16) return Error(errors::kInvalidArgument);
  Bytes fields = commandFields({{0, registration.checkInNodeId},
                                {1, registration.monitoredSubject},
                                {2, registration.symmetricKey},
                                {4, uint64_t{registration.clientType}}});
  Bytes response;
  const Error sent = command(device, kIcdManagement, kRegisterClient, fields, response);
  // The encoded fields contain the symmetric key, so they are wiped before the result is looked
  // at, which covers failure as well as success.
  wipe(fields);
  if (!sent.ok()) return sent;
  const auto counter = unsignedMember(response, 0);
  // A counter beyond 32 bits is refused rather than cut down to its low half.
  if (!counter || *counter > UINT32_MAX) return Error(kInvalidMessage);
  icdCounter = static_cast<uint32_t>(*counter);
  return Error();
}

// Shares armFailSafe()'s rule for the answer: success needs an error code of 0 at tag 0, not
// merely a command that went through.
Error commissioningComplete(InteractionClient& device) {
  return commandWithErrorCode(device, kGeneralCommissioning, kCommissioningComplete, {});
}

Error removeCurrentFabric(InteractionClient& device) {
  std::vector<im::AttributeReport> reports;
  if (Error e = device.read({{0, kOperationalCredentials, kCurrentFabricIndex}}, reports); !e.ok()) return e;
  uint8_t index = 0;
  // The decode result can be ignored because index then stays 0, and 0 is not a valid fabric
  // index. A missing report, a failed status, a malformed value and a reported 0 all end in the
  // check below.
  if (reports.size() == 1 && reports[0].status == 0) (void)number(reports[0].tlv, index);
  if (index == 0) return Error(kInvalidMessage);
  Bytes response;
  if (Error e = command(device, kOperationalCredentials, kRemoveFabric, commandFields({{0, uint64_t{index}}}), response);
      !e.ok()) {
    return e;
  }
  const auto status = unsignedMember(response, 0);
  // A response without a status counts as a refusal here, so success is reported only on an
  // explicit 0.
  return status && *status == 0 ? Error() : Error(errors::kRequestNotProcessable);
}

}  // namespace matter::ip
