// How the transport cuts the byte stream into frames, over a real socket. Built with
// AddressSanitizer, so a byte written past a frame buffer fails the test.

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "matter-daemon/rpc/ReceiveBuffer.h"
#include "matter-daemon/rpc/tests/EchoServerFixture.h"

namespace rpc::test {
namespace {

using FramingTest = EchoServerFixture;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
  }
  return bytes;
}

Bytes concat(const Bytes& first, const Bytes& second) {
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

TEST_F(FramingTest, RequestWrittenOneByteAtATimeIsAnswered) {
  RawPeer peer(socketPath());
  ASSERT_TRUE(peer.connected());
  // 200 payload bytes make a two-byte length prefix, so the prefix itself arrives in pieces.
  const Bytes payload = pattern(200, 1);
  peer.writeOneByteAtATime(requestFrame(11, 2, 1, payload));
  expectEchoAnswer(peer, 11, payload);
}

TEST_F(FramingTest, FramesWrittenTogetherOrSplitAtAnyByteAreEachAnswered) {
  struct Case {
    const char* what;
    Bytes first;
    Bytes second;
    std::uint32_t firstAnswerId;
    bool firstIsError;
  };
  const Case cases[] = {
      {"two requests", requestFrame(1, 2, 1, pattern(10, 2)), requestFrame(2, 2, 1, pattern(3, 3)),
       1, false},
      // A frame shorter than the five bytes a length prefix may take: an empty envelope
      // (message type 0) is refused with code 9; the frame after it is untouched.
      {"a one-byte frame first", Bytes{0x00}, requestFrame(2, 2, 1, pattern(3, 4)), 0, true},
      // Two-byte length prefixes, each of which a split may cut in its middle.
      {"two requests with two-byte prefixes", requestFrame(1, 2, 1, pattern(130, 4)),
       requestFrame(2, 2, 1, pattern(140, 5)), 1, false},
      // Longer than the read-ahead buffer: its rest is received straight into its frame.
      {"a large frame first", requestFrame(1, 2, 1, pattern(300000, 5)), requestFrame(2, 2, 1, {}),
       1, false},
  };
  const auto expectBothAnswered = [this](RawPeer& peer, const Case& row) {
    const auto first = peer.readFrame();
    ASSERT_TRUE(first.has_value());
    const DecodedEnvelope answer = decodeFrame(*first);
    EXPECT_EQ(answer.envelope.message_id, row.firstAnswerId);
    EXPECT_EQ(answer.envelope.has_error, row.firstIsError);
    if (row.firstIsError) {
      EXPECT_EQ(answer.envelope.error.code, 9U);
    }
    expectEchoAnswer(peer, 2, decodeFrame(row.second).payload);
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    RawPeer peer(socketPath());
    ASSERT_TRUE(peer.connected());
    const Bytes both = concat(row.first, row.second);
    peer.write(both);
    expectBothAnswered(peer, row);
    // Split after every byte of the small rows: the server has read the first part before the
    // rest is written.
    for (std::size_t split = 1; both.size() < 1000 && split < both.size(); ++split) {
      SCOPED_TRACE("split after byte " + std::to_string(split));
      const auto cut = both.begin() + static_cast<long>(split);
      ASSERT_TRUE(peer.writeAndWaitUntilTaken(Bytes(both.begin(), cut)));
      peer.write(Bytes(cut, both.end()));
      expectBothAnswered(peer, row);
      if (::testing::Test::HasFailure()) {
        return;
      }
    }
  }
}

TEST_F(FramingTest, PipelinedFramesInOneWriteAreAnsweredInOrder) {
  // Far more than one read-ahead buffer of frames of mixed sizes, so frames and their length
  // prefixes straddle every buffer boundary, and one frame is longer than the buffer itself.
  Bytes stream;
  std::vector<Bytes> payloads;
  for (std::uint32_t id = 0; id < 600; ++id) {
    const std::size_t size = id == 300 ? ReceiveBuffer::kCapacity * 2 + 3 : (id * 37) % 300;
    payloads.push_back(pattern(size, static_cast<std::uint8_t>(id)));
    const Bytes frame = requestFrame(id, 2, 1, payloads.back());
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  RawPeer peer(socketPath());
  ASSERT_TRUE(peer.connected());
  std::thread writer([&] { peer.write(stream); });
  for (std::uint32_t id = 0; id < payloads.size(); ++id) {
    SCOPED_TRACE(id);
    expectEchoAnswer(peer, id, payloads[id]);
    if (::testing::Test::HasFailure()) {
      break;
    }
  }
  writer.join();
}

TEST_F(FramingTest, FiveContinuationBytesAreRefusedAndTheNextFrameIsAnswered) {
  RawPeer peer(socketPath());
  ASSERT_TRUE(peer.connected());
  peer.write(concat(Bytes{0x80, 0x81, 0xFF, 0x80, 0x80}, requestFrame(3, 2, 1, pattern(4, 6))));
  expectEchoAnswer(peer, 3, pattern(4, 6));
  EXPECT_TRUE(log.containsText("[error - UnixTransport] Could not decode message length"));
}

TEST_F(FramingTest, LengthBeyondThirtyTwoBitsIsRefused) {
  RawPeer peer(socketPath());
  ASSERT_TRUE(peer.connected());
  peer.write(concat(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, requestFrame(3, 2, 1, {})));
  expectEchoAnswer(peer, 3, {});
  EXPECT_TRUE(log.containsText("Could not decode message length"));
}

TEST_F(FramingTest, PeerLeavingMidFrameIsFollowedByTheNextPeer) {
  {
    RawPeer peer(socketPath());
    ASSERT_TRUE(peer.connected());
    const Bytes frame = requestFrame(4, 2, 1, pattern(1000, 7));
    peer.write(Bytes(frame.begin(), frame.begin() + static_cast<long>(frame.size() / 2)));
    ASSERT_TRUE(log.waitForText("Connected"));
  }
  ASSERT_TRUE(log.waitForText("Closing remote"));
  RawPeer next(socketPath());
  ASSERT_TRUE(next.connected());
  expectEcho(next, 5, pattern(20, 8));
}

TEST_F(FramingTest, FrameAtTheSizeLimitIsServed) {
  // A request frame of exactly 16 MiB: a 4-byte length prefix, then 8 bytes of header fields and
  // the payload's tag and 4-byte length before the payload.
  const std::size_t payloadSize = UnixTransport::kMaxFrameSize - 4 - 8 - 5;
  const Bytes frame = requestFrame(6, 2, 1, pattern(payloadSize, 9));
  ASSERT_EQ(frame.size(), UnixTransport::kMaxFrameSize);
  RawPeer peer(socketPath());
  ASSERT_TRUE(peer.connected());
  std::thread writer([&] { peer.write(frame); });
  expectEchoAnswer(peer, 6, pattern(payloadSize, 9));
  writer.join();
}

TEST_F(FramingTest, FrameOverTheSizeLimitDropsThePeer) {
  {
    RawPeer peer(socketPath());
    ASSERT_TRUE(peer.connected());
    // A length of 16 MiB after a 4-byte prefix: one byte over the limit.
    const std::uint32_t length = UnixTransport::kMaxFrameSize - 3;
    peer.write({static_cast<std::uint8_t>(0x80 | (length & 0x7F)),
                static_cast<std::uint8_t>(0x80 | ((length >> 7) & 0x7F)),
                static_cast<std::uint8_t>(0x80 | ((length >> 14) & 0x7F)),
                static_cast<std::uint8_t>(length >> 21)});
    EXPECT_TRUE(peer.waitForClose());
  }
  EXPECT_TRUE(log.containsText("Refusing a frame of 16777217 bytes"));
  RawPeer next(socketPath());
  ASSERT_TRUE(next.connected());
  expectEcho(next, 7, pattern(5, 10));
}

TEST_F(FramingTest, SecondPeerIsServedOnlyAfterTheFirstHasGone) {
  RawPeer first(socketPath());
  ASSERT_TRUE(first.connected());
  expectEcho(first, 1, pattern(3, 11));

  RawPeer second(socketPath());
  ASSERT_TRUE(second.connected());  // queued by the kernel, not yet accepted
  second.write(requestFrame(2, 2, 1, pattern(3, 12)));
  EXPECT_FALSE(second.readFrame(400ms).has_value()) << "the second peer was served too early";
  expectEcho(first, 3, pattern(3, 13));

  first.close();
  expectEchoAnswer(second, 2, pattern(3, 12));
}

TEST_F(FramingTest, PeerThatStopsReadingIsDroppedWhenItsAnswersPassTheBound) {
  {
    RawPeer peer(socketPath());
    ASSERT_TRUE(peer.connected());
    // Requests of 64 KiB whose echo answers nobody reads: the server goes on reading them while
    // the answers queue up, until one more would pass the bound; then the peer is dropped and
    // its writes fail.
    const Bytes frame = requestFrame(8, 2, 1, pattern(64 * 1024, 14));
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t offset = written % frame.size();
      const ssize_t count = ::send(peer.fd(), frame.data() + offset, frame.size() - offset,
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
      if (count > 0) {
        written += static_cast<std::size_t>(count);
        continue;
      }
      if (errno != EAGAIN) {
        break;  // dropped
      }
      pollfd writable{peer.fd(), POLLOUT, 0};
      ::poll(&writable, 1, 100);
    }
    EXPECT_GT(written, UnixTransport::kMaxQueuedBytes) << "the server stopped reading";
    EXPECT_TRUE(log.waitForText("[error - UnixTransport] Disconnecting the peer: "));
    EXPECT_TRUE(log.containsText("bytes would wait for it, the limit is 16777216 bytes"));
  }
  RawPeer next(socketPath());
  ASSERT_TRUE(next.connected());
  expectEcho(next, 9, pattern(6, 15));
}

}  // namespace
}  // namespace rpc::test
