#include "matter-daemon/ReadClientBridge.h"

#include "matter-daemon/NorvoMatterService.h"

namespace matterd {

ReadClientBridge::ReadClientBridge(NorvoMatterService& service, const rpc::RpcHeader& header)
    : service_(service), header_(header) {}

void ReadClientBridge::OnRequestSent(std::uint64_t, std::uint32_t) {
  service_.respondStatus(header_, 0);
  answered_ = true;
}

// Reports, subscription state and the end of an answered read reach the peer as indications,
// built with the other indications.
void ReadClientBridge::OnSubscriptionStillActive(std::uint64_t) {}
void ReadClientBridge::OnEventData(std::uint64_t, const unified::EventReport&) {}
void ReadClientBridge::OnAttributeData(std::uint64_t, const unified::PathData&) {}
void ReadClientBridge::OnSubscriptionEstablished(std::uint64_t, std::uint32_t, std::uint32_t) {}
void ReadClientBridge::OnResubscriptionAttempt(std::uint64_t, std::uint32_t, std::uint32_t) {}

void ReadClientBridge::OnDone(std::uint64_t, std::uint32_t error) {
  if (!answered_) {
    service_.respondStatus(header_, error);
    answered_ = true;
  }
}

}  // namespace matterd
