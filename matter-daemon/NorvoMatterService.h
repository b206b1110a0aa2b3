#pragma once
// RPC service 2 of norvo-matterd: the seventeen Matter methods over the unified controller layer.
// Each handler decodes and checks its request on the main thread, fills one record of the unified
// layer and calls its entry point with a callback that answers, later, from the Matter thread.
// The service owns every object the daemon hands to the unified layer; its members are destroyed
// in reverse order, so the facade goes before the adapter its handlers report through.
//
// Thread safety: construction, init, tearDown and the method handlers run on the main thread;
// the respond operations are safe from any thread (answers also leave from the Matter thread);
// the pending attestation is guarded by its own mutex.

#include <pb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "matter-daemon/FileIO.h"
#include "matter-daemon/OTADelegate.h"
#include "matter-daemon/RevocationDelegate.h"
#include "matter-daemon/TrustStore.h"
#include "matter-daemon/rpc/RpcHeader.h"
#include "matter-daemon/rpc/RpcResult.h"
#include "matter-daemon/rpc/Service.h"
#include "platform/matter/core/Error.h"
#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/icd/ICDCheckInListener.h"

// The capacity of the service's method table; a build may lower it to show the overflow path.
#ifndef NORVO_MATTER_SERVICE_HANDLERS
#define NORVO_MATTER_SERVICE_HANDLERS 17
#endif

namespace matterd {

class PairingStatusContext;

class NorvoMatterService final
    : public rpc::Service<NorvoMatterService, NORVO_MATTER_SERVICE_HANDLERS>,
      public unified::ICDCheckInListener {
 public:
  static constexpr std::uint32_t kServiceId = 2;
  // The tag of the service's log lines.
  static constexpr const char* kLogTag = "NorvoMatter";

  // Creates the adapter and the facade and registers the seventeen methods. A method table too
  // small for them ends the process with status 5.
  NorvoMatterService();
  // As above over the given adapter (owned from here on; a stand-in in the daemon's tests).
  explicit NorvoMatterService(std::unique_ptr<unified::VantraExternalDelegateAdapter> adapter);
  ~NorvoMatterService() override;

  // Hands the facade its delegates and sets the Matter stack up (Matter thread included).
  // Returns 0 when the stack is up, 1 otherwise.
  rpc::RpcResult init() override;

  // Logs "Tearing down Matter stack" and shuts the stack down: the Matter thread has ended when
  // it returns. Call once, after init, on the thread that called init.
  void tearDown();

  // Answers the request of `header`: status 0 with an empty message, any other status as the
  // error {origin 2, status} without payload. A failed send is logged by the manager.
  void respondStatus(const rpc::RpcHeader& header, std::uint32_t status);
  // respondStatus with `status` when it is not 0. True when it answered.
  bool respondIfError(const rpc::RpcHeader& header, std::uint32_t status);
  // respondStatus with `status` when `result` is null. True when it answered.
  bool respondIfMissing(const rpc::RpcHeader& header, const void* result, std::uint32_t status);
  // Answers with success and `message` of `fields` as its payload, the buffer sized by the
  // encoder so nothing is cut. A message that cannot be sized is answered {2, 0xAC}.
  void respondMessage(const rpc::RpcHeader& header, const pb_msgdesc_t* fields,
                      const void* message);

  // Sends `message` of `fields` to method `methodId` of the peer's service 3, sized by the
  // encoder. Safe from any thread; a failed send is logged by the manager. The send's result
  // (6, encoding failed, when the message cannot be sized).
  rpc::RpcResult indicate(std::uint16_t methodId, const pb_msgdesc_t* fields, const void* message);

  // Pairing progress of `context`'s pairing (the pair request's progress callback), on the
  // Matter thread.
  void onPairingStatusUpdate(const PairingStatusContext& context, std::uint32_t kind,
                             std::uint32_t status, const unified::PairingStatusData* data);

  // ICDCheckInListener. Called on the Matter thread.
  void OnCheckInComplete(const unified::CheckInInfo& info) override;

 private:
  // The method handlers, one file each under matter-daemon/methods/. Each takes the request's
  // payload (valid for the call only) and the answer's header and returns 0 when it has taken the
  // request, or an RPC-layer error code (4: not decodable or not valid).
  rpc::RpcResult handleInitDeviceController(std::span<const std::uint8_t> payload,
                                            const rpc::RpcHeader& header);
  rpc::RpcResult handlePair(std::span<const std::uint8_t> payload, const rpc::RpcHeader& header);
  rpc::RpcResult handleUnpairDevice(std::span<const std::uint8_t> payload,
                                    const rpc::RpcHeader& header);
  rpc::RpcResult handleSendCommand(std::span<const std::uint8_t> payload,
                                   const rpc::RpcHeader& header);
  rpc::RpcResult handleTrustStoreAction(std::span<const std::uint8_t> payload,
                                        const rpc::RpcHeader& header);
  rpc::RpcResult handleSetWiFiCredentials(std::span<const std::uint8_t> payload,
                                          const rpc::RpcHeader& header);
  rpc::RpcResult handleStopPairing(std::span<const std::uint8_t> payload,
                                   const rpc::RpcHeader& header);
  rpc::RpcResult handleWriteAttributes(std::span<const std::uint8_t> payload,
                                       const rpc::RpcHeader& header);
  rpc::RpcResult handleResolveNodeAddress(std::span<const std::uint8_t> payload,
                                          const rpc::RpcHeader& header);
  rpc::RpcResult handleGetNodeConnectedAddress(std::span<const std::uint8_t> payload,
                                               const rpc::RpcHeader& header);
  rpc::RpcResult handleCreateReadClient(std::span<const std::uint8_t> payload,
                                        const rpc::RpcHeader& header);
  rpc::RpcResult handleDestroyReadClient(std::span<const std::uint8_t> payload,
                                         const rpc::RpcHeader& header);
  rpc::RpcResult handleAttestationVerdict(std::span<const std::uint8_t> payload,
                                          const rpc::RpcHeader& header);
  rpc::RpcResult handleOfferOtaImage(std::span<const std::uint8_t> payload,
                                     const rpc::RpcHeader& header);
  rpc::RpcResult handleSetRevocationSets(std::span<const std::uint8_t> payload,
                                         const rpc::RpcHeader& header);
  rpc::RpcResult handleGetNodeConfig(std::span<const std::uint8_t> payload,
                                     const rpc::RpcHeader& header);
  rpc::RpcResult handleSetNodeConfig(std::span<const std::uint8_t> payload,
                                     const rpc::RpcHeader& header);

  // Method 10's work on the Matter thread: `action` 1 loads, 2 unloads, 0 reloads the trust
  // store; the answer carries the number of certificates then loaded.
  void runTrustStoreAction(const rpc::RpcHeader& header, std::uint32_t action);

  // A callback that answers `header` by the status it receives.
  unified::StatusCallback answerByStatus(const rpc::RpcHeader& header);

  // A result callback for `header`: a non-zero status is answered as the error, a missing result
  // as {2, 0xAC}; otherwise `answer(result)` answers. Runs on the Matter thread.
  template <typename Result, typename Answer>
  auto answerWithResult(const rpc::RpcHeader& header, Answer answer) {
    return [this, header, answer](std::uint64_t, std::uint32_t status, const Result* result) {
      if (respondIfError(header, status) ||
          respondIfMissing(header, result, matter::errors::kInternal)) {
        return;
      }
      answer(*result);
    };
  }

  // The device of one pairing whose attestation awaits the peer's verdict.
  struct PendingAttestation {
    std::uint64_t pairingId = 0;
    void* device = nullptr;
  };
  // Stores the device of `pairingId`'s attestation, replacing (with a warning) any other.
  void storeAttestation(std::uint64_t pairingId, void* device);
  // Drops any stored attestation before `pairingId`'s pairing starts, with a warning when one was
  // stored.
  void clearAttestation(std::uint64_t pairingId);
  // Drops the stored attestation when it is `pairingId`'s (that pairing has ended).
  void forgetAttestation(std::uint64_t pairingId);
  // Takes the stored attestation when it belongs to `pairingId`; leaves any other in place.
  std::optional<PendingAttestation> takeAttestation(std::uint64_t pairingId);

  // Handed to the facade by method 1; they outlive it, being destroyed after it.
  TrustStore trustStore_;
  RevocationDelegate revocationDelegate_;
  // Handed to the facade by init.
  OTADelegate otaDelegate_{*this};
  FileIO fileIO_;
  // The facade goes first at destruction; the adapter must outlive the handlers in flight.
  std::unique_ptr<unified::VantraExternalDelegateAdapter> adapter_;
  unified::VantraUnifiedMatterDelegate facade_;

  std::mutex attestationMutex_;
  // Protected by attestationMutex_. Set on the Matter thread, taken on the main thread; it lives
  // only while its pairing does, so no verdict reaches a device the stack has let go.
  std::optional<PendingAttestation> pendingAttestation_;
};

}  // namespace matterd
