#include "host-app/app/testing/FakeAppVirtualMachine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host-app/vm/NorvoVMError.h"

namespace norvo::app::testing {

void FakeAppVirtualMachine::answer(GuestAnswers answers) {
  std::lock_guard lock(mutex_);
  answers_ = std::move(answers);
}

void FakeAppVirtualMachine::failStart(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  startFailure_ = std::move(failure);
}

void FakeAppVirtualMachine::setGuestProbeDuration(vm::Clock::Duration duration) {
  std::lock_guard lock(mutex_);
  guestProbeDuration_ = duration;
}

void FakeAppVirtualMachine::holdGuestProbeUntil(std::function<bool()> ready) {
  std::lock_guard lock(mutex_);
  guestProbeReady_ = std::move(ready);
}

void FakeAppVirtualMachine::setInterfaces(vm::InterfaceListing listing) {
  std::lock_guard lock(mutex_);
  listing_ = std::move(listing);
}

void FakeAppVirtualMachine::setConnected(std::set<std::string> connected) {
  std::lock_guard lock(mutex_);
  connected_ = std::move(connected);
}

void FakeAppVirtualMachine::stopWithError(std::string description) {
  // onError_ has no lock, so it is read on the VM queue. It is looked up when the posted work
  // runs, so a handler installed before then gets the description, and with none installed nothing
  // happens.
  boost::asio::post(queue_.executor(), [this, description = std::move(description)] {
    if (onError_) onError_(description);
  });
}

std::vector<std::string> FakeAppVirtualMachine::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeAppVirtualMachine::countOf(const std::string& call) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

std::vector<vm::Clock::TimePoint> FakeAppVirtualMachine::addressRequestTimes() const {
  std::lock_guard lock(mutex_);
  return addressRequests_;
}

void FakeAppVirtualMachine::record(std::string call) {
  queue_.assertIsCurrent();
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

boost::asio::awaitable<void> FakeAppVirtualMachine::start() {
  record("start");
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    failure = startFailure_;
  }
  if (failure) std::rethrow_exception(failure);
  co_return;
}

boost::asio::awaitable<std::string> FakeAppVirtualMachine::getIPAddress() {
  record("getIPAddress");
  std::optional<std::string> address;
  {
    std::lock_guard lock(mutex_);
    // Noted before the missing address throws, so the times cover failed requests too.
    addressRequests_.push_back(clock_->now());
    address = answers_.address;
  }
  if (!address) throw vm::NorvoVMError(vm::NorvoVMErrorCase::noVirtioSocketDevice);
  co_return *address;
}

boost::asio::awaitable<CheckHealthResponse> FakeAppVirtualMachine::checkHealth(std::string url) {
  record("checkHealth " + url);
  vm::Clock::Duration duration;
  std::function<bool()> ready;
  {
    std::lock_guard lock(mutex_);
    duration = guestProbeDuration_;
    ready = guestProbeReady_;
  }
  if (duration > vm::Clock::Duration::zero()) co_await clock_->sleep(duration, nullptr);
  bool released = true;
  if (ready) {
    // Real time, not the virtual clock: what is awaited runs on another thread, which a loaded
    // machine may not schedule for a while. The bound stays under the harness's watchdog.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    boost::asio::steady_timer pause(queue_.executor());
    while (!(released = ready()) && std::chrono::steady_clock::now() < giveUpAt) {
      pause.expires_after(std::chrono::milliseconds(1));
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
  }
  CheckHealthResponse response;
  {
    std::lock_guard lock(mutex_);
    response.set_healthy(released && answers_.healthy);
  }
  co_return response;
}

std::set<std::string> FakeAppVirtualMachine::connectedInterfaceIdentifiers() {
  // Comes before the lock because record() takes the same mutex, which is not recursive.
  record("connectedInterfaceIdentifiers");
  std::lock_guard lock(mutex_);
  return connected_;
}

vm::InterfaceListing FakeAppVirtualMachine::refreshNetworkInterfaces() {
  record("refreshNetworkInterfaces");
  std::lock_guard lock(mutex_);
  return listing_;
}

void FakeAppVirtualMachine::selectNetworkInterface(const std::string& id) {
  // Leaves listing_ alone: a later refresh still returns the selection the test scripted.
  record("selectNetworkInterface " + id);
}

void FakeAppVirtualMachine::setOnError(ErrorHandler handler) {
  record("setOnError");
  onError_ = std::move(handler);
}

}  // namespace norvo::app::testing
