// Frames sent from two threads at once, beside the loop's answers to pipelined requests, reach
// the peer whole and, per sender, in order; a peer that does not read keeps neither the senders
// nor the loop: the loop ends at close while answers wait for it.

#include <sys/ioctl.h>

#include <chrono>
#include <thread>

#include "matter-daemon/rpc/tests/EchoServerFixture.h"

namespace rpc::test {
namespace {

using ConcurrentSendTest = EchoServerFixture;

// About 12 MB in all, within the queue's bound even if the reader fell behind the senders
// entirely.
constexpr std::uint32_t kFramesPerThread = 3000;

// Mixed sizes, from empty to several kilobytes; the content names the sender and the sequence.
Bytes payloadFor(std::uint32_t sender, std::uint32_t sequence) {
  const std::size_t size = (sequence * 7919U) % 4000U;
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(sender * 101 + sequence + i);
  }
  return bytes;
}

TEST_F(ConcurrentSendTest, FramesOfTwoThreadsAndTheLoopsAnswersArriveWholeAndInOrder) {
  RawPeer peer(socketPath());
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(log.waitForText("Connected"));

  // Requests written together, so that the loop answers them while more wait read ahead, the
  // case in which its answers queue up and are written at once.
  constexpr std::uint32_t kRequests = 3000;
  Bytes requests;
  for (std::uint32_t sequence = 0; sequence < kRequests; ++sequence) {
    const Bytes frame = requestFrame(sequence, 2, 1, payloadFor(0, sequence % 97));
    requests.insert(requests.end(), frame.begin(), frame.end());
  }
  std::jthread writer([&] { peer.write(requests); });

  auto sendAll = [this](std::uint32_t sender) {
    for (std::uint32_t sequence = 0; sequence < kFramesPerThread; ++sequence) {
      const RpcHeader header{sequence, sender, 1, 3};
      ASSERT_EQ(manager.sendBytes(header, payloadFor(sender, sequence)), 0U);
    }
  };
  std::jthread first(sendAll, 1);
  std::jthread second(sendAll, 2);

  // Answers carry no service id: sender 0.
  const std::uint32_t expected[3] = {kRequests, kFramesPerThread, kFramesPerThread};
  std::uint32_t next[3] = {0, 0, 0};
  for (std::uint32_t received = 0; received < kRequests + 2 * kFramesPerThread; ++received) {
    const auto frame = peer.readFrame();
    ASSERT_TRUE(frame.has_value()) << "after " << received << " frames";
    const DecodedEnvelope decoded = decodeFrame(*frame);
    const std::uint32_t sender = decoded.envelope.service_id;
    ASSERT_LT(sender, 3U);
    ASSERT_LT(next[sender], expected[sender]) << "sender " << sender;
    ASSERT_EQ(decoded.envelope.message_id, next[sender]) << "sender " << sender;
    const std::uint32_t sequence = sender == 0 ? next[sender] % 97 : next[sender];
    ASSERT_EQ(decoded.payload, payloadFor(sender, sequence));
    ++next[sender];
  }
  writer.join();
  first.join();
  second.join();
  EXPECT_EQ(next[0], kRequests);
  EXPECT_EQ(next[1], kFramesPerThread);
  EXPECT_EQ(next[2], kFramesPerThread);
}

TEST_F(ConcurrentSendTest, CloseEndsTheLoopWhileAnswersWaitForAPeerThatDoesNotRead) {
  RawPeer peer(socketPath());
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(log.waitForText("Connected"));
  // The echo answer of 1 MiB fills the socket, since the peer reads nothing: the rest of it
  // waits in the queue.
  peer.write(requestFrame(1, 2, 1, Bytes(1 << 20, 0x5a)));
  int queued = 0;
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (queued == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
    ::ioctl(peer.fd(), FIONREAD, &queued);
  }
  ASSERT_GT(queued, 0) << "the answer never started";

  transport.close();  // as the stop-signal handler does
  const bool ended = loop.wait_for(10s) == std::future_status::ready;
  if (!ended) peer.close();  // unblocks a send, so that the test fails instead of hanging
  ASSERT_TRUE(ended) << "the waiting answer held the loop after close";
  EXPECT_EQ(loop.get(), result::ok);
}

}  // namespace
}  // namespace rpc::test
