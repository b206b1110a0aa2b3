#pragma once
// RPC service 2 of norvo-matterd: the seventeen Matter methods over the unified controller layer.
// The service owns every object the daemon hands to the unified layer; its members are destroyed
// in reverse order, so the facade goes before the adapter its handlers report through.
//
// Thread safety: construction, init, tearDown and the method handlers run on the main thread;
// respondStatus is safe from any thread (answers also leave from the Matter thread).

#include <cstdint>
#include <memory>
#include <span>

#include "matter-daemon/RevocationDelegate.h"
#include "matter-daemon/TrustStore.h"
#include "matter-daemon/rpc/RpcHeader.h"
#include "matter-daemon/rpc/RpcResult.h"
#include "matter-daemon/rpc/Service.h"
#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"

// The capacity of the service's method table; a build may lower it to show the overflow path.
#ifndef NORVO_MATTER_SERVICE_HANDLERS
#define NORVO_MATTER_SERVICE_HANDLERS 17
#endif

namespace matterd {

class NorvoMatterService final
    : public rpc::Service<NorvoMatterService, NORVO_MATTER_SERVICE_HANDLERS> {
 public:
  static constexpr std::uint32_t kServiceId = 2;
  // The tag of the service's log lines.
  static constexpr const char* kLogTag = "NorvoMatter";

  // Creates the adapter and the facade and registers the seventeen methods. A method table too
  // small for them ends the process with status 5.
  NorvoMatterService();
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

  // The answer of a method whose handler is not built yet: {origin 2, "Not Implemented"}, at
  // once. Returns 0 (the request is taken).
  rpc::RpcResult respondNotImplemented(const rpc::RpcHeader& header);

  // Method 10's work on the Matter thread: `action` 1 loads, 2 unloads, 0 reloads the trust
  // store; the answer carries the number of certificates then loaded.
  void runTrustStoreAction(const rpc::RpcHeader& header, std::uint32_t action);

  // Handed to the facade by method 1; they outlive it, being destroyed after it.
  TrustStore trustStore_;
  RevocationDelegate revocationDelegate_;
  // The facade goes first at destruction; the adapter must outlive the handlers in flight.
  std::unique_ptr<unified::VantraExternalDelegateAdapter> adapter_;
  unified::VantraUnifiedMatterDelegate facade_;
};

}  // namespace matterd
