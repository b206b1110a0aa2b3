#pragma once
// A stand-in for the unified layer behind norvo-matterd-scripted: every entry point logs the
// record it was given as one line ("[info - Scripted] <entry point> field=value ...") and answers
// from the Matter thread by a fixed script, so the peer can see each answer path of the daemon.
//
// The script, by the record's node id (pairing id, read-client node):
//   kNeverAnswer           the callback is never called;
//   status << 32 | any     the callback gets that status and no result;
//   kNoResult              the callback gets status 0 and no result;
//   any other              success with a result (below).
// Results: initDeviceController the identifier nodeId + fabricId; sendCommand one response with
// the request's fields, two for kTwoResponses, one with status kCommandStatus for
// kCommandFails; writeAttributes a result per write, the second and later failing with 0x88,
// 0x89, ... for kWritesFail; resolveNodeAddress seven addresses of 80 characters; connected
// address one of 90 characters, flag byte 1 for kFlagged; createReadClient the request sent,
// or done with kReadStatus before it for kReadEndsEarly. getNodeConfig answers by turn: a text of
// 300 characters (kind 0), kind 2, status 0x2F, no result. pair with kAttestation reports an
// attestation (kind 13) and finishes when its verdict comes; with kStaleAttestation it reports
// one and fails at once with 0x32; with kIcdRegistration it asks for the ICD registration (kind
// 14) and finishes when that arrives. Every other method without a node id succeeds.
//
// Thread safety: entry points on the main thread; answers on the Matter thread; the state the
// two share is guarded by mutex_.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"

namespace matterd::testing {

class ScriptedAdapter final : public unified::VantraExternalDelegateAdapter {
 public:
  static constexpr std::uint64_t kNeverAnswer = 0xDEAD;
  static constexpr std::uint64_t kNoResult = 0xA0;
  static constexpr std::uint64_t kTwoResponses = 2;
  static constexpr std::uint64_t kCommandFails = 3;
  static constexpr std::uint32_t kCommandStatus = 0x81;
  static constexpr std::uint64_t kWritesFail = 3;
  static constexpr std::uint64_t kFlagged = 4;
  static constexpr std::uint64_t kReadEndsEarly = 5;
  static constexpr std::uint32_t kReadStatus = 0x32;
  static constexpr std::uint64_t kAttestation = 13;
  static constexpr std::uint64_t kStaleAttestation = 14;
  static constexpr std::uint64_t kIcdRegistration = 15;
  // A pairing whose progress has the unusual reports: kind 17 without record, kind 13 twice,
  // and a Wi-Fi scan with a 32-byte SSID; it then succeeds.
  static constexpr std::uint64_t kUnusualProgress = 17;
  // A pairing that reports kinds 8, 10, 11, 16, 18 and 19 with their records, then kinds 8, 1
  // and 16 without a record or with one of another form; it then succeeds.
  static constexpr std::uint64_t kReportKinds = 18;
  // A subscription whose priming report brings an attribute and an event before it is
  // established, then an event after; it then ends.
  static constexpr std::uint64_t kEarlyEvents = 19;
  // A read that brings an attribute with an error status and an event of priority level 5.
  static constexpr std::uint64_t kUnusualReport = 6;

  void initDeviceController(unified::VantraUnifiedMatterDelegate* facade,
                            const unified::InitDeviceControllerConfig* config,
                            unified::InitDeviceControllerCallback callback,
                            std::uint64_t contextValue) override;
  void pair(unified::VantraUnifiedMatterDelegate* facade, const unified::PairConfig* config,
            unified::StatusCallback onFinished, unified::PairStatusCallback onProgress,
            std::uint64_t contextValue) override;
  void unpairDevice(unified::VantraUnifiedMatterDelegate* facade, const std::uint64_t* nodeId,
                    unified::StatusCallback callback, std::uint64_t contextValue) override;
  void sendCommand(unified::VantraUnifiedMatterDelegate* facade,
                   const unified::SendCommandConfig* config, unified::SendCommandCallback callback,
                   std::uint64_t contextValue) override;
  void setCommissioningConfig(unified::VantraUnifiedMatterDelegate* facade,
                              const unified::CommissioningConfig* config,
                              unified::StatusCallback callback,
                              std::uint64_t contextValue) override;
  void stopPairing(unified::VantraUnifiedMatterDelegate* facade, const std::uint64_t* nodeId,
                   unified::StatusCallback callback, std::uint64_t contextValue) override;
  void writeAttributes(unified::VantraUnifiedMatterDelegate* facade,
                       const unified::WriteAttributesConfig* config,
                       unified::WriteAttributesCallback callback,
                       std::uint64_t contextValue) override;
  void resolveNodeAddress(unified::VantraUnifiedMatterDelegate* facade,
                          const unified::ResolveNodeAddressConfig* config,
                          unified::ResolveNodeAddressCallback callback,
                          std::uint64_t contextValue) override;
  void getNodeConnectedAddress(unified::VantraUnifiedMatterDelegate* facade,
                               const unified::NodeAddressConfig* config,
                               unified::NodeAddressCallback callback,
                               std::uint64_t contextValue) override;
  void createReadClient(unified::VantraUnifiedMatterDelegate* facade,
                        const unified::CreateReadClientConfig* config,
                        std::shared_ptr<unified::ReadClientListener> listener,
                        std::uint64_t contextValue) override;
  void destroyReadClient(unified::VantraUnifiedMatterDelegate* facade,
                         const unified::DestroyReadClientConfig* config,
                         unified::StatusCallback callback, std::uint64_t contextValue) override;
  void offerOtaImage(unified::VantraUnifiedMatterDelegate* facade,
                     const unified::OtaOfferConfig* config, unified::StatusCallback callback,
                     std::uint64_t contextValue) override;
  void getNodeConfig(unified::VantraUnifiedMatterDelegate* facade,
                     const unified::NodeConfigQuery* config, unified::NodeConfigCallback callback,
                     std::uint64_t contextValue) override;
  void setNodeConfig(unified::VantraUnifiedMatterDelegate* facade,
                     const unified::NodeConfig* config, unified::StatusCallback callback,
                     std::uint64_t contextValue) override;

 private:
  std::mutex mutex_;
  // Protected by mutex_: the final answers of pairings that wait for a verdict or an ICD
  // registration, by pairing id; the turn of the next getNodeConfig answer.
  std::map<std::uint64_t, unified::StatusCallback> waitingPairings_;
  unsigned nodeConfigTurn_ = 0;

  // Calls the waiting pairing `pairingId` with `status`, when there is one.
  void finishPairing(std::uint64_t pairingId, std::uint32_t status);
};

}  // namespace matterd::testing
