#pragma once
// The daemon's link to its one peer: a unix stream socket server that serves one connection at a
// time, cuts the incoming bytes into frames (a varint length, then that many bytes) for the frame
// consumer, and writes outgoing frames whole.
//
// Thread safety: setPath, setManager, listen and run belong to one thread (the loop thread);
// send is safe from any thread; close is safe from any thread and from a signal handler.

#include <sys/types.h>

#include <atomic>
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
  // Room for frames held while the loop answers requests that were read ahead together.
  static constexpr std::size_t kHeldCapacity = 64 * 1024;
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

  // Stops the transport for good: sets the stop flag, wakes the loop and any blocked send (the
  // peer's socket is shut down), closes the sockets (or has the running loop close them as it
  // returns) and removes the socket file this transport made (never another server's).
  // Async-signal-safe.
  // Returns result::transportFailed when closing a socket failed, else result::ok.
  RpcResult close();

  // Writes one whole frame to the connected peer, never interleaved with another caller's frame,
  // in the order of the calls, and never raising SIGPIPE. Returns result::ok when every byte was
  // written, result::transportFailed when no peer is connected or the write failed (both
  // logged), and also when the transport closes while the peer does not read, leaving the frame
  // cut short. A length of 0 succeeds without a write.
  // While the loop dispatches a frame with more input already read behind it, frames that fit
  // in kHeldCapacity are held instead and written in one piece before the loop next receives or
  // waits; such a call returns result::ok at once, and a failure of that later write is logged
  // only.
  RpcResult send(const std::uint8_t* bytes, std::size_t length) override;

 private:
  enum class ReceiveResult { received, peerClosed, failed, stopped };

  void serveClient();
  bool acceptClient();
  bool isPermittedPeer(int fd);
  // Reads one frame, from the read-ahead bytes first, and hands it to the consumer.
  void readFrame();
  // Refills the empty read-ahead buffer with one receive.
  ReceiveResult readAhead();
  // Writes the held frames first, then receives what the socket has, up to `wanted` bytes,
  // waiting for input when there is none.
  ReceiveResult receiveSome(std::uint8_t* into, std::size_t wanted, std::size_t& received);
  // Writes the held frames, if any, to the connected peer; a failure is logged.
  void writeHeld();
  RpcResult writeHeldLocked(int fd);
  RpcResult writeAll(int fd, const std::uint8_t* bytes, std::size_t length);
  // Logs "Closing remote" and closes the client socket.
  void closeRemote();
  // Closes the client socket, if any; false when the close failed. With `waitForSends`, first
  // waits for a frame being written to finish; a signal handler passes false, since it may have
  // interrupted that writer.
  bool releaseClient(bool waitForSends);
  // Closes the listening socket, if any; false when the close failed.
  bool releaseListener();
  // Removes the file at the path when it is a socket. Async-signal-safe.
  void removeSocketFile() const;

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
  // An eventfd that close signals so that a waiting poll returns at once (-1 if unavailable:
  // the poll time-out still bounds the wait). Lives as long as the transport.
  const int wakeFd_;
  // True while the loop dispatches a frame with more input read ahead behind it.
  std::atomic<bool> holdFrames_{false};
  // Held while one frame is written, and while the client socket is closed, so a frame never
  // goes to a descriptor that has been closed and reused.
  std::mutex sendMutex_;
  // Frames waiting to be written whole, in the order sent. Protected by sendMutex_.
  std::vector<std::uint8_t> held_;
};

}  // namespace rpc
