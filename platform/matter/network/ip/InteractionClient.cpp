/*
 * Runs Interaction Model requests over one secure session and turns the device's answers into
 * results for the caller. A call opens an exchange and gives an encoded payload to request(),
 * which sends it and waits for the answer; a timed action first runs timed() on the same exchange.
 * Reads and subscriptions pass the first report on to collectReports(), which acknowledges and
 * joins the chunks, and takeReports() does likewise for an exchange the device opened. These
 * report paths gather into locals and move them out at the end, so their outputs keep their old
 * values on failure.
 */
#include "platform/matter/network/ip/InteractionClient.h"

namespace matter::ip {
namespace {

// How long an answer may take after its request was acknowledged; MRP reports a lost peer sooner.
constexpr Milliseconds kAnswerTimeout{15000};

// Receives report data messages on `exchange`, starting with `first` when given, answering each
// one that asks for it, until the last chunk; `last` is the last one, with every chunk's events.
Error collectReports(Exchange& exchange, std::optional<Message> first, std::vector<im::AttributeReport>& reports,
                     im::Report& last) {
  // Events need their own accumulator because decodeReportData() replaces `report` for every
  // message, while it appends attributes to `reports`. Chunks with 2, 0 and 3 events leave five in
  // `last.events`.
  std::vector<im::EventReport> events;
  // The timeout applies to each wait, not to the whole report: two further chunks may wait up to 2
  // x 15 s = 30 s here.
  for (;;) {
    Message message;
    if (first) {
      message = std::move(*first);
      first.reset();
    } else if (Error e = exchange.receive(message, kAnswerTimeout); !e.ok()) {
      return e;
    }
    if (message.header.protocolId != kInteractionModelProtocol || message.header.opcode != im::kReportData) {
      return Error(kInvalidMessage);
    }
    im::Report report;
    // Every chunk is decoded into the same vector, because a list may start in one chunk and get
    // its remaining items, as appends, in a later one.
    if (Error e = im::decodeReportData(message.payload, report, reports); !e.ok()) {
      (void)exchange.send(kInteractionModelProtocol, im::kStatusResponse, im::encodeStatusResponse(im::kFailure));
      return e;
    }
    events.insert(events.end(), report.events.begin(), report.events.end());
    last = report;
    last.events = events;
    // A chunk with more to follow is acknowledged even if it asks for no response, since the
    // device holds back the next chunk until it gets the success status. Only a last chunk can go
    // unanswered.
    if (!report.suppressResponse || report.moreChunks) {
      if (Error e = exchange.send(kInteractionModelProtocol, im::kStatusResponse, im::encodeStatusResponse(im::kSuccess));
          !e.ok()) {
        return e;
      }
    }
    if (!report.moreChunks) return Error();
  }
}

}  // namespace

Error InteractionClient::request(Exchange& exchange, uint8_t opcode, const Bytes& payload, uint8_t answerOpcode,
                                 Message& answer) {
  // The encoders return empty bytes when a step failed, for instance on malformed caller TLV, so
  // the bad argument is reported here and the payload is not sent.
  if (payload.empty()) return Error(errors::kInvalidArgument);
  if (Error e = exchange.send(kInteractionModelProtocol, opcode, payload); !e.ok()) return e;
  if (Error e = exchange.receive(answer, kAnswerTimeout); !e.ok()) return e;
  if (answer.header.protocolId != kInteractionModelProtocol) return Error(kInvalidMessage);
  // This test comes before the refusal test because timed() expects a status response as its
  // regular answer and reads the status itself.
  if (answer.header.opcode == answerOpcode) return Error();
  uint32_t status = 0;
  // The status is decoded just to prove the message well formed; the value is dropped here and the
  // caller decodes it again from `answer`.
  if (answer.header.opcode == im::kStatusResponse && im::decodeStatusResponse(answer.payload, status).ok()) {
    return Error(errors::kRequestNotProcessable);
  }
  return Error(kInvalidMessage);
}

Error InteractionClient::timed(Exchange& exchange, uint16_t timeoutMs) {
  Message answer;
  // A status response is the expected opcode here, so request() succeeds for a refusal too, and
  // the status below decides whether the action may follow.
  if (Error e = request(exchange, im::kTimedRequest, im::encodeTimedRequest(timeoutMs), im::kStatusResponse, answer);
      !e.ok()) {
    return e;
  }
  uint32_t status = 0;
  if (!im::decodeStatusResponse(answer.payload, status).ok()) return Error(kInvalidMessage);
  return status == im::kSuccess ? Error() : Error(errors::kRequestNotProcessable);
}

Error InteractionClient::timedAction(std::optional<uint16_t> timedTimeoutMs, uint8_t opcode, const Bytes& payload,
                                     uint8_t answerOpcode, Message& answer) {
  // The timed request and its action must share this exchange, as the device ties the time window
  // to the exchange it was opened on.
  auto exchange = manager_.newExchange(session_);
  if (!exchange) return Error(errors::kIncorrectState);
  if (timedTimeoutMs) {
    if (Error e = timed(*exchange, *timedTimeoutMs); !e.ok()) return e;
  }
  return request(*exchange, opcode, payload, answerOpcode, answer);
}

Error InteractionClient::invoke(const im::CommandPath& path, std::span<const uint8_t> fields, im::InvokeResult& result,
                                std::optional<uint16_t> timedTimeoutMs) {
  Message answer;
  // The flag inside the encoded request is taken from the same optional that makes timedAction()
  // send a timed request, so the two cannot disagree.
  const Error e = timedAction(timedTimeoutMs, im::kInvokeRequest,
                              im::encodeInvokeRequest(path, fields, timedTimeoutMs.has_value()), im::kInvokeResponse, answer);
  // When the device answers the invoke itself with a status response, that message is in `answer`.
  // Its status becomes the result and the call succeeds; clearing `result` first keeps fields of
  // an earlier call from showing up beside it.
  if (e.code() == errors::kRequestNotProcessable) {
    result = {};
    return im::decodeStatusResponse(answer.payload, result.status);
  }
  if (!e.ok()) return e;
  return im::decodeInvokeResponse(answer.payload, result);
}

Error InteractionClient::read(const std::vector<im::AttributePath>& paths, std::vector<im::AttributeReport>& reports,
                              bool fabricFiltered) {
  auto exchange = manager_.newExchange(session_);
  if (!exchange) return Error(errors::kIncorrectState);
  Message first;
  if (Error e = request(*exchange, im::kReadRequest, im::encodeReadRequest(paths, fabricFiltered), im::kReportData,
                        first);
      !e.ok()) {
    return e;
  }
  // Chunks go into a local vector, so a failure halfway through leaves the caller's `reports` as
  // it was.
  std::vector<im::AttributeReport> collected;
  im::Report last;
  if (Error e = collectReports(*exchange, std::move(first), collected, last); !e.ok()) return e;
  reports = std::move(collected);
  return Error();
}

Error InteractionClient::readEvents(uint64_t minEventNumber, std::vector<im::EventReport>& events) {
  auto exchange = manager_.newExchange(session_);
  if (!exchange) return Error(errors::kIncorrectState);
  Message first;
  if (Error e = request(*exchange, im::kReadRequest, im::encodeEventReadRequest(minEventNumber), im::kReportData, first);
      !e.ok()) {
    return e;
  }
  // collectReports() needs somewhere to put attributes; the events of all chunks come back in
  // `last`.
  std::vector<im::AttributeReport> ignored;
  im::Report last;
  if (Error e = collectReports(*exchange, std::move(first), ignored, last); !e.ok()) return e;
  events = std::move(last.events);
  return Error();
}

Error InteractionClient::write(const im::AttributePath& path, std::span<const uint8_t> value, uint32_t& status,
                               std::optional<uint16_t> timedTimeoutMs) {
  Message answer;
  const Error e = timedAction(timedTimeoutMs, im::kWriteRequest,
                              im::encodeWriteRequest(path, value, timedTimeoutMs.has_value()), im::kWriteResponse, answer);
  // A status response to the write as a whole is reported through `status`, just like a status for
  // the path, so an OK return means that the device answered, not that the value was written.
  if (e.code() == errors::kRequestNotProcessable) return im::decodeStatusResponse(answer.payload, status);
  if (!e.ok()) return e;
  return im::decodeWriteResponse(answer.payload, status);
}

Error InteractionClient::subscribe(const network::SubscribeRequest& subscription, SubscriptionReport& priming,
                                   uint16_t& maxInterval) {
  auto exchange = manager_.newExchange(session_);
  if (!exchange) return Error(errors::kIncorrectState);
  Message first;
  if (Error e = request(*exchange, im::kSubscribeRequest, im::encodeSubscribeRequest(subscription), im::kReportData, first);
      !e.ok()) {
    return e;
  }
  SubscriptionReport collected;
  im::Report last;
  if (Error e = collectReports(*exchange, std::move(first), collected.attributes, last); !e.ok()) return e;
  // The subscribe response comes after the priming reports on the same exchange, once
  // collectReports() has acknowledged the last of them, so it can't be awaited any earlier.
  Message answer;
  if (Error e = exchange->receive(answer, kAnswerTimeout); !e.ok()) return e;
  if (answer.header.protocolId != kInteractionModelProtocol || answer.header.opcode != im::kSubscribeResponse) {
    return Error(kInvalidMessage);
  }
  uint16_t interval = 0;
  // decodeSubscribeResponse() may write its outputs before it fails, hence the local `interval`
  // and `collected`.
  if (Error e = im::decodeSubscribeResponse(answer.payload, collected.subscriptionId, interval); !e.ok()) return e;
  collected.events = std::move(last.events);
  priming = std::move(collected);
  maxInterval = interval;
  return Error();
}

Error InteractionClient::takeReports(Exchange& exchange, const Message& first, const std::function<bool(uint32_t)>& wanted,
                                     SubscriptionReport& out) {
  // The first message is decoded once here just to learn its subscription id. collectReports()
  // decodes it again and acknowledges it, which must not happen before `wanted` has agreed.
  im::Report opening;
  std::vector<im::AttributeReport> ignored;
  if (Error e = im::decodeReportData(first.payload, opening, ignored); !e.ok()) {
    (void)exchange.send(kInteractionModelProtocol, im::kStatusResponse, im::encodeStatusResponse(im::kInvalidAction));
    return e;
  }
  if (!opening.subscriptionId) {
    (void)exchange.send(kInteractionModelProtocol, im::kStatusResponse, im::encodeStatusResponse(im::kInvalidAction));
    return Error(kInvalidMessage);
  }
  if (!wanted(*opening.subscriptionId)) {
    (void)exchange.send(kInteractionModelProtocol, im::kStatusResponse,
                        im::encodeStatusResponse(im::kInvalidSubscription));
    return Error(errors::kNotFound);
  }
  SubscriptionReport collected;
  collected.subscriptionId = *opening.subscriptionId;
  im::Report last;
  // `first` is passed on as a copy, so its attributes and events are counted once, in `collected`;
  // those decoded above are discarded.
  if (Error e = collectReports(exchange, first, collected.attributes, last); !e.ok()) return e;
  collected.events = std::move(last.events);
  out = std::move(collected);
  return Error();
}

}  // namespace matter::ip
