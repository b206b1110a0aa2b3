#pragma once

// One BDX transfer as the sending responder sees it: it waits for a receive init, is told to
// accept it, answers block queries with the blocks it is given, and ends at the acknowledgement
// of the last block, a status report, a protocol error or a time-out. Messages to send and what
// arrived come out as events, one per pollOutput(). Only on the Matter thread.

#include <chrono>
#include <cstdint>
#include <deque>

#include "platform/matter/bdx/BdxMessages.h"

namespace matter::bdx {

using Milliseconds = std::chrono::milliseconds;

class TransferSession {
 public:
  enum class OutputEventType {
    kNone,
    kMsgToSend,
    kInitReceived,
    kQueryReceived,
    kQueryWithSkipReceived,
    kAckReceived,
    kAckEOFReceived,
    kStatusReceived,
    kInternalError,
    kTransferTimeout,
  };
  struct OutputEvent {
    OutputEventType type = OutputEventType::kNone;
    MessageType messageType = MessageType::kStatusReport;  // kMsgToSend
    Bytes message;                                        // kMsgToSend
    TransferInit init;                                    // kInitReceived
    uint64_t bytesToSkip = 0;                             // kQueryWithSkipReceived
    uint16_t statusCode = 0;                              // kStatusReceived
  };

  // Starts waiting for a receive init whose drive mode is among `supportedDrive`; blocks are at
  // most `maxBlockSize` bytes; after the init, a silence of `timeout` ends the transfer.
  // kIncorrectState unless the session is fresh or reset.
  Error waitForTransfer(uint8_t supportedDrive, uint16_t maxBlockSize, Milliseconds timeout);
  // Takes one message that arrived at `now`. A message the transfer cannot take in its state (or
  // cannot decode) aborts it: a status report to send, then kInternalError.
  void handleMessageReceived(MessageType type, std::span<const uint8_t> payload, Milliseconds now);
  // The next event, or kNone; kTransferTimeout once the transfer has been silent for the time-out.
  void pollOutput(OutputEvent& event, Milliseconds now);

  // Accepts the init received: the block size becomes the smaller of `maxBlockSize` and the
  // session's maximum. kIncorrectState when no init waits; kInvalidArgument for a drive mode the
  // session does not support.
  Error acceptTransfer(uint8_t drive, uint16_t maxBlockSize, uint64_t length);
  // Sends `data` as the block the receiver asked for (the last one when `isEof`). kIncorrectState
  // when no query waits; kInvalidArgument for data longer than the block size.
  Error prepareBlock(const Bytes& data, bool isEof);
  // Ends the transfer with a status report carrying `code`.
  void abortTransfer(StatusCode code);
  // Back to the fresh state; pending events are dropped.
  void reset();

  uint16_t transferBlockSize() const { return blockSize_; }
  uint64_t transferLength() const { return length_; }

 private:
  enum class State { kIdle, kAwaitingInit, kNegotiating, kTransferring, kAwaitingEofAck, kDone, kError };
  void push(OutputEvent event) { pending_.push_back(std::move(event)); }
  void queueMessage(MessageType type, Bytes payload);
  void fail(StatusCode code);
  void handleQuery(uint32_t counter, std::optional<uint64_t> skip);

  State state_ = State::kIdle;
  uint8_t supportedDrive_ = 0;
  uint16_t maxBlockSize_ = 0;
  uint16_t blockSize_ = 0;
  uint8_t version_ = kProtocolVersion;  // of the transfer, as agreed at the init
  uint64_t length_ = 0;
  Milliseconds timeout_{0};
  Milliseconds lastMessage_{0};
  uint32_t nextCounter_ = 0;
  bool queryPending_ = false;
  std::deque<OutputEvent> pending_;
};

}  // namespace matter::bdx
