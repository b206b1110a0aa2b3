#pragma once
// Shared pieces of the RPC library's tests: a temporary folder, frame building and parsing,
// golden frames, and a raw socket peer with bounded waits. Log lines are read with
// platform/logging's LogCapture.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matter-daemon/rpc/nanopb/RpcEnvelope.pb.h"
#include "platform/logging/LogCapture.h"

namespace rpc::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

using platform::logging::LogCapture;

// A fresh folder under /tmp, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Bytes fromHex(std::string_view hex);
std::string toHex(const Bytes& bytes);

// The frame named `name` in the golden file of the socket protocol.
Bytes goldenFrame(std::string_view name);

// A whole frame holding a request envelope.
Bytes requestFrame(std::uint32_t messageId, std::uint32_t serviceId, std::uint32_t methodId,
                   const Bytes& payload);

// One decoded envelope of a frame.
struct DecodedEnvelope {
  RpcEnvelope envelope = RpcEnvelope_init_zero;
  bool hasPayload = false;
  Bytes payload;
};

// Decodes a whole frame; fails the test when it is not one valid envelope.
DecodedEnvelope decodeFrame(const Bytes& frame);

// A client of a unix socket server. Every wait is bounded.
class RawPeer {
 public:
  // Connects, retrying for up to two seconds while the server comes up.
  explicit RawPeer(const std::string& path);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return fd_ >= 0; }
  void write(const Bytes& bytes);
  // Writes `bytes` and waits until the server has read them all; false when it does not within
  // five seconds.
  bool writeAndWaitUntilTaken(const Bytes& bytes);
  // Writes each byte on its own, waiting for the server to read it before the next.
  void writeOneByteAtATime(const Bytes& bytes);
  // The next whole frame, or nothing when none arrives within `timeout` or the server closes.
  std::optional<Bytes> readFrame(std::chrono::milliseconds timeout = 5s);
  // True when the server closes the connection within `timeout` without sending anything.
  bool waitForClose(std::chrono::milliseconds timeout = 5s);
  void close();
  int fd() const { return fd_; }

 private:
  bool readExactly(std::uint8_t* into, std::size_t size, std::chrono::milliseconds timeout);
  int fd_ = -1;
};

}  // namespace rpc::test
