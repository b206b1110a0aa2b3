// The IP backend beside the commissioned matter.js light and an attacker (testing/hostile_peer.py)
// in the test's namespace, under each attack: copies of one Sigma1 replayed, junk Sigma1s from
// many peers, and a flood of unsecured requests from 32 sockets. Fresh peers' Sigma1s are still
// answered, the restarted light's kept subscription reaches its observer over a new CASE session
// and an On command is answered, each within 5 s and a margin. A replayed Sigma1 gets one Sigma2;
// the flood grows the process by at most 20 MB and gets back at most twice the datagrams it sends.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/logging/LogCapture.h"
#include "platform/matter/network/ip/CaseMessages.h"
#include "platform/matter/network/ip/tests/IpInteropFixture.h"
#include "platform/posix/ProgramRun.h"

namespace matter::ip {
namespace {

using namespace std::chrono_literals;
using namespace interop;

// The goal of each step under attack, and the margin a loaded machine needs on top.
constexpr auto kGoal = 5s, kWithin = kGoal + 10s;
constexpr int kFreshPeers = 6;

// What the attacker printed when it ended.
struct Figures {
  uint64_t sent = 0, received = 0, bytes = 0, sigma2 = 0;
};

Figures figuresOf(const std::string& output) {
  Figures f;
  const auto at = output.rfind("hostile-peer ");
  if (at == std::string::npos ||
      std::sscanf(output.c_str() + at, "hostile-peer sent=%lu received=%lu bytes=%lu sigma2=%lu", &f.sent, &f.received,
                  &f.bytes, &f.sigma2) != 4) {
    ADD_FAILURE() << "the attacker printed no figures:\n" << output;
  }
  return f;
}

// The process's resident set, in kB.
uint64_t residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

std::string hex(const Bytes& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 0xF];
  return out;
}

class HostilePeerInteropTest : public IpInteropFixture {
 protected:
  // The light commissioned on our fabric, subscribed to and switched on.
  void SetUp() override {
    IpInteropFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    start();
    fabric_ = commissionSubscribeAndSwitchOn(observer_);
    ASSERT_TRUE(fabric_);
    char folder[] = "/tmp/norvo-hostile-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    folder_ = folder;
  }
  void TearDown() override {
    if (attacker_.valid()) stopAttack();  // a test that ended early leaves none running
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    IpInteropFixture::TearDown();
  }

  // The attacker's command line in the namespace, aimed at our port: `attack` is its mode and
  // arguments, and it ends when the stop file appears.
  std::vector<std::string> attacker(const std::vector<std::string>& attack) const {
    std::vector<std::string> argv = {"/usr/bin/ip", "netns", "exec", peer_->network().name(), "/usr/bin/python3",
                                     NORVO_HOSTILE_PEER, "::1", std::to_string(network_->localPort()), stopFile()};
    argv.insert(argv.end(), attack.begin(), attack.end());
    return argv;
  }
  // Runs the attacker with `attack` until stopAttack().
  void startAttack(const std::vector<std::string>& attack) {
    std::filesystem::remove(stopFile());
    attacker_ = std::async(std::launch::async, [argv = attacker(attack)] {
      return platform::posix::runProgram(argv, 300s).output;
    });
  }
  Figures stopAttack() {
    std::ofstream(stopFile()).put('\n');
    return figuresOf(attacker_.get());
  }
  std::string stopFile() const { return (folder_ / "stop").string(); }

  // Sigma1 naming this controller on our fabric, with `random` and the initiator's `sessionId`.
  Bytes sigma1(uint16_t sessionId, const crypto::P256Keypair& ephemeral, const CaseRandom& random) const {
    Bytes rcac;
    CaseFabric keys;
    EXPECT_TRUE(crypto::convertX509ToMatterTlv(fabric_->rcac, rcac).ok());
    EXPECT_TRUE(caseFabric(rcac, kFabricId, fabric_->ipk, keys).ok());
    Sigma1 message;
    message.random = random;
    message.sessionId = sessionId;
    message.destinationId = destinationId(keys, kFabricId, kControllerNodeId, random);
    message.ephemeralKey = ephemeral.pubkey();
    return encodeSigma1(message);
  }

  // The whole datagram of a Sigma1 as a node would send it, to be replayed.
  Bytes sigma1Datagram() const {
    crypto::P256Keypair ephemeral;
    EXPECT_TRUE(ephemeral.initialize().ok());
    CaseRandom random;
    random.fill(0x5E);
    PacketHeader packet;
    packet.messageCounter = 0x1234;
    packet.sourceNodeId = 0xABCDEF;
    PayloadHeader header;
    header.exchangeFlags = kExchangeInitiator | kExchangeReliable;
    header.opcode = kSigma1;
    header.exchangeId = 0x4321;
    Bytes datagram;
    encodePacketHeader(packet, datagram);
    encodePayloadHeader(header, datagram);
    const Bytes payload = sigma1(0x77, ephemeral, random);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return datagram;
  }

  // Fresh peers, one after the other, each from a message layer of its own: how many got a Sigma2
  // to their Sigma1 within kWithin.
  int freshPeersAnswered() {
    int answered = 0;
    for (int i = 0; i < kFreshPeers; ++i) {
      auto manager = peer_->network().runInside([] { return std::make_unique<ExchangeManager>(); });
      crypto::P256Keypair ephemeral;
      EXPECT_TRUE(ephemeral.initialize().ok());
      CaseRandom random;
      EXPECT_TRUE(crypto::drbgGetBytes(random).ok());
      auto exchange = manager->newExchange(
          manager->unsecuredSession(*IpEndpoint::parse("::1", network_->localPort())));
      Message answer;
      const auto sent = std::chrono::steady_clock::now();
      if (exchange->send(kSecureChannelProtocol, kSigma1, sigma1(manager->allocateSessionId(), ephemeral, random)).ok() &&
          exchange->receive(answer, std::chrono::duration_cast<Milliseconds>(kWithin)).ok() &&
          answer.header.opcode == kSigma2) {
        ++answered;
        std::printf("fresh peer %d answered after %lld ms\n", i,
                    static_cast<long long>((std::chrono::steady_clock::now() - sent) / 1ms));
      }
    }
    return answered;
  }

  // What must hold under the attack running now: fresh peers answered (all but one), then the
  // restarted light's kept subscription reported over its new CASE session and an On answered,
  // each within the goal and a margin.
  void expectTheLightStillServed() {
    EXPECT_GE(freshPeersAnswered(), kFreshPeers - 1);
    ::platform::logging::LogCapture capture;
    size_t reported = 0;
    {
      std::lock_guard lock(observer_.mutex);
      reported = observer_.values.size();
    }
    const auto restarting = std::chrono::steady_clock::now();
    peer_->restart();
    EXPECT_TRUE(capture.waitForText("CASE session with node 0x0000000000002001", kWithin))
        << "the light set up no CASE session with us:\n" << peer_->output();
    EXPECT_TRUE(observer_.waitFor(reported + 1, Bytes{0x09}, kWithin))
        << "no report of the kept subscription:\n" << peer_->output();
    std::printf("kept subscription reported %lld ms after the restart began (the light's start included)\n",
                static_cast<long long>((std::chrono::steady_clock::now() - restarting) / 1ms));
    const auto commanded = std::chrono::steady_clock::now();
    auto [on, onStatus, onResponse] =
        Await<uint32_t, Bytes>::on([&](auto done) { network_->invoke(kNode, {1, 6, 1}, {}, std::nullopt, done); });
    const auto took = std::chrono::steady_clock::now() - commanded;
    EXPECT_TRUE(on.ok()) << on.text();
    EXPECT_LE(took, kWithin);
    std::printf("On answered after %lld ms\n", static_cast<long long>(took / 1ms));
  }

  std::unique_ptr<OurFabric> fabric_;
  OnOffObserver observer_;
  std::filesystem::path folder_;
  std::future<std::string> attacker_;
};

TEST_F(HostilePeerInteropTest, CopiesOfOneSigma1GetOneSigma2AndLockNobodyOut) {
  const std::string datagram = hex(sigma1Datagram());
  const auto once = platform::posix::runProgram(attacker({"replay", datagram, "8", "1", "1"}), 60s);
  EXPECT_EQ(1u, figuresOf(once.output).sigma2) << "eight copies of one Sigma1 at once";

  startAttack({"replay", datagram, "8", "2"});  // eight copies every 2 s
  expectTheLightStillServed();
  stopAttack();
}

TEST_F(HostilePeerInteropTest, JunkSigma1sFromManyPeersLockNobodyOut) {
  startAttack({"junk-sigma1", "16", "32"});
  expectTheLightStillServed();
  const Figures figures = stopAttack();
  EXPECT_GT(figures.sent, 0u);
}

TEST_F(HostilePeerInteropTest, AFloodOfUnsecuredRequestsLocksNobodyOutNorGrowsMemoryNorIsReflected) {
  // One socket at 100 datagrams a second, never acknowledging: what comes back.
  startAttack({"flood", "1", "100"});
  std::this_thread::sleep_for(5s);  // the length of this attack, not a wait for the system
  const Figures single = stopAttack();
  ASSERT_GT(single.sent, 0u);
  const double reflection = static_cast<double>(single.received) / static_cast<double>(single.sent);
  std::printf("flood of %lu datagrams brought back %lu (%lu bytes): %.2f times\n", single.sent, single.received,
              single.bytes, reflection);
  EXPECT_LE(reflection, 2.0);

  // 32 sockets while the light is served: the resident set sampled all along.
  const uint64_t before = residentKb();
  std::atomic<bool> sampling{true};
  std::atomic<uint64_t> peak{before};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max<uint64_t>(peak, residentKb());
      std::this_thread::sleep_for(100ms);
    }
  });
  startAttack({"flood", "32", "100"});
  expectTheLightStillServed();
  const Figures flood = stopAttack();
  sampling = false;
  sampler.join();
  std::printf("32-socket flood: %lu datagrams sent, resident set %lu kB before, %lu kB at most\n", flood.sent, before,
              peak.load());
  EXPECT_LE(peak - before, 20u * 1024) << "kB grown during the flood";
  EXPECT_GT(network_->dropCounters().unknownSession, 0u) << "the flood's read requests open no session";
}

}  // namespace
}  // namespace matter::ip
