#pragma once
// The Interaction Model client on one secure session (PASE or CASE): invoke, read, write (each
// optionally timed) and subscribe, one exchange per interaction. Chunked reports are acknowledged
// chunk by chunk and put back together; a subscription's later reports arrive on exchanges the
// device starts, through the exchange manager's unsolicited handler (see takeReports).
//
// Blocking: calls run on the calling thread (never the manager's I/O thread). Safe for concurrent
// use: each call has its exchange.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/matter/network/ip/ExchangeManager.h"
#include "platform/matter/network/ip/InteractionMessages.h"

namespace matter::ip {

// What the reports of one exchange of a subscription carried.
struct SubscriptionReport {
  uint32_t subscriptionId = 0;
  std::vector<im::AttributeReport> attributes;
  std::vector<im::EventReport> events;
};

class InteractionClient {
 public:
  // `manager` must outlive the client; `session` is a secure session of it.
  InteractionClient(ExchangeManager& manager, SessionHandle session) : manager_(manager), session_(session) {}

  SessionHandle session() const { return session_; }

  // Sends the command and waits for its answer. `timedTimeoutMs` first sends a timed request of
  // that window. kTimeout when the device does not answer (MRP gave up, or no answer in time);
  // kInvalidMessage for a malformed answer; an interaction status is returned in `result`.
  Error invoke(const im::CommandPath& path, std::span<const uint8_t> fields, im::InvokeResult& result,
               std::optional<uint16_t> timedTimeoutMs = std::nullopt);
  // Reads attributes (all chunks of the report); see encodeReadRequest for `fabricFiltered`.
  Error read(const std::vector<im::AttributePath>& paths, std::vector<im::AttributeReport>& reports,
             bool fabricFiltered = true);
  // Reads every event numbered `minEventNumber` or later (all chunks).
  Error readEvents(uint64_t minEventNumber, std::vector<im::EventReport>& events);
  // Writes one attribute; `status` is the device's status for the path.
  Error write(const im::AttributePath& path, std::span<const uint8_t> value, uint32_t& status,
              std::optional<uint16_t> timedTimeoutMs = std::nullopt);
  // Subscribes to the request's attributes and events; `priming` receives the first reports and
  // the subscription id the device chose, `maxInterval` its maximum interval. Unchanged on failure.
  Error subscribe(const network::SubscribeRequest& subscription, SubscriptionReport& priming, uint16_t& maxInterval);

  // Takes the reports of a device-started exchange whose first message is `first` (a report data
  // message), answering each chunk, into `out`. `wanted(id)` tells whether subscription `id` is
  // still live here: when it is not, the first message is answered with InvalidSubscription, which
  // ends the subscription at the device, and the call fails with kNotFound. kInvalidMessage for a
  // report without a subscription id. For the exchange manager's unsolicited handler.
  static Error takeReports(Exchange& exchange, const Message& first, const std::function<bool(uint32_t)>& wanted,
                           SubscriptionReport& out);

 private:
  // On a new exchange: a timed request first when `timedTimeoutMs` is given, then `request`.
  Error timedAction(std::optional<uint16_t> timedTimeoutMs, uint8_t opcode, const Bytes& payload, uint8_t answerOpcode,
                    Message& answer);
  // Sends a timed request on `exchange` and waits for its success status.
  Error timed(Exchange& exchange, uint16_t timeoutMs);
  // Sends `payload` and waits for a message of `answerOpcode`; a status response instead stands for
  // a refusal: the call fails with kRequestNotProcessable and `answer` holds the status response.
  Error request(Exchange& exchange, uint8_t opcode, const Bytes& payload, uint8_t answerOpcode, Message& answer);

  ExchangeManager& manager_;
  SessionHandle session_;
};

}  // namespace matter::ip
