// The vsock device against a fake guest driver and real unix sockets on the host side: the
// connection handshake, both directions under credit, refusals, and a guest that misbehaves.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/posix/UniqueFd.h"
#include "platform/vsock/VsockDevice.h"
#include "platform/vsock/tests/FakeGuestDriver.h"

namespace platform::vsock {
namespace {

using testing::FakeGuestDriver;
using testing::Packet;
using testing::RawDescriptor;

// The port also names the socket file, so connectHost reaches the device through vsock-5000.sock.
constexpr std::uint32_t kPort = 5000;

// Each test gets its own temporary directory, fake guest and device, and drives everything from
// one thread: the test queues work on either side, pump() lets the device act on it, and the test
// then looks at what came out. Nothing moves between two pumps, so the checks do not race with the
// device.
class VsockDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vsock-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    VsockDeviceOptions options;
    options.socketDirectory = directory_;
    options.ports = {kPort};
    // This size is the credit the device advertises to the guest: two 4000-byte packets fit into
    // it, a third makes 12000 and does not.
    options.bufferSize = 8192;
    // Short enough for a test to wait out; the timeout test sleeps 400 ms and depends on this
    // value staying below that.
    options.answerTimeout = std::chrono::milliseconds(300);
    device_.emplace(io_, options, guest_.rx, guest_.tx);
  }
  void TearDown() override {
    device_.reset();
    std::filesystem::remove_all(directory_);
  }

  // Lets the device take what the guest and the host have for it.
  void pump() {
    // One side's output is often the other side's input, so a single pass is not enough. poll()
    // never waits, so a timer's handler runs here only if its time has already passed.
    for (int i = 0; i < 20; ++i) {
      io_.poll();
      // A poll() that runs out of work leaves the context stopped, and later polls would return
      // without running anything.
      io_.restart();
      device_->transmitKicked();
      device_->receiveKicked();
    }
  }

  // The connect completes in the listener's backlog, so the device knows of the connection only
  // after the next pump(). The socket becomes non-blocking afterwards, which lets reads return
  // when there is nothing to read.
  posix::UniqueFd connectHost() {
    posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (directory_ / ("vsock-" + std::to_string(kPort) + ".sock")).string();
    // copy() adds no terminator; the zeroed address supplies it, provided the path is shorter than
    // sun_path.
    path.copy(address.sun_path, path.size());
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    return fd;
  }

  // A guest packet on the connection that `request` (the device's REQUEST) opened.
  static VsockHeader reply(const VsockHeader& request, VsockOp op, std::uint32_t bufAlloc = 65536,
                           std::uint32_t fwdCnt = 0) {
    // Source and destination are swapped because the request travelled from host to guest and this
    // packet goes back. The credit fields travel in each header, so a test that limits the guest's
    // buffer must pass them again with later packets.
    VsockHeader h;
    h.srcCid = request.dstCid;
    h.dstCid = request.srcCid;
    h.srcPort = request.dstPort;
    h.dstPort = request.srcPort;
    h.op = op;
    h.bufAlloc = bufAlloc;
    h.fwdCnt = fwdCnt;
    return h;
  }

  // Opens a host connection and answers its request; returns the host socket and the request.
  std::pair<posix::UniqueFd, VsockHeader> establish(std::uint32_t guestBufAlloc = 65536) {
    // The order matters: the request needs a posted receive buffer to reach the guest, and its
    // ports must be known before the guest can answer.
    posix::UniqueFd host = connectHost();
    guest_.postReceiveBuffers(8, 3776);
    pump();
    const std::vector<Packet> packets = guest_.received();
    EXPECT_EQ(packets.size(), 1u);
    // EXPECT does not end the function, so this keeps packets[0] from being read when no request
    // arrived.
    if (packets.empty()) return {std::move(host), VsockHeader{}};
    const VsockHeader request = packets[0].header;
    guest_.send(reply(request, VsockOp::response, guestBufAlloc));
    pump();
    // Reading the acknowledgement byte here leaves only the guest's data for the test's later
    // reads.
    EXPECT_EQ(readAll(host.get()), std::string(1, kConnectionAccepted));
    return {std::move(host), request};
  }

  // The loop ends both at end of file and when a non-blocking socket has no data, so the result
  // cannot tell the two apart. Tests that need end of file read one byte and expect 0.
  static std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  static std::string payloadOf(const std::vector<Packet>& packets, VsockOp op = VsockOp::rw) {
    std::string bytes;
    for (const Packet& p : packets) {
      if (p.header.op == op) bytes += p.payload;
    }
    return bytes;
  }

  std::filesystem::path directory_;
  boost::asio::io_context io_;
  FakeGuestDriver guest_;
  // Declared last and therefore destroyed first, before the io_context and the guest rings it was
  // built from, even when TearDown did not get to reset it.
  std::optional<VsockDevice> device_;
};

TEST_F(VsockDeviceTest, HostConnectionAsksTheGuestAndCarriesBytesBothWaysWithinCredit) {
  posix::UniqueFd host = connectHost();
  guest_.postReceiveBuffers(4, 3776);
  pump();
  std::vector<Packet> packets = guest_.received();
  ASSERT_EQ(packets.size(), 1u);
  const VsockHeader request = packets[0].header;
  EXPECT_EQ(request.op, VsockOp::request);
  EXPECT_EQ(request.srcCid, 2u);
  EXPECT_EQ(request.dstCid, 3u);
  EXPECT_EQ(request.dstPort, kPort);
  EXPECT_EQ(request.bufAlloc, 8192u);

  // The guest has room for 5000 bytes; the host offers 12000.
  guest_.send(reply(request, VsockOp::response, 5000));
  pump();
  EXPECT_EQ(readAll(host.get()), std::string(1, kConnectionAccepted)) << "the host learns it was accepted";
  const std::string sent(12000, 'h');
  ASSERT_EQ(::write(host.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  // Sixteen buffers hold far more than the 12000 bytes offered, so only the guest's credit can
  // stop delivery at 5000.
  guest_.postReceiveBuffers(16, 3776);
  pump();
  packets = guest_.received();
  std::string delivered = payloadOf(packets);
  EXPECT_EQ(delivered.size(), 5000u) << "no more than the guest's credit";
  for (const Packet& p : packets) EXPECT_LE(p.header.len + VsockHeader::kSize, 3776u);

  // Reading frees the guest's buffer: the rest follows.
  guest_.send(reply(request, VsockOp::creditUpdate, 5000, 5000));
  pump();
  // The room left is bufAlloc - (sent - fwdCnt). The update before this one gave 5000 - (5000 -
  // 5000) = 5000, bringing the total to 10000; this one frees 5000 again, which covers the last
  // 2000.
  guest_.send(reply(request, VsockOp::creditUpdate, 5000, 10000));
  pump();
  delivered += payloadOf(guest_.received());
  EXPECT_EQ(delivered, sent);

  guest_.send(reply(request, VsockOp::rw), "pong");
  pump();
  EXPECT_EQ(readAll(host.get()), "pong");

  // The guest closes its side: the host reads end of file.
  VsockHeader shutdown = reply(request, VsockOp::shutdown);
  shutdown.flags = kShutdownSend | kShutdownReceive;
  guest_.send(shutdown);
  pump();
  char byte;
  // 0 means end of file; a connection that was still open but idle would give -1 on this
  // non-blocking socket.
  EXPECT_EQ(::read(host.get(), &byte, 1), 0);
  EXPECT_EQ(device_->connectionCount(), 0u);
}

// An echoing guest reports what it has read on the data it sends back and never needs a credit
// update of its own: that must restart the host's bytes held for want of credit.
TEST_F(VsockDeviceTest, CreditGivenBackOnTheGuestsDataLetsTheHostsBytesFollow) {
  auto [host, request] = establish(5000);
  const std::string sent(12000, 'e');
  ASSERT_EQ(::write(host.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  guest_.postReceiveBuffers(16, 3776);
  pump();
  std::string delivered = payloadOf(guest_.received());
  ASSERT_EQ(delivered.size(), 5000u) << "held at the guest's credit";

  std::string echoed;
  // Each round the guest has read all it was given and says so on the data it echoes.
  for (int round = 0; delivered.size() < sent.size() && round < 3; ++round) {
    guest_.send(reply(request, VsockOp::rw, 5000, static_cast<std::uint32_t>(delivered.size())), "echo");
    pump();
    echoed += readAll(host.get());
    const std::string more = payloadOf(guest_.received());
    ASSERT_FALSE(more.empty()) << "the host's bytes stay held after " << delivered.size();
    delivered += more;
  }
  EXPECT_EQ(delivered, sent);
  EXPECT_EQ(echoed, "echoecho");
}

TEST_F(VsockDeviceTest, GuestThatShutsEachWayInTurnEndsTheConnection) {
  posix::UniqueFd host = connectHost();
  guest_.postReceiveBuffers(4, 3776);
  pump();
  const std::vector<Packet> packets = guest_.received();
  ASSERT_EQ(packets.size(), 1u);
  const VsockHeader request = packets[0].header;
  guest_.send(reply(request, VsockOp::response, 5000));
  pump();
  EXPECT_EQ(readAll(host.get()), std::string(1, kConnectionAccepted));

  // First the guest stops reading, then it stops writing: the second ends the connection.
  for (const std::uint32_t flags : {kShutdownReceive, kShutdownSend}) {
    // Each packet carries a single flag and is pumped on its own, so the two halves reach the
    // device as separate events, unlike a shutdown with both flags set.
    VsockHeader shutdown = reply(request, VsockOp::shutdown);
    shutdown.flags = flags;
    guest_.send(shutdown);
    pump();
  }
  char byte;
  EXPECT_EQ(::read(host.get(), &byte, 1), 0);
  EXPECT_EQ(device_->connectionCount(), 0u);
}

TEST_F(VsockDeviceTest, GuestThatRefusesClosesTheHostSocketUnacknowledged) {
  posix::UniqueFd host = connectHost();
  guest_.postReceiveBuffers(2, 3776);
  pump();
  const std::vector<Packet> packets = guest_.received();
  ASSERT_EQ(packets.size(), 1u);
  guest_.send(reply(packets[0].header, VsockOp::rst));
  pump();
  char byte;
  // One byte is enough to prove both points: an acknowledgement would make this read return 1, and
  // a socket left open would make it return -1.
  EXPECT_EQ(::read(host.get(), &byte, 1), 0);
  EXPECT_EQ(device_->connectionCount(), 0u);
}

TEST_F(VsockDeviceTest, ARequestTheGuestNeverTookTimesOutAndIsNotDeliveredLate) {
  posix::UniqueFd host = connectHost();
  pump();  // no receive buffers yet (the guest's driver is not up): the request waits
  // This passes the 300 ms answer timeout in real time; the expired timer is then handled by the
  // next pump.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  pump();
  char byte;
  EXPECT_EQ(::read(host.get(), &byte, 1), 0) << "closed without an acknowledgement";
  guest_.postReceiveBuffers(4, 3776);
  pump();
  // Buffers are available now, so a request still waiting in the device would show up here.
  EXPECT_TRUE(guest_.received().empty());
}

TEST_F(VsockDeviceTest, RefusesConnectionsFromTheGuestAndPacketsForNoConnection) {
  guest_.postReceiveBuffers(8, 3776);
  VsockHeader request;
  request.srcCid = 3;
  request.dstCid = 2;
  request.srcPort = 40000;
  request.dstPort = 1234;
  request.op = VsockOp::request;
  guest_.send(request);
  VsockHeader stray = request;
  stray.op = VsockOp::rw;
  guest_.send(stray, "data");
  VsockHeader rst = request;
  rst.op = VsockOp::rst;
  guest_.send(rst);  // a reset is never answered
  VsockHeader otherCid = request;
  otherCid.dstCid = 7;
  guest_.send(otherCid);  // not addressed to the host: dropped
  pump();
  const std::vector<Packet> packets = guest_.received();
  // Four packets went out and two get an answer: the request and the stray data, each with a
  // reset. Answering a reset could make two peers reset each other without end.
  ASSERT_EQ(packets.size(), 2u);
  for (const Packet& p : packets) {
    EXPECT_EQ(p.header.op, VsockOp::rst);
    // The reset travels back to the sender, so its ports are those of the request exchanged: 1234
    // becomes the source and 40000 the destination.
    EXPECT_EQ(p.header.srcPort, 1234u);
    EXPECT_EQ(p.header.dstPort, 40000u);
    EXPECT_EQ(p.header.dstCid, 3u);
  }
}

TEST_F(VsockDeviceTest, MalformedPacketsEndAtMostTheirConnection) {
  struct Case {
    const char* what;
    bool resetsConnection;  // whether the established connection it names is reset
    std::function<void(FakeGuestDriver&, const VsockHeader& toConnection)> send;
  };
  const std::vector<Case> cases = {
      {"header shorter than 44 bytes", false,
       [](FakeGuestDriver& g, const VsockHeader&) { g.sendChain({{g.place("short"), 5, 0, 0}}); }},
      {"len larger than the payload", true,
       [](FakeGuestDriver& g, const VsockHeader& h) {
         VsockHeader bad = h;
         bad.len = 100000;
         g.sendWithLength(bad, "abc");
       }},
      {"payload over 64 KiB", false,
       [](FakeGuestDriver& g, const VsockHeader& h) { g.send(h, std::string(70000, 'x')); }},
      {"descriptor outside guest memory", false,
       [](FakeGuestDriver& g, const VsockHeader&) { g.sendChain({{0xdead0000000ull, 44, 0, 0}}); }},
      {"descriptor chain that loops", false,
       [](FakeGuestDriver& g, const VsockHeader&) {
         g.sendChain({{g.place(std::string(44, '\0')), 44, FakeGuestDriver::kNext, 0}}, false);
       }},
      {"indirect descriptor (not offered)", false,
       [](FakeGuestDriver& g, const VsockHeader&) {
         g.sendChain({{g.place(std::string(64, '\0')), 64, FakeGuestDriver::kIndirect, 0}});
       }},
      {"stream packet of another type", true,
       [](FakeGuestDriver& g, const VsockHeader& h) {
         VsockHeader bad = h;
         bad.type = 2;
         g.send(bad, "x");
       }},
      {"more bytes than the device's credit", true,
       [](FakeGuestDriver& g, const VsockHeader& h) {
         for (int i = 0; i < 3; ++i) g.send(h, std::string(4000, 'y'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own connection, so a reset in one cannot affect the next.
    auto [host, request] = establish();
    // Taken after the handshake, so that any increase comes from the chains this case sends.
    const std::uint16_t usedBefore = guest_.transmitUsed();
    guest_.postReceiveBuffers(4, 3776);
    // The host reads nothing, so the third 4000-byte packet exceeds the 8192 bytes of credit.
    c.send(guest_, reply(request, VsockOp::rw));
    pump();
    EXPECT_GT(guest_.transmitUsed(), usedBefore) << "the chain is returned to the guest";
    const std::vector<Packet> packets = guest_.received();
    // The device sent both the request and the reset, so its own port is the source in both and
    // identifies the connection.
    const bool reset = std::any_of(packets.begin(), packets.end(), [&](const Packet& p) {
      return p.header.op == VsockOp::rst && p.header.srcPort == request.srcPort;
    });
    EXPECT_EQ(reset, c.resetsConnection);
    EXPECT_EQ(device_->connectionCount(), c.resetsConnection ? 0u : 1u);
    // Whatever happened, a new connection still works.
    auto [next, nextRequest] = establish();
    EXPECT_EQ(nextRequest.op, VsockOp::request);
    guest_.send(reply(nextRequest, VsockOp::rw), "ok");
    pump();
    EXPECT_EQ(readAll(next.get()), "ok");
    guest_.send(reply(nextRequest, VsockOp::rst));
    // Both connections must be gone before the next round, which counts on at most one being open.
    // If the case already ended this one, the reset matches no connection and draws no reply, so
    // no extra packet disturbs the next establish().
    guest_.send(reply(request, VsockOp::rst));
    pump();
  }
}

TEST_F(VsockDeviceTest, GuestThatStopsReadingStallsOnlyItsConnection) {
  // With 1 GiB of credit the guest's advertised space is never the limit, which leaves missing
  // receive buffers as the cause of the stall.
  auto [host, request] = establish(1 << 30);
  // No receive buffers now: the host's writes back up into its own socket and then stop.
  (void)guest_.received();
  const std::string block(65536, 'z');
  std::size_t accepted = 0;
  // The 64 MiB bound only ends the loop if the device keeps taking data; passing requires the
  // writes to stop before 8 MiB, or 128 full blocks.
  while (accepted < (64u << 20)) {
    const ssize_t n = ::write(host.get(), block.data(), block.size());
    if (n <= 0) break;
    accepted += static_cast<std::size_t>(n);
    pump();
  }
  EXPECT_LT(accepted, 8u << 20) << "the device must not take without bound";

  // The other direction and other connections go on.
  guest_.send(reply(request, VsockOp::rw), "still here");
  pump();
  EXPECT_EQ(readAll(host.get()), "still here");
  // A single buffer is enough to show that the stalled direction resumes once the guest makes
  // room.
  guest_.postReceiveBuffers(1, 3776);
  pump();
  EXPECT_FALSE(guest_.received().empty());
}

TEST_F(VsockDeviceTest, RingWithImpossibleIndicesIsLeftAlone) {
  guest_.setTransmitAvailableIndex(5000);  // more entries than the ring has
  pump();
  // The device has taken nothing yet, so an index of 5000 claims 5000 waiting entries. The ring is
  // marked broken, and the used index staying at 0 shows that none of them was processed.
  EXPECT_TRUE(guest_.tx.broken());
  EXPECT_EQ(guest_.transmitUsed(), 0);
}

}  // namespace
}  // namespace platform::vsock
