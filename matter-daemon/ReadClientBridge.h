#pragma once
// The daemon's side of one read or subscription (method 17): the unified layer's listener that
// answers the create request once, with success when the request has gone out to the device or
// with the status that ended the read before that.
//
// Thread safety: made on the main thread, then used only on the Matter thread.

#include <cstdint>

#include "matter-daemon/rpc/RpcHeader.h"
#include "unified-matter-sdk/ReadClientListener.h"

namespace matterd {

class NorvoMatterService;

class ReadClientBridge final : public unified::ReadClientListener {
 public:
  // `service` must outlive the bridge; `header` is the create request's.
  ReadClientBridge(NorvoMatterService& service, const rpc::RpcHeader& header);

  // Answers the create request with success.
  void OnRequestSent(std::uint64_t context, std::uint32_t readClientId) override;
  void OnSubscriptionStillActive(std::uint64_t context) override;
  void OnEventData(std::uint64_t context, const unified::EventReport& report) override;
  void OnAttributeData(std::uint64_t context, const unified::PathData& report) override;
  void OnSubscriptionEstablished(std::uint64_t context, std::uint32_t previousSubscriptionId,
                                 std::uint32_t subscriptionId) override;
  void OnResubscriptionAttempt(std::uint64_t context, std::uint32_t subscriptionId,
                               std::uint32_t cause) override;
  // Answers the create request with `error` when it has not been answered yet.
  void OnDone(std::uint64_t context, std::uint32_t error) override;

 private:
  NorvoMatterService& service_;
  const rpc::RpcHeader header_;
  bool answered_ = false;
};

}  // namespace matterd
