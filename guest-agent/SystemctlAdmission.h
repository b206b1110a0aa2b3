#pragma once
// Bounds the agent's systemctl work: at most a few calls run their systemctl commands at once,
// a bounded number wait behind them in arrival order, and a call beyond both is turned away at
// once. So a flood of calls makes no more children, pipes and descriptors than the agent can
// hold, and the interface list and /proc stay readable meanwhile.
//
// Thread safety: only on the service executor (one thread). The admission must outlive every
// ticket it gives and every call waiting in it.

#include <cstddef>
#include <deque>
#include <optional>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

#include "protocol/CallCancellation.h"

namespace guest_agent {

inline constexpr std::size_t kMaxRunningSystemctlCalls = 8;
inline constexpr std::size_t kMaxWaitingSystemctlCalls = 64;

// What a call that is turned away answers in place of systemctl's output: the form of a
// systemctl that could not be started.
inline constexpr const char* kAgentBusyOutput =
    "Failed to execute systemctl: The agent is busy: too many calls are running or waiting for systemctl.";

class SystemctlAdmission {
 public:
  // A call's right to run its systemctl commands; handing it back (destroying it) lets the
  // longest-waiting call in.
  class Ticket {
   public:
    explicit Ticket(SystemctlAdmission& admission) : admission_(&admission) {}
    Ticket(Ticket&& other) noexcept : admission_(std::exchange(other.admission_, nullptr)) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (admission_ != nullptr) admission_->release();
    }

   private:
    SystemctlAdmission* admission_;
  };

  explicit SystemctlAdmission(std::size_t maxRunning = kMaxRunningSystemctlCalls,
                              std::size_t maxWaiting = kMaxWaitingSystemctlCalls);
  SystemctlAdmission(const SystemctlAdmission&) = delete;
  SystemctlAdmission& operator=(const SystemctlAdmission&) = delete;

  // The call's ticket, at once while fewer than maxRunning tickets are out, else once the calls
  // ahead of it have handed theirs back. Nothing, at once, when maxWaiting calls already wait or
  // the call is cancelled; nothing when it is cancelled while it waits (it then leaves the line).
  boost::asio::awaitable<std::optional<Ticket>> admit(protocol::CallCancellation& cancellation);

 private:
  struct Waiter;

  // Hands a returned ticket to the first waiting call, or counts it free.
  void release();

  const std::size_t maxRunning_;
  const std::size_t maxWaiting_;
  std::size_t running_ = 0;       // tickets out, those being handed to a waiter included
  std::deque<Waiter*> waiting_;   // in arrival order; each lives in its call's coroutine frame
};

}  // namespace guest_agent
