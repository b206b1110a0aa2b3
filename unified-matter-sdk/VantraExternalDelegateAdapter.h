#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "unified-matter-sdk/AdapterCallbacks.h"
#include "unified-matter-sdk/AdapterRecords.h"
#include "unified-matter-sdk/ReadClientListener.h"
#include "unified-matter-sdk/ResponseSlots.h"
#include "platform/matter/system/Callback.h"
#include "unified-matter-sdk/methodhandlers/MethodHandler.h"
#include "unified-matter-sdk/methodhandlers/PairHandler.h"

namespace unified {

class VantraUnifiedMatterDelegate;

// The answer a credentials-configuration handler gives slot 11: the request kind and its texts.
struct SdkConfigAnswer {
  uint8_t kind = 0;
  std::string first;
  std::string second;
};

// Response slot functions: (handler, slot context, results...). Called on the Matter thread.
using InitDeviceControllerResponse = void(MethodHandler* handler, void* slotContext, uint64_t identifier);
using GetSDKConfigResponse = void(MethodHandler* handler, void* slotContext, uint32_t status,
                                  const SdkConfigAnswer& answer);

// The doorway between the unified layer and its caller (the daemon's service). Entry points run
// on the caller's thread: they check and copy the caller's record, build one method handler
// holding the caller's callback, and post it to the Matter thread; nothing is answered on the
// caller's thread. Handlers answer through the response slots below, on the Matter thread, and
// each callback runs once there. A refused record (null, empty command or write list) prints a
// line and is never answered.
//
// The adapter must outlive every handler in flight: destroy it only after the stack was shut down.
// The entry points that post handlers are virtual, so the daemon's tests can stand in for the
// unified layer behind the daemon.
class VantraExternalDelegateAdapter {
 public:
  VantraExternalDelegateAdapter();
  virtual ~VantraExternalDelegateAdapter();
  VantraExternalDelegateAdapter(const VantraExternalDelegateAdapter&) = delete;
  VantraExternalDelegateAdapter& operator=(const VantraExternalDelegateAdapter&) = delete;

  // Sets the controller's settings and brings the factory and commissioner up; the callback gets
  // the compressed fabric id. A null record is accepted (the settings then stay as they are).
  virtual void initDeviceController(VantraUnifiedMatterDelegate* facade, const InitDeviceControllerConfig* config,
                                    InitDeviceControllerCallback callback, uint64_t contextValue);
  virtual void pair(VantraUnifiedMatterDelegate* facade, const PairConfig* config, StatusCallback onFinished,
                    PairStatusCallback onProgress, uint64_t contextValue);
  virtual void unpairDevice(VantraUnifiedMatterDelegate* facade, const uint64_t* nodeId, StatusCallback callback,
                            uint64_t contextValue);
  virtual void sendCommand(VantraUnifiedMatterDelegate* facade, const SendCommandConfig* config,
                           SendCommandCallback callback, uint64_t contextValue);
  // Runs `work(argument)` on the Matter thread, one item at a time: false (after printing
  // "asyncScheduleWork is running") while an item is pending; false when `work` is empty or the
  // loop refuses the post, which leaves the adapter idle.
  bool asyncScheduleWork(ScheduledWork work, uint64_t argument);
  virtual void setCommissioningConfig(VantraUnifiedMatterDelegate* facade, const CommissioningConfig* config,
                                      StatusCallback callback, uint64_t contextValue);
  virtual void stopPairing(VantraUnifiedMatterDelegate* facade, const uint64_t* nodeId, StatusCallback callback,
                           uint64_t contextValue);
  virtual void writeAttributes(VantraUnifiedMatterDelegate* facade, const WriteAttributesConfig* config,
                               WriteAttributesCallback callback, uint64_t contextValue);
  virtual void resolveNodeAddress(VantraUnifiedMatterDelegate* facade, const ResolveNodeAddressConfig* config,
                                  ResolveNodeAddressCallback callback, uint64_t contextValue);
  virtual void getNodeConnectedAddress(VantraUnifiedMatterDelegate* facade, const NodeAddressConfig* config,
                                       NodeAddressCallback callback, uint64_t contextValue);
  virtual void createReadClient(VantraUnifiedMatterDelegate* facade, const CreateReadClientConfig* config,
                                std::shared_ptr<ReadClientListener> listener, uint64_t contextValue);
  virtual void destroyReadClient(VantraUnifiedMatterDelegate* facade, const DestroyReadClientConfig* config,
                                 StatusCallback callback, uint64_t contextValue);
  virtual void offerOtaImage(VantraUnifiedMatterDelegate* facade, const OtaOfferConfig* config, StatusCallback callback,
                             uint64_t contextValue);
  virtual void getNodeConfig(VantraUnifiedMatterDelegate* facade, const NodeConfigQuery* config,
                             NodeConfigCallback callback, uint64_t contextValue);
  virtual void setNodeConfig(VantraUnifiedMatterDelegate* facade, const NodeConfig* config, StatusCallback callback,
                             uint64_t contextValue);

  // The response slots handlers report through (their context is the adapter).
  matter::Callback<InitDeviceControllerResponse> initDeviceControllerSlot;
  PairResponseSlot pairSlot;
  matter::Callback<WriteAttributesResponse> writeAttributesSlot;
  matter::Callback<CommandResponse> commandSlot;
  matter::Callback<DiscoverNodeResponse> discoverNodeSlot;
  matter::Callback<ConnectedNodeInformationResponse> connectedNodeInformationSlot;
  matter::Callback<CreateReadClientResponse> createReadClientSlot;
  matter::Callback<GetSDKConfigResponse> getSDKConfigSlot;
  MethodHandlerResponseSlot methodHandlerSlot;

 private:
  static InitDeviceControllerResponse OnInitDeviceControllerHandlerResponse;
  static PairResponse OnPairHandlerResponse;
  static WriteAttributesResponse OnWriteAttributesHandlerResponse;
  static CommandResponse OnCommandResponse;
  static DiscoverNodeResponse OnDiscoverNodeResponse;
  static ConnectedNodeInformationResponse onConnectedNodeInformationResponse;
  static CreateReadClientResponse OnCreateReadClientHandlerResponse;
  static GetSDKConfigResponse OnGetSDKConfigHandlerResponse;
  static MethodHandlerResponse OnMethodHandlerResponse;
  static void runPendingWork(intptr_t adapter);

  // Posts `handler` (owned from here on), which answers `callback` once through the common slot,
  // on success as well.
  void postStatusHandler(MethodHandler* handler, StatusCallback callback, uint64_t contextValue);

  std::mutex workMutex_;
  bool workPending_ = false;   // Protected by workMutex_
  ScheduledWork pendingWork_;  // Protected by workMutex_
  uint64_t pendingArgument_ = 0;  // Protected by workMutex_
};

}  // namespace unified
