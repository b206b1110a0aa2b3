/*
 * Turns a device's check-in counter into an offset from its registration, stores it and informs
 * the delegate. A large enough offset lets the delegate supply a sender, which start posts to the
 * Matter thread, where the new key is stored. Ownership of the sender travels through the posted
 * work as a raw pointer and ends with the delegate, whatever the result.
 */
#include "platform/matter/icd/CheckInHandler.h"

#include <mutex>
#include <utility>

#include "platform/matter/system/PlatformManager.h"

namespace matter::icd {
namespace {

struct RegistrationFault {
  std::mutex mutex;
  std::optional<Error> next;  // Protected by mutex
};

RegistrationFault& registrationFault() {
  static RegistrationFault fault;
  return fault;
}

// Takes and clears the fault under one lock, so each injected error fails a single registration.
std::optional<Error> takeRegistrationFault() {
  RegistrationFault& fault = registrationFault();
  std::lock_guard lock(fault.mutex);
  return std::exchange(fault.next, std::nullopt);
}

}  // namespace

RefreshKeySender::RefreshKeySender(CheckInDelegate* delegate, const ICDClientInfo& clientInfo,
                                   app::DefaultICDClientStorage* storage, app::InteractionModelEngine* engine,
                                   const SymmetricKeyBuffer& newKey)
    : delegate_(delegate), clientInfo_(clientInfo), storage_(storage), engine_(engine), newKey_(newKey) {}

void RefreshKeySender::start(std::unique_ptr<RefreshKeySender> sender) {
  CheckInDelegate* delegate = sender->delegate_;
  // Scheduled work carries just an integer, so ownership is released here and regained in
  // finishOnMatterThread, or below if posting fails.
  RefreshKeySender* raw = sender.release();
  Error posted = system::PlatformMgr().scheduleWork(finishOnMatterThread, reinterpret_cast<intptr_t>(raw));
  if (!posted.ok()) delegate->OnKeyRefreshDone(std::unique_ptr<RefreshKeySender>(raw), posted);
}

void RefreshKeySender::failNextRegistration(Error error) {
  RegistrationFault& fault = registrationFault();
  std::lock_guard lock(fault.mutex);
  fault.next = error;
}

void RefreshKeySender::finishOnMatterThread(intptr_t argument) {
  std::unique_ptr<RefreshKeySender> sender(reinterpret_cast<RefreshKeySender*>(argument));
  const Error result = sender->registerNewKey();
  // Copied out first, because the sender that holds this pointer is moved away in the call.
  CheckInDelegate* delegate = sender->delegate_;
  delegate->OnKeyRefreshDone(std::move(sender), result);
}

Error RefreshKeySender::registerNewKey() {
  if (std::optional<Error> fault = takeRegistrationFault()) return *fault;
  if (storage_ == nullptr) return Error(errors::kIncorrectState);
  ICDClientInfo registered = clientInfo_;
  // Start 100 with offset 5 becomes start 105 with offset 0, so later offsets count from the
  // check-in recorded in clientInfo_. The sum wraps at 32 bits like the counter.
  registered.startICDCounter = clientInfo_.startICDCounter + clientInfo_.offset;
  registered.offset = 0;
  registered.sharedKey = newKey_;
  return storage_->storeEntry(registered);
}

Error CheckInHandler::init(messaging::ExchangeManager* exchangeManager, app::DefaultICDClientStorage* storage,
                           CheckInDelegate* delegate, app::InteractionModelEngine* engine) {
  if (storage == nullptr || delegate == nullptr) return Error(errors::kInvalidArgument);
  // A set delegate_ marks the handler as initialised, so shutdown has to come before another init.
  if (delegate_ != nullptr) return Error(errors::kIncorrectState);
  exchangeManager_ = exchangeManager;
  storage_ = storage;
  delegate_ = delegate;
  engine_ = engine;
  return Error();
}

void CheckInHandler::shutdown() {
  exchangeManager_ = nullptr;
  storage_ = nullptr;
  delegate_ = nullptr;
  engine_ = nullptr;
}

Error CheckInHandler::onCheckInMessage(app::ScopedNodeId peer, uint32_t counter) {
  if (delegate_ == nullptr) return Error(errors::kIncorrectState);
  ICDClientInfo info;
  if (Error e = storage_->getEntry(peer, info); !e.ok()) return e;
  // For example, start 0xFFFFFFF0 and counter 0x10 give offset 0x20.
  info.offset = counter - info.startICDCounter;  // the counter wraps
  // Stored before the delegate is told; if storing fails, the delegate hears nothing and no
  // refresh starts.
  if (Error e = storage_->storeEntry(info); !e.ok()) return e;
  delegate_->OnCheckInComplete(info);
  if (info.offset >= kKeyRefreshOffset) {
    if (auto sender = delegate_->OnKeyRefreshNeeded(info, *storage_)) RefreshKeySender::start(std::move(sender));
  }
  return Error();
}

}  // namespace matter::icd
