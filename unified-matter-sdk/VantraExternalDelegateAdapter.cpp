#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"

#include <algorithm>

#include "unified-matter-sdk/PairingStatusData.h"
#include "platform/matter/core/Logging.h"
#include "platform/matter/system/PlatformManager.h"
#include "unified-matter-sdk/ReadClientListenerAdapter.h"
#include "unified-matter-sdk/methodhandlers/ClusterCommandHandler.h"
#include "unified-matter-sdk/methodhandlers/CommissioningConfigHandler.h"
#include "unified-matter-sdk/methodhandlers/GetSDKConfigHandler.h"
#include "unified-matter-sdk/methodhandlers/NodeAddressHandlers.h"
#include "unified-matter-sdk/methodhandlers/ReadClientCallback.h"
#include "unified-matter-sdk/methodhandlers/WriteAttributesHandler.h"
#include "unified-matter-sdk/methodhandlers/InitDeviceControllerHandler.h"
#include "unified-matter-sdk/methodhandlers/OtaOfferHandler.h"
#include "unified-matter-sdk/methodhandlers/PairingControlHandlers.h"
#include "unified-matter-sdk/methodhandlers/SetSDKConfigHandler.h"
#include "unified-matter-sdk/util/StdoutLine.h"

namespace unified {
namespace {

constexpr const char* kModule = "Controller";

uint64_t slotContextValue(void* slotContext) { return reinterpret_cast<uintptr_t>(slotContext); }

// How an entry point refuses its input: the line it prints, unprefixed on standard output or in
// the Matter log at error level. A refused request is never answered.
struct Refusal {
  enum class Channel { standardOutput, errorLog };
  const char* line;
  Channel channel = Channel::standardOutput;
};
constexpr Refusal kInvalidConfig{"invalid config parameter"};

// Every entry point's guard: returns `refuse`, after printing `refusal` when it is true.
bool refused(bool refuse, Refusal refusal) {
  if (!refuse) return false;
  if (refusal.channel == Refusal::Channel::errorLog) {
    MATTER_LOG_ERROR(kModule, "%s", refusal.line);
  } else {
    // The newline is added here, so a refusal's line carries none at its end; one in the middle,
    // as in sendCommand, prints two lines.
    printStdout("%s\n", refusal.line);
  }
  return true;
}

// Fetches holder 1's callback of type T and calls it; logs `invalidMessage` (when given) if the
// holder has no such callback.
template <typename T, typename... Args>
void callHolder1(MethodHandler* handler, const char* invalidMessage, Args&&... args) {
  T callback = handler->holder1.get<T>();
  if (!callback) {
    // The typed slots pass a message; OnMethodHandlerResponse passes null, so there a missing
    // callback is skipped silently.
    if (invalidMessage != nullptr) MATTER_LOG_ERROR(kModule, "%s", invalidMessage);
    return;
  }
  callback(std::forward<Args>(args)...);
}

}  // namespace

// Each slot pairs a static response function with this adapter. Handlers are given the address of
// these slots or of the adapter itself, so the adapter must stay in place for as long as a handler
// may still report.
VantraExternalDelegateAdapter::VantraExternalDelegateAdapter()
    : initDeviceControllerSlot(&OnInitDeviceControllerHandlerResponse, this),
      pairSlot(&OnPairHandlerResponse, this),
      writeAttributesSlot(&OnWriteAttributesHandlerResponse, this),
      commandSlot(&OnCommandResponse, this),
      discoverNodeSlot(&OnDiscoverNodeResponse, this),
      connectedNodeInformationSlot(&onConnectedNodeInformationResponse, this),
      createReadClientSlot(&OnCreateReadClientHandlerResponse, this),
      getSDKConfigSlot(&OnGetSDKConfigHandlerResponse, this),
      methodHandlerSlot(&OnMethodHandlerResponse, this) {}

VantraExternalDelegateAdapter::~VantraExternalDelegateAdapter() {
  std::lock_guard lock(workMutex_);
  pendingWork_ = nullptr;
}

// Shared tail of the requests that are answered by a status alone. The callback goes into holder1
// as a StatusCallback, which is what OnMethodHandlerResponse fetches for these handler types.
void VantraExternalDelegateAdapter::postStatusHandler(MethodHandler* handler, StatusCallback callback,
                                                      uint64_t contextValue) {
  // Requests with a typed result leave this flag alone, because their success arrives through a
  // slot of their own.
  handler->callOnSuccess = true;
  handler->contextValue = contextValue;
  handler->holder1.set(std::move(callback));
  handler->holder2.set(NoCallback{});
  // Scheduling is the last step here and in the entry points: the handler has its context and
  // callbacks by then, and this code does not touch it afterwards.
  scheduleMethodHandler(handler);
}

// Entry points ---------------------------------------------------------------------------------

void VantraExternalDelegateAdapter::initDeviceController(VantraUnifiedMatterDelegate* facade,
                                                         const InitDeviceControllerConfig* config,
                                                         InitDeviceControllerCallback callback,
                                                         uint64_t contextValue) {
  // A null config is not refused here, unlike in the other requests: the handler receives an empty
  // optional and is scheduled all the same. A config that is present is copied, so the handler
  // does not depend on the caller's object after this call.
  std::optional<InitDeviceControllerConfig> copied;
  if (config != nullptr) copied = *config;
  auto* handler = new InitDeviceControllerHandler(facade, this, std::move(copied));
  handler->contextValue = contextValue;
  handler->holder1.set(std::move(callback));
  handler->holder2.set(NoCallback{});
  scheduleMethodHandler(handler);
}

void VantraExternalDelegateAdapter::pair(VantraUnifiedMatterDelegate* facade, const PairConfig* config,
                                         StatusCallback onFinished, PairStatusCallback onProgress,
                                         uint64_t contextValue) {
  if (refused(config == nullptr, {"pair::invalid config parameter", Refusal::Channel::errorLog})) return;
  auto* handler = new PairHandler(facade, &methodHandlerSlot, &pairSlot, *config);
  handler->contextValue = contextValue;
  // Pairing is the one request with two callbacks: the final status goes to holder1 and progress
  // to holder2. OnPairHandlerResponse reads both, and OnMethodHandlerResponse uses holder1 when
  // the handler reports a bare status.
  handler->holder1.set(std::move(onFinished));
  handler->holder2.set(std::move(onProgress));
  scheduleMethodHandler(handler);
}

void VantraExternalDelegateAdapter::unpairDevice(VantraUnifiedMatterDelegate* facade, const uint64_t* nodeId,
                                                 StatusCallback callback, uint64_t contextValue) {
  // Only a null pointer counts as missing input; a node id of 0 is passed on to the handler.
  if (refused(nodeId == nullptr, kInvalidConfig)) return;
  postStatusHandler(new UnpairDeviceHandler(facade, &methodHandlerSlot, *nodeId), std::move(callback), contextValue);
}

void VantraExternalDelegateAdapter::sendCommand(VantraUnifiedMatterDelegate* facade, const SendCommandConfig* config,
                                                SendCommandCallback callback, uint64_t contextValue) {
  if (refused(config == nullptr, kInvalidConfig)) return;
  // This check reads the config, so it has to follow the null check. A request refused by either
  // one creates no handler, and its callback is not called.
  if (refused(config->commands.empty(), {"Parsing Error\nCommand payload is empty."})) return;
  auto* handler = new ClusterCommandHandler(facade, &methodHandlerSlot, &commandSlot, *config);
  handler->contextValue = contextValue;
  handler->holder1.set(std::move(callback));
  handler->holder2.set(NoCallback{});
  scheduleMethodHandler(handler);
}

bool VantraExternalDelegateAdapter::asyncScheduleWork(ScheduledWork work, uint64_t argument) {
  std::lock_guard lock(workMutex_);
  // The flag covers queued and running work alike, because runPendingWork clears it only after the
  // work has returned. Work that calls asyncScheduleWork itself therefore gets false.
  if (workPending_) {
    printStdout("asyncScheduleWork is running");
    return false;
  }
  if (!work) return false;  // nothing to run
  workPending_ = true;
  pendingWork_ = std::move(work);
  pendingArgument_ = argument;
  // The lock is still held here, so if the platform thread starts runPendingWork at once, it waits
  // until the slot is completely filled. The adapter's address travels as the integer argument and
  // is cast back there.
  if (!matter::system::PlatformMgr().scheduleWork(runPendingWork, reinterpret_cast<intptr_t>(this)).ok()) {
    // The work will never run: leave the slot free for the next caller.
    workPending_ = false;
    pendingWork_ = nullptr;
    pendingArgument_ = 0;
    return false;
  }
  return true;
}

// Takes the work out under the lock, runs it without the lock, then frees the slot under the lock
// again. Holding the lock during the call would block a caller of asyncScheduleWork for as long as
// the work runs, and would deadlock work that calls it itself. Example: while A runs, a request to
// schedule B returns false; once A has returned and the flag is cleared, B is accepted.
void VantraExternalDelegateAdapter::runPendingWork(intptr_t argument) {
  auto* adapter = reinterpret_cast<VantraExternalDelegateAdapter*>(argument);
  ScheduledWork work;
  uint64_t workArgument = 0;
  {
    std::lock_guard lock(adapter->workMutex_);
    work = std::move(adapter->pendingWork_);
    workArgument = adapter->pendingArgument_;
  }
  work(workArgument);
  // Destroys whatever the work captured while the lock is free and before new work is accepted, so
  // destructors of captured objects do not run under the mutex.
  work = nullptr;
  std::lock_guard lock(adapter->workMutex_);
  // A moved-from function object need not be empty, so it is reset explicitly. The flag is cleared
  // in the same locked section, which means the next caller finds the slot either busy or fully
  // reset.
  adapter->pendingWork_ = nullptr;
  adapter->pendingArgument_ = 0;
  adapter->workPending_ = false;
}

void VantraExternalDelegateAdapter::setCommissioningConfig(VantraUnifiedMatterDelegate* facade,
                                                           const CommissioningConfig* config, StatusCallback callback,
                                                           uint64_t contextValue) {
  if (refused(config == nullptr, kInvalidConfig)) return;
  printStdout("type : %u\n", config->type);
  postStatusHandler(new CommissioningConfigHandler(facade, &methodHandlerSlot, *config), std::move(callback),
                    contextValue);
}

void VantraExternalDelegateAdapter::stopPairing(VantraUnifiedMatterDelegate* facade, const uint64_t* nodeId,
                                                StatusCallback callback, uint64_t contextValue) {
  if (refused(nodeId == nullptr, kInvalidConfig)) return;
  postStatusHandler(new StopPairingHandler(facade, &methodHandlerSlot, *nodeId), std::move(callback), contextValue);
}

void VantraExternalDelegateAdapter::writeAttributes(VantraUnifiedMatterDelegate* facade,
                                                    const WriteAttributesConfig* config,
                                                    WriteAttributesCallback callback, uint64_t contextValue) {
  if (refused(config == nullptr, kInvalidConfig)) return;
  // An empty list of writes is refused before a handler exists, so the caller sees only the
  // printed line and no callback.
  if (refused(config->writes.empty(), {"path payload is empty."})) return;
  auto* handler = new WriteAttributesHandler(facade, &methodHandlerSlot, &writeAttributesSlot, *config);
  handler->contextValue = contextValue;
  handler->holder1.set(std::move(callback));
  handler->holder2.set(NoCallback{});
  scheduleMethodHandler(handler);
}

void VantraExternalDelegateAdapter::resolveNodeAddress(VantraUnifiedMatterDelegate* facade,
                                                       const ResolveNodeAddressConfig* config,
                                                       ResolveNodeAddressCallback callback, uint64_t contextValue) {
  if (refused(config == nullptr, kInvalidConfig)) return;
  auto* handler = new ResolveNodeAddressHandler(facade, &methodHandlerSlot, &discoverNodeSlot, *config);
  handler->contextValue = contextValue;
  handler->holder1.set(std::move(callback));
  handler->holder2.set(NoCallback{});
  scheduleMethodHandler(handler);
}

void VantraExternalDelegateAdapter::getNodeConnectedAddress(VantraUnifiedMatterDelegate* facade,
                                                            const NodeAddressConfig* config,
                                                            NodeAddressCallback callback, uint64_t contextValue) {
  if (refused(config == nullptr, kInvalidConfig)) return;
  auto* handler =
      new GetNodeConnectedAddressHandler(facade, &methodHandlerSlot, &connectedNodeInformationSlot, *config);
  handler->contextValue = contextValue;
  handler->holder1.set(std::move(callback));
  handler->holder2.set(NoCallback{});
  scheduleMethodHandler(handler);
}

void VantraExternalDelegateAdapter::createReadClient(VantraUnifiedMatterDelegate* facade,
                                                     const CreateReadClientConfig* config,
                                                     std::shared_ptr<ReadClientListener> listener,
                                                     uint64_t contextValue) {
  if (refused(config == nullptr, {"createReadClient::invalid config parameter", Refusal::Channel::errorLog})) return;
  // Must be read before the move below, which leaves `listener` null.
  ReadClientListener* raw = listener.get();
  // This adapter takes over the shared pointer and goes into the handler, which keeps the raw
  // pointer in holder1 valid. It gets the same context value as the handler, so the events it
  // forwards and the direct calls from the response slots carry the same context.
  auto inner = std::make_unique<ReadClientListenerAdapter>(std::move(listener), contextValue);
  auto* handler = new ReadClientCallback(facade, &methodHandlerSlot, &createReadClientSlot, *config, std::move(inner));
  handler->contextValue = contextValue;
  // Holds the listener itself instead of a callback; the slots fetch it with getListener(). A null
  // listener does not stop the request: the slots check for null, and the adapter skips its calls.
  handler->holder1.set(raw);
  handler->holder2.set(NoCallback{});
  scheduleMethodHandler(handler);
}

void VantraExternalDelegateAdapter::destroyReadClient(VantraUnifiedMatterDelegate* facade,
                                                      const DestroyReadClientConfig* config, StatusCallback callback,
                                                      uint64_t contextValue) {
  if (refused(config == nullptr, kInvalidConfig)) return;
  postStatusHandler(new DestroyReadClientHandler(facade, &methodHandlerSlot, *config), std::move(callback),
                    contextValue);
}

void VantraExternalDelegateAdapter::offerOtaImage(VantraUnifiedMatterDelegate* facade, const OtaOfferConfig* config,
                                                  StatusCallback callback, uint64_t contextValue) {
  if (refused(config == nullptr, kInvalidConfig)) return;
  OtaOfferConfig offer = *config;
  // Caps the action at 3 in a local copy, as the caller's config is const: 2 stays 2, while 200
  // becomes 3.
  offer.applyAction = std::min<uint8_t>(offer.applyAction, 3);
  postStatusHandler(new OtaOfferHandler(facade, &methodHandlerSlot, offer), std::move(callback), contextValue);
}

void VantraExternalDelegateAdapter::getNodeConfig(VantraUnifiedMatterDelegate* facade, const NodeConfigQuery* config,
                                                  NodeConfigCallback callback, uint64_t contextValue) {
  if (refused(config == nullptr, {"getNodeConfig - invalid config parameter"})) return;
  auto* handler = new GetSDKConfigHandler(facade, this, *config);
  handler->contextValue = contextValue;
  handler->holder1.set(std::move(callback));
  handler->holder2.set(NoCallback{});
  scheduleMethodHandler(handler);
}

void VantraExternalDelegateAdapter::setNodeConfig(VantraUnifiedMatterDelegate* facade, const NodeConfig* config,
                                                  StatusCallback callback, uint64_t contextValue) {
  if (refused(config == nullptr, {"setNodeConfig - invalid config parameter"})) return;
  auto* handler = new SetSDKConfigHandler(facade, &methodHandlerSlot, *config);
  handler->contextValue = contextValue;
  // Answered by a status alone, so the handler is prepared with the same fields as in
  // postStatusHandler.
  handler->callOnSuccess = true;
  handler->holder1.set(std::move(callback));
  handler->holder2.set(NoCallback{});
  scheduleMethodHandler(handler);
}

// Response slots -------------------------------------------------------------------------------

void VantraExternalDelegateAdapter::OnInitDeviceControllerHandlerResponse(MethodHandler* handler, void*,
                                                                          uint64_t identifier) {
  // The status is the constant 0 because this slot carries the identifier of a successful start; a
  // bare status comes through OnMethodHandlerResponse, with identifier 0.
  callHolder1<InitDeviceControllerCallback>(handler, "OnInitDeviceControllerHandlerResponse::invalid callback parameter",
                                            handler->contextValue, 0u, identifier);
}

void VantraExternalDelegateAdapter::OnPairHandlerResponse(MethodHandler* handler, void*, uint8_t kind, uint64_t nodeId,
                                                          uint32_t status, std::span<const uint8_t> reportData) {
  StatusCallback onFinished = handler->holder1.get<StatusCallback>();
  PairStatusCallback onProgress = handler->holder2.get<PairStatusCallback>();
  // Both callbacks are required, whichever one this kind would use. With either one missing,
  // nothing is called and only the log shows it.
  if (!onFinished || !onProgress) {
    MATTER_LOG_ERROR(kModule, "OnPairHandlerResponse::invalid callback parameter");
    return;
  }
  const uint64_t context = handler->contextValue;
  switch (kind) {
    case kPairingFinished:
    case kPairingFailed:
      // Both final kinds end in the same call and the kind is not passed on, so the caller can
      // tell them apart only by `status`.
      onFinished(context, status);
      return;
    case kNextPayloadStarted:
    case kWiFiCredentialsNeeded:
    case kThreadCredentialsNeeded:
      // These kinds come without a record, so the progress callback must accept a null pointer.
      onProgress(context, kind, status, nullptr);
      return;
    default: {
      // Any other kind needs its report data turned into a record first. If none can be built, the
      // report is dropped without a call. The record is held by a local shared pointer, so the
      // callback must not keep the raw pointer it gets.
      std::shared_ptr<const PairingStatusData> record = buildPairingStatusData(kind, nodeId, reportData);
      if (record) onProgress(context, kind, status, record.get());
      return;
    }
  }
}

void VantraExternalDelegateAdapter::OnWriteAttributesHandlerResponse(MethodHandler* handler, void*,
                                                                     const std::vector<PathData>& outcomes) {
  // The result is a local object, valid only during the callback. The overall status is always 0
  // here and `outcomes` is passed on unread, so the caller has to look there for what happened to
  // each path.
  const WriteAttributesResult result{outcomes, {}};
  callHolder1<WriteAttributesCallback>(handler, "OnWriteAttributesHandlerResponse::invalid callback parameter",
                                       handler->contextValue, 0u, &result);
}

void VantraExternalDelegateAdapter::OnCommandResponse(MethodHandler* handler, void*,
                                                      const std::vector<CommandPathData>& responses) {
  // Passes a pointer to the handler's own vector, so a caller that needs the responses later must
  // copy them during the call.
  callHolder1<SendCommandCallback>(handler, "OnCommandResponse::invalid callback parameter", handler->contextValue, 0u,
                                   &responses);
}

void VantraExternalDelegateAdapter::OnDiscoverNodeResponse(MethodHandler* handler, void*, uint64_t, uint64_t,
                                                           const ResolveNodeAddressResult& result) {
  // The fabric and node ids that the slot receives are not forwarded; the caller gets only
  // `result`.
  callHolder1<ResolveNodeAddressCallback>(handler, "OnDiscoverNodeResponse::invalid callback parameter",
                                          handler->contextValue, 0u, &result);
}

void VantraExternalDelegateAdapter::onConnectedNodeInformationResponse(MethodHandler* handler, void*, uint64_t nodeId,
                                                                       const std::string& address) {
  const NodeAddressResult result{nodeId, 0, address};
  callHolder1<NodeAddressCallback>(handler, "onConnectedNodeInformationResponse::invalid callback parameter",
                                   handler->contextValue, 0u, &result);
}

void VantraExternalDelegateAdapter::OnCreateReadClientHandlerResponse(MethodHandler* handler, void*,
                                                                      uint32_t readClientId) {
  if (handler == nullptr) {
    MATTER_LOG_ERROR(kModule, "OnCreateReadClientHandlerResponse::invalid handler parameter");
    return;
  }
  // This is the raw listener stored by createReadClient. The slot only announces the new read
  // client's id; data, subscription and resubscription events reach the same listener through
  // ReadClientListenerAdapter.
  ReadClientListener* listener = handler->holder1.getListener();
  if (listener == nullptr) {
    MATTER_LOG_ERROR(kModule, "OnCreateReadClientHandlerResponse::invalid callback parameter");
    return;
  }
  listener->OnRequestSent(handler->contextValue, readClientId);
}

void VantraExternalDelegateAdapter::OnGetSDKConfigHandlerResponse(MethodHandler* handler, void* slotContext,
                                                                  uint32_t status, const SdkConfigAnswer& answer) {
  NodeConfigCallback callback = handler->holder1.get<NodeConfigCallback>();
  if (!callback) return;
  const uint64_t context = slotContextValue(slotContext);
  // A failed query has no result to show, so the caller must check the status before using the
  // pointer.
  if (status != 0) return callback(context, status, nullptr);
  NodeConfigResult result;
  result.kind = answer.kind;
  // The kind selects which text of the answer is used: 0 and 1 take `first`, 2 to 4 take `second`.
  // Kind 3 thus gives status 0 with the second text, while kind 5 gives status 1 and a null result
  // even though the handler reported success.
  switch (answer.kind) {
    case 0:
    case 1:
      result.text = answer.first;
      break;
    case 2:
    case 3:
    case 4:
      result.text = answer.second;
      break;
    default:
      printStdout("Invalid type");
      return callback(context, 1, nullptr);
  }
  callback(context, 0, &result);
}

// Delivers a bare status to the callback type that belongs to the handler's type. Callbacks that
// also expect a result get null, or identifier 0, in its place. A new handler type needs a case
// here that fetches the same type its entry point stored; otherwise its status ends in the default
// branch and the caller hears nothing.
void VantraExternalDelegateAdapter::OnMethodHandlerResponse(MethodHandler* handler, void*, uint32_t status) {
  const uint64_t context = handler->contextValue;
  const uint8_t type = handler->GetType();
  // Types without a name here belong to handlers this build does not make.
  switch (type) {
    case kClusterCommandHandlerType:
      // The null result has to be written as nullptr: a plain 0 would be forwarded as an int,
      // which does not convert to a pointer.
      return callHolder1<SendCommandCallback>(handler, nullptr, context, status, nullptr);
    case kInitDeviceControllerHandlerType:
      return callHolder1<InitDeviceControllerCallback>(handler, nullptr, context, status, uint64_t{0});
    case kGetSDKConfigHandlerType:
      return callHolder1<NodeConfigCallback>(handler, nullptr, context, status, nullptr);
    case 12:
    case kWriteAttributesHandlerType:
      return callHolder1<WriteAttributesCallback>(handler, nullptr, context, status, nullptr);
    case kResolveNodeAddressHandlerType:
      return callHolder1<ResolveNodeAddressCallback>(handler, nullptr, context, status, nullptr);
    case kReadClientCallbackType:
      // A listener has no plain status callback, so the status is delivered as the error of
      // OnDone.
      if (ReadClientListener* listener = handler->holder1.getListener()) listener->OnDone(context, status);
      return;
    case kGetNodeConnectedAddressHandlerType:
      return callHolder1<NodeAddressCallback>(handler, nullptr, context, status, nullptr);
    case kCommissioningConfigHandlerType:
    case kSetSDKConfigHandlerType:
    case kPairHandlerType:
    case kStopPairingHandlerType:
    case kUnpairDeviceHandlerType:
    case kDestroyReadClientHandlerType:
    case kOtaOfferHandlerType:
    case 6: case 13: case 19: case 20: case 21: case 22: case 23:
      return callHolder1<StatusCallback>(handler, nullptr, context, status);
    default:
      printStdout("invalid type : %u", type);
  }
}

}  // namespace unified
