/*
 * Passes each processed check-in to the log and the listener, and handles both ends of a key
 * refresh. OnKeyRefreshNeeded draws a key through GenerateRefreshKey and returns a sender built
 * with it; OnKeyRefreshDone takes a sender back with the outcome, destroys it and logs the result.
 * Init belongs before any refresh, because each new sender is given the engine kept there.
 */
#include "unified-matter-sdk/icd/ICDCheckInDelegate.h"

#include <new>

#include "platform/matter/core/Logging.h"
#include "platform/matter/crypto/P256Keypair.h"

namespace unified {
namespace {

using matter::Error;
using matter::icd::ICDClientInfo;
using matter::icd::RefreshKeySender;
using matter::icd::SymmetricKeyBuffer;

constexpr const char* kModule = "ICD";
constexpr size_t kRefreshKeyLength = 16;

// Node ids are logged as two %08X halves, which keeps leading zeros: 0x0000000100000002 gives
// 00000001 and 00000002.
uint32_t highHalf(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t lowHalf(uint64_t value) { return static_cast<uint32_t>(value); }

// Known types pass through unchanged; any other registered byte becomes 2, so the listener never
// sees a raw unknown value.
uint8_t listenerClientType(uint8_t registered) {
  switch (static_cast<matter::icd::ClientType>(registered)) {
    case matter::icd::ClientType::kPermanent:
    case matter::icd::ClientType::kEphemeral:
      return registered;
  }
  return 2;
}

}  // namespace

Error ICDCheckInDelegate::Init(matter::app::DefaultICDClientStorage* storage,
                               matter::app::InteractionModelEngine* engine) {
  if (storage == nullptr) return Error(matter::errors::kInvalidArgument);
  // A second call is refused before either pointer is assigned, so the first storage and engine
  // stay in place.
  if (storage_ != nullptr) return Error(matter::errors::kIncorrectState);
  storage_ = storage;
  engine_ = engine;
  return Error();
}

void ICDCheckInDelegate::OnCheckInComplete(const ICDClientInfo& clientInfo) {
  const uint64_t peer = clientInfo.peerNode.nodeId;
  MATTER_LOG_PROGRESS(kModule, "Check In Message processing complete: start_counter=%u offset=%u nodeId=<%08X%08X, %d>",
                      clientInfo.startICDCounter, clientInfo.offset, highHalf(peer), lowHalf(peer),
                      clientInfo.peerNode.fabricIndex);
  // Loaded once into a local, so the null check and the call below use the same pointer even if
  // setListener runs in between.
  ICDCheckInListener* listener = listener_.load();
  if (listener == nullptr) return;
  const CheckInInfo info{
      .peerNodeId = peer,
      .checkInNodeId = clientInfo.checkInNodeId,
      .startCounter = clientInfo.startICDCounter,
      .offset = clientInfo.offset,
      .clientType = listenerClientType(clientInfo.clientType),
      .monitoredSubject = clientInfo.monitoredSubject,
  };
  listener->OnCheckInComplete(info);
}

Error ICDCheckInDelegate::GenerateRefreshKey(SymmetricKeyBuffer& key) {
  if (Error e = matter::crypto::drbgGetBytes({key.data(), kRefreshKeyLength}); !e.ok()) return e;
  // The length is set only after the random bytes have arrived; on failure it keeps its earlier
  // value.
  key.setLength(kRefreshKeyLength);
  return Error();
}

std::unique_ptr<RefreshKeySender> ICDCheckInDelegate::OnKeyRefreshNeeded(ICDClientInfo& clientInfo,
                                                                        matter::app::DefaultICDClientStorage& storage) {
  SymmetricKeyBuffer newKey;  // wiped when it goes out of scope, on every path
  if (Error e = GenerateRefreshKey(newKey); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "Generation of new key failed: %s", e.text().c_str());
    return nullptr;
  }
  // With nothrow, a failed allocation gives a null pointer, the same result as a failed key
  // generation, instead of an exception.
  return std::unique_ptr<RefreshKeySender>(new (std::nothrow)
                                               RefreshKeySender(this, clientInfo, &storage, engine_, newKey));
}

void ICDCheckInDelegate::OnKeyRefreshDone(std::unique_ptr<RefreshKeySender> sender, Error error) {
  if (!sender) {
    MATTER_LOG_ERROR(kModule, "RefreshKeySender is null");
    return;
  }
  // Copied before the reset because the log lines below still need the peer. The reset precedes
  // the error check, so the sender is destroyed on both outcomes.
  const ICDClientInfo clientInfo = sender->clientInfo();  // its key is wiped when it goes
  sender.reset();
  const uint64_t peer = clientInfo.peerNode.nodeId;
  if (!error.ok()) {
    MATTER_LOG_ERROR(kModule, "Re-registration with new key failed with error %s for peer node <%08X%08X, %d>",
                     error.text().c_str(), highHalf(peer), lowHalf(peer), clientInfo.peerNode.fabricIndex);
    return;
  }
  MATTER_LOG_PROGRESS(kModule, "Re-registration with new key completed successfully for peer node <%08X%08X, %d>",
                      highHalf(peer), lowHalf(peer), clientInfo.peerNode.fabricIndex);
}

}  // namespace unified
