/*
 * Runs the sending side of one transfer as a state machine that does no input or output of its
 * own. Messages come in through handleMessageReceived(), which checks them against the state and
 * queues events; the owner takes these out with pollOutput() and replies with acceptTransfer() or
 * prepareBlock(), which queue the messages to send. The usual path is waitForTransfer(), an init,
 * an accept, then one block for each query until the last block is acknowledged. Time is passed in
 * by the caller, so time-outs show up only when pollOutput() is called.
 */
#include "platform/matter/bdx/TransferSession.h"

#include <algorithm>

namespace matter::bdx {

Error TransferSession::waitForTransfer(uint8_t supportedDrive, uint16_t maxBlockSize, Milliseconds timeout) {
  if (state_ != State::kIdle) return Error(errors::kIncorrectState);
  supportedDrive_ = supportedDrive;
  maxBlockSize_ = maxBlockSize;
  timeout_ = timeout;
  state_ = State::kAwaitingInit;
  return Error();
}

namespace {
TransferSession::OutputEvent eventOf(TransferSession::OutputEventType type) {
  TransferSession::OutputEvent event;
  event.type = type;
  return event;
}
}  // namespace

void TransferSession::queueMessage(MessageType type, Bytes payload) {
  OutputEvent event;
  event.type = OutputEventType::kMsgToSend;
  event.messageType = type;
  event.message = std::move(payload);
  push(std::move(event));
}

void TransferSession::abortTransfer(StatusCode code) {
  queueMessage(MessageType::kStatusReport, encodeStatusReport(code));
  // Only the state changes here; the queued report still comes out, because pollOutput() empties
  // the queue before it looks at the state.
  state_ = State::kError;
}

void TransferSession::fail(StatusCode code) {
  abortTransfer(code);
  push(eventOf(OutputEventType::kInternalError));
}

void TransferSession::handleMessageReceived(MessageType type, std::span<const uint8_t> payload, Milliseconds now) {
  // Nothing is answered before the wait starts or after the transfer ends, so a late message
  // cannot queue another status report.
  if (state_ == State::kIdle || state_ == State::kDone || state_ == State::kError) return;
  lastMessage_ = now;
  switch (type) {
    case MessageType::kStatusReport: {
      StatusReport report;
      OutputEvent event = eventOf(OutputEventType::kStatusReceived);
      // A report that does not decode still ends the transfer, with statusCode left at 0.
      if (decodeStatusReport(payload, report).ok()) event.statusCode = report.protocolCode;
      state_ = State::kError;
      return push(std::move(event));
    }
    case MessageType::kReceiveInit: {
      OutputEvent event = eventOf(OutputEventType::kInitReceived);
      if (state_ != State::kAwaitingInit) return fail(kUnexpectedMessage);
      if (!decode(payload, event.init).ok()) return fail(kBadMessageContents);
      // One shared drive bit is enough. The version bits do not disturb the test as long as
      // supportedDrive_ holds drive flags only.
      if ((event.init.transferControl & supportedDrive_) == 0) return fail(kTransferMethodNotSupported);
      // The transfer runs in the highest version both sides speak: the init proposes its own.
      version_ = std::min<uint8_t>(event.init.transferControl & kVersionMask, kProtocolVersion);
      state_ = State::kNegotiating;
      return push(std::move(event));
    }
    case MessageType::kBlockQuery: {
      uint32_t counter = 0;
      if (!decodeCounter(payload, counter).ok()) return fail(kBadMessageContents);
      return handleQuery(counter, std::nullopt);
    }
    case MessageType::kBlockQueryWithSkip: {
      BlockQueryWithSkip query;
      if (!decode(payload, query).ok()) return fail(kBadMessageContents);
      return handleQuery(query.counter, query.bytesToSkip);
    }
    case MessageType::kBlockAck: {
      uint32_t counter = 0;
      if (state_ != State::kTransferring || !decodeCounter(payload, counter).ok()) return fail(kUnexpectedMessage);
      return push(eventOf(OutputEventType::kAckReceived));
    }
    case MessageType::kBlockAckEOF: {
      uint32_t counter = 0;
      if (state_ != State::kAwaitingEofAck || !decodeCounter(payload, counter).ok()) return fail(kUnexpectedMessage);
      // prepareBlock() has already moved nextCounter_ on: if the last block was number 4,
      // nextCounter_ is 5 and the acknowledgement must carry 4.
      if (counter + 1 != nextCounter_) return fail(kBadBlockCounter);
      state_ = State::kDone;
      return push(eventOf(OutputEventType::kAckEOFReceived));
    }
    default:
      return fail(kUnexpectedMessage);
  }
}

void TransferSession::handleQuery(uint32_t counter, std::optional<uint64_t> skip) {
  // One query may be open at a time; prepareBlock() clears the flag when it answers.
  if (state_ != State::kTransferring || queryPending_) return fail(kUnexpectedMessage);
  if (counter != nextCounter_) return fail(kBadBlockCounter);
  queryPending_ = true;
  OutputEvent event = eventOf(skip ? OutputEventType::kQueryWithSkipReceived : OutputEventType::kQueryReceived);
  event.bytesToSkip = skip.value_or(0);
  push(std::move(event));
}

void TransferSession::pollOutput(OutputEvent& event, Milliseconds now) {
  event = OutputEvent{};
  // Queued events go first, so a time-out is reported only once the queue is empty.
  if (!pending_.empty()) {
    event = std::move(pending_.front());
    pending_.pop_front();
    return;
  }
  // Waiting for an init has no time limit; the silence is measured from the last message received.
  const bool started = state_ == State::kNegotiating || state_ == State::kTransferring || state_ == State::kAwaitingEofAck;
  if (started && now - lastMessage_ >= timeout_) {
    state_ = State::kError;
    event.type = OutputEventType::kTransferTimeout;
  }
}

Error TransferSession::acceptTransfer(uint8_t drive, uint16_t maxBlockSize, uint64_t length) {
  if (state_ != State::kNegotiating) return Error(errors::kIncorrectState);
  if ((drive & supportedDrive_) == 0) return Error(errors::kInvalidArgument);
  blockSize_ = std::min(maxBlockSize, maxBlockSize_);
  length_ = length;
  nextCounter_ = 0;
  // The drive flag and the agreed version share one byte: drive 0x20 with version 1 is sent as
  // 0x21.
  queueMessage(MessageType::kReceiveAccept, encode(TransferAccept{static_cast<uint8_t>(drive | version_),
                                                                  blockSize_, length_, {}}));
  state_ = State::kTransferring;
  return Error();
}

Error TransferSession::prepareBlock(const Bytes& data, bool isEof) {
  if (state_ != State::kTransferring || !queryPending_) return Error(errors::kIncorrectState);
  if (data.size() > blockSize_) return Error(errors::kInvalidArgument);
  queueMessage(isEof ? MessageType::kBlockEOF : MessageType::kBlock, encode(Block{nextCounter_, data}));
  // Advanced after the block is encoded, so blocks count from 0 and the next query must name the
  // new value. The counter wraps to 0 after 0xFFFFFFFF.
  ++nextCounter_;
  queryPending_ = false;
  if (isEof) state_ = State::kAwaitingEofAck;
  return Error();
}

// Assigning a new session restores each field's default, including the negotiated version, and
// drops queued events.
void TransferSession::reset() { *this = TransferSession(); }

}  // namespace matter::bdx
