#pragma once
// The daemon's link to its one peer: a unix stream socket server that serves one connection at a
// time, cuts the incoming bytes into frames (a varint length, then that many bytes) for the frame
// consumer, and writes outgoing frames whole. No thread ever waits on the peer: senders queue
// their frames, and the loop writes the queue to the non-blocking socket as the peer takes it. A
// peer that takes nothing for kStallLimit while frames wait, whose queue would pass
// kMaxQueuedBytes, or that stops inside a frame for kStallLimit is disconnected; one idle between
// frames is kept.
//
// Thread safety: setPath, setManager, listen and run belong to one thread (the loop thread);
// send is safe from any thread; close is safe from any thread and from a signal handler.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "matter-daemon/rpc/ReceiveBuffer.h"
#include "matter-daemon/rpc/RpcTransport.h"

namespace rpc {

class UnixTransport final : public RpcTransport {
 public:
  // The longest socket path accepted, not counting the terminating NUL.
  static constexpr std::size_t kMaxPathLength = 92;
  // Frames larger than this (length prefix included) are refused and their peer dropped.
  static constexpr std::size_t kMaxFrameSize = 16 * 1024 * 1024;
  // The most bytes that may wait for the peer; a frame that would pass it drops the peer.
  static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;
  // How long a peer may take nothing while frames wait, or send nothing inside a frame.
  static constexpr std::chrono::seconds kStallLimit{10};
  // How long one poll waits before the loop looks at the stop flag again.
  static constexpr int kPollTimeoutMs = 250;

  UnixTransport();
  // Releases only the transport's wake-up event; the sockets are released by close.
  ~UnixTransport() override;
  UnixTransport(const UnixTransport&) = delete;
  UnixTransport& operator=(const UnixTransport&) = delete;

  // Sets the path of the socket file (copied).
  void setPath(std::string path);

  // Sets the consumer of every received frame; it must outlive the transport's loop.
  void setManager(FrameConsumer& consumer);

  // Binds and listens on the path: removes a stale socket file there first (never a file of any
  // other kind, nor a socket a live server answers on, which is a failure) and creates the socket
  // with mode 0600. Returns result::ok when listening,
  // result::transportFailed on any failure (logged); after a bind or listen failure the transport
  // is closed.
  RpcResult listen();

  // Serves peers one at a time until close is called. Peers whose uid is neither this process's
  // nor root's are refused. Returns result::ok when it ended because of close,
  // result::transportFailed otherwise (not listening).
  RpcResult run();

  // Stops the transport for good: sets the stop flag, wakes the loop, closes the sockets (or has
  // the running loop close them as it returns; frames still queued are dropped) and removes the
  // socket file this transport made (never another server's). Async-signal-safe.
  // Returns result::transportFailed when closing a socket failed, else result::ok.
  RpcResult close();

  // Queues one whole frame for the connected peer, never interleaved with another caller's frame,
  // in the order of the calls, and returns without waiting for the peer; the loop writes it
  // (never raising SIGPIPE). Returns result::ok when the frame was queued, result::transportFailed
  // when no peer is connected, and when the frame would take the queue past kMaxQueuedBytes:
  // that peer is then disconnected (all logged). A frame queued for a peer that is dropped or
  // leaves before taking it is lost. A length of 0 succeeds without a write.
  RpcResult send(const std::uint8_t* bytes, std::size_t length) override;

 private:
  using Clock = std::chrono::steady_clock;
  enum class ReceiveResult { received, peerClosed, failed, dropped, stopped };
  enum class PeerEvent { input, hangUp, idle, failed, dropped };

  void serveClient();
  bool acceptClient();
  bool isPermittedPeer(int fd);
  // Reads one frame, from the read-ahead bytes first, and hands it to the consumer.
  void readFrame();
  // Refills the empty read-ahead buffer with one receive; `frameStarted` as for receiveSome.
  ReceiveResult readAhead(Clock::time_point& lastByteAt, bool frameStarted);
  // Receives what the socket has, up to `wanted` bytes, waiting for input when there is none
  // and writing queued frames meanwhile. Inside a frame (`frameStarted`), a peer that sends
  // nothing for kStallLimit after `lastByteAt` is dropped; `lastByteAt` moves with each receive.
  ReceiveResult receiveSome(std::uint8_t* into, std::size_t wanted, std::size_t& received,
                            Clock::time_point& lastByteAt, bool frameStarted);
  // Writes queued frames, then waits up to the poll time-out for input on the client socket (or
  // room to write, or the wake-up event). `dropped` when the peer has to go (logged).
  PeerEvent waitForPeer(int fd);
  // Writes what the socket takes of the queue; false when the peer has to go (logged): a failed
  // write, a queue the peer has taken nothing of for kStallLimit, or a peer send() dropped.
  bool writeQueued(int fd);
  // Drops the bytes the peer has taken from the front of the queue.
  void consumeQueued(std::size_t count);
  // Logs "Closing remote" and closes the client socket.
  void closeRemote();
  // Closes the client socket, if any, and releases its queue; false when the close failed. With
  // `lockQueue`, under the send mutex; a signal handler passes false, since it may have
  // interrupted a sender holding it.
  bool releaseClient(bool lockQueue);
  // Closes the listening socket, if any; false when the close failed.
  bool releaseListener();
  // Removes the file at the path when it is a socket. Async-signal-safe.
  void removeSocketFile() const;
  // Signals the wake-up event, so that a waiting poll returns. Async-signal-safe.
  void wake() const;

  std::string path_;
  FrameConsumer* consumer_ = nullptr;
  // Stream bytes of the connected peer read beyond the frame being cut. Loop thread only.
  ReceiveBuffer readAhead_;
  // Set once, by close; read after every blocking call.
  std::atomic<bool> stop_{false};
  // True while run is serving; then the loop, not close, releases the sockets.
  std::atomic<bool> running_{false};
  // True from a successful listen until close has removed the socket file made there.
  std::atomic<bool> ownsSocketFile_{false};
  // -1 when there is none. Changed only by the loop thread, or by close when no loop runs.
  std::atomic<int> listenFd_{-1};
  std::atomic<int> clientFd_{-1};
  // An eventfd that close and send signal so that a waiting poll returns at once (-1 if
  // unavailable: the poll time-out still bounds the wait). Lives as long as the transport.
  const int wakeFd_;
  // Held while the queue is changed or written, and while the client socket is closed, so a frame
  // never goes to a descriptor that has been closed and reused. Never held while waiting.
  std::mutex sendMutex_;
  // The frames waiting for the peer, in the order sent: the bytes from queueHead_ on are unsent.
  std::vector<std::uint8_t> queue_;   // Protected by sendMutex_
  std::size_t queueHead_ = 0;         // Protected by sendMutex_
  // When the peer last took bytes, or the queue last became non-empty.
  Clock::time_point lastTakenAt_;     // Protected by sendMutex_
  // Set by send when the peer's queue overflowed; the loop then disconnects it.
  bool dropPeer_ = false;             // Protected by sendMutex_
};

}  // namespace rpc
