#pragma once
// The daemon's side of one read or subscription (method 17): the unified layer's listener that
// answers the create request once, and sends what the read brings to the peer as indications:
// report entries (10) batched by 50, or one by one while a subscription is established;
// subscription established (11) and resubscription (12); and done (9).
//
// Thread safety: made on the main thread, then used only on the Matter thread.

#include <cstdint>
#include <vector>

#include "matter-daemon/rpc/RpcHeader.h"
#include "unified-matter-sdk/ReadClientListener.h"

namespace matterd {

class NorvoMatterService;

class ReadClientBridge final : public unified::ReadClientListener {
 public:
  // Queued entries are sent once the two queues hold this many together.
  static constexpr std::size_t kBatchSize = 50;

  // `service` must outlive the bridge; `header` is the create request's.
  ReadClientBridge(NorvoMatterService& service, const rpc::RpcHeader& header, std::uint32_t readClientId,
                   bool subscribe);
  // Drops the entries not sent.
  ~ReadClientBridge() override = default;

  // Answers the create request with success.
  void OnRequestSent(std::uint64_t context, std::uint32_t readClientId) override;
  void OnSubscriptionStillActive(std::uint64_t context) override;
  // Queues an entry without error (events only while a subscription is established, or for a
  // read), and flushes when due.
  void OnEventData(std::uint64_t context, const unified::EventReport& report) override;
  void OnAttributeData(std::uint64_t context, const unified::PathData& report) override;
  // Indication 11, then whatever waited.
  void OnSubscriptionEstablished(std::uint64_t context, std::uint32_t previousSubscriptionId,
                                 std::uint32_t subscriptionId) override;
  // Indication 12; entries are batched again until the next establishment.
  void OnResubscriptionAttempt(std::uint64_t context, std::uint32_t subscriptionId,
                               std::uint32_t cause) override;
  // Before the request was answered: answers it with `error` and sends nothing else. Otherwise
  // sends what is queued, then indication 9.
  void OnDone(std::uint64_t context, std::uint32_t error) override;

  // Sends every queued entry as one indication 10 (attributes, then events, each in arrival
  // order) and empties the queues, whether or not the send succeeded.
  void flushReports();

 private:
  bool flushDue() const;

  NorvoMatterService& service_;
  const rpc::RpcHeader header_;
  const std::uint32_t readClientId_;
  const bool subscribe_;
  bool answered_ = false;
  std::uint32_t established_ = 0;  // the live subscription's id, 0 while none is established
  std::vector<unified::PathData> attributes_;
  std::vector<unified::EventReport> events_;
};

}  // namespace matterd
