/*
 * Builds, parses and transports length-delimited RPC envelopes so that tests can check a server
 * from the outside, byte for byte. Frames come from requestFrame or from a text file of named hex
 * lines, go out through RawPeer, and come back through readFrame with their length prefix still
 * attached, which is the form decodeFrame takes. Problems are mostly recorded as gtest failures
 * rather than thrown, so a helper may still return an empty or partial value after the test has
 * failed. RawPeer owns one descriptor, and -1 stands for no connection.
 */
#include "matter-daemon/rpc/tests/TestSupport.h"

#include <gtest/gtest.h>
#include <pb_decode.h>
#include <pb_encode.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "matter-daemon/rpc/PayloadCallbacks.h"
#include "platform/posix/testing/SentBytesRead.h"

namespace rpc::test {

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so after the call this string is the real folder name.
  std::string pattern = "/tmp/norvo-rpc-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: " << errno;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  // Takes whole pairs only: "0a1" gives the single byte 0x0a. A pair that does not start with a
  // hex digit makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string toHex(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0F];
  }
  return hex;
}

Bytes goldenFrame(std::string_view name) {
  std::ifstream file(NORVO_GOLDEN_ENVELOPES);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string key;
    std::string hex;
    // A line is a name and its hex, separated by white space; lines with fewer than two fields are
    // passed over.
    if (fields >> key >> hex && key == name) {
      return fromHex(hex);
    }
  }
  ADD_FAILURE() << "no golden frame " << name;
  return {};
}

Bytes requestFrame(std::uint32_t messageId, std::uint32_t serviceId, std::uint32_t methodId,
                   const Bytes& payload) {
  RpcEnvelope envelope = RpcEnvelope_init_zero;
  envelope.type = 1;
  envelope.message_id = messageId;
  envelope.has_service_id = true;
  envelope.service_id = serviceId;
  envelope.has_method_id = true;
  envelope.method_id = static_cast<std::uint16_t>(methodId);
  // nanopb calls the encode callback during pb_encode_ex, so this span and the payload behind it
  // must live until that call returns.
  const std::span<const std::uint8_t> span(payload);
  envelope.payload.funcs.encode = encodeByteSpanCallback;
  envelope.payload.arg = const_cast<std::span<const std::uint8_t>*>(&span);
  // The 64 spare bytes hold the length prefix, the four numeric fields and the payload's own tag
  // and length; the frame is then cut to what was written.
  Bytes frame(payload.size() + 64);
  pb_ostream_t stream = pb_ostream_from_buffer(frame.data(), frame.size());
  EXPECT_TRUE(pb_encode_ex(&stream, RpcEnvelope_fields, &envelope, PB_ENCODE_DELIMITED));
  frame.resize(stream.bytes_written);
  return frame;
}

namespace {

// Runs only when the payload field is on the wire, which lets a test tell an absent payload from
// an empty one. The shared callback expects its argument to be the vector, so it gets a local
// pointer instead of the envelope's.
bool notePayload(pb_istream_t* stream, const pb_field_t* field, void** arg) {
  auto& decoded = *static_cast<DecodedEnvelope*>(*arg);
  decoded.hasPayload = true;
  void* vector = &decoded.payload;
  return decodeIntoVectorCallback(stream, field, &vector);
}

}  // namespace

DecodedEnvelope decodeFrame(const Bytes& frame) {
  DecodedEnvelope decoded;
  decoded.envelope.payload.funcs.decode = notePayload;
  decoded.envelope.payload.arg = &decoded;
  const DecodeOutcome outcome =
      decodeMessage(RpcEnvelope_msg, frame, &decoded.envelope, Framing::lengthDelimited);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.leftover, 0U);
  return decoded;
}

RawPeer::RawPeer(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    // Each attempt uses a new socket, because POSIX leaves a socket's state unspecified after a
    // failed connect.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return;
    }
    ::close(fd_);
    fd_ = -1;
    if (std::chrono::steady_clock::now() > deadline) {
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

RawPeer::~RawPeer() { close(); }

void RawPeer::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void RawPeer::write(const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the bytes, so the loop goes on from the count reached.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // process.
    const ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(count, 0) << "send failed: " << errno;
    sent += static_cast<std::size_t>(count);
  }
}

bool RawPeer::writeAndWaitUntilTaken(const Bytes& bytes) {
  write(bytes);
  return platform::posix::testing::waitUntilSentBytesAreRead(fd_, 5s);
}

void RawPeer::writeOneByteAtATime(const Bytes& bytes) {
  for (const std::uint8_t byte : bytes) {
    ASSERT_TRUE(writeAndWaitUntilTaken({byte}));
  }
}

bool RawPeer::readExactly(std::uint8_t* into, std::size_t size, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so data trickling in does not extend the wait. A size of 0
  // succeeds at once, which readFrame needs for an empty body.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t held = 0;
  while (held < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    const ssize_t count = ::recv(fd_, into + held, size - held, 0);
    if (count <= 0) {
      return false;
    }
    held += static_cast<std::size_t>(count);
  }
  return true;
}

std::optional<Bytes> RawPeer::readFrame(std::chrono::milliseconds timeout) {
  Bytes frame;
  std::uint32_t length = 0;
  // The length is a varint, seven bits per byte with the lowest first: 0xAC 0x02 gives 44 + (2 <<
  // 7) = 300, so the frame returned has 302 bytes. The timeout starts afresh for each prefix byte
  // and for the body.
  for (int shift = 0; shift < 35; shift += 7) {
    std::uint8_t byte = 0;
    if (!readExactly(&byte, 1, timeout)) {
      return std::nullopt;
    }
    frame.push_back(byte);
    length |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      break;
    }
  }
  const std::size_t prefix = frame.size();
  frame.resize(prefix + length);
  if (!readExactly(frame.data() + prefix, length, timeout)) {
    return std::nullopt;
  }
  return frame;
}

bool RawPeer::waitForClose(std::chrono::milliseconds timeout) {
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) {
    return false;
  }
  std::uint8_t byte = 0;
  // A close also makes the socket readable, so recv decides: 0 or an error means closed, while a
  // byte that arrived gives false and is consumed.
  return ::recv(fd_, &byte, 1, 0) <= 0;
}

}  // namespace rpc::test
