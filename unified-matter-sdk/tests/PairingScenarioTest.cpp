// Pairing through the adapter against the simulated device network: each row is a controller
// configuration, a fixture of devices and the pair requests made, and expects the reports, the
// final answers and what the devices hold afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "platform/logging/LogCapture.h"
#include "platform/matter/credentials/CertificationDeclaration.h"
#include "platform/matter/credentials/TestAttestationTrustStore.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"
#include "platform/matter/setup/SetupPayload.h"
#include "platform/matter/system/Clock.h"
#include "platform/matter/testing/DeviceAttestationMaterial.h"
#include "unified-matter-sdk/PairingStatusData.h"
#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "unified-matter-sdk/tests/MatterThreadFixture.h"

namespace unified {
namespace {

using matter::Error;
using matter::network::Bytes;
using matter::network::SimulatedDevice;
using matter::network::SimulatedDeviceNetwork;
using matter::system::PlatformMgr;
using namespace std::chrono_literals;
using testing::onMatterThread;

constexpr uint64_t kFabricId = 0x1234;
// The ICD tests compare against this id: a registered device must name the controller as its
// check-in node and monitored subject.
constexpr uint64_t kControllerNode = 0x1;

using matter::testing::hexText;
std::string hex(const Bytes& bytes) { return hexText(bytes); }

// One simulated device as the tables write it. The constructor's defaults let a row stop after the
// discriminator, so two devices in one fixture need the second address spelled out or both would
// sit at fd00::10. `trusted` picks which kind of attestation material fixture() generates.
struct FixtureDevice {
  FixtureDevice(std::string name, uint32_t pin, uint16_t discriminator, std::string transport = "on-network",
             std::string address = "fd00::10", bool trusted = true, std::string extra = "")
      : name(std::move(name)), pin(pin), discriminator(discriminator), transport(std::move(transport)),
        address(std::move(address)), trusted(trusted), extra(std::move(extra)) {}
  std::string name;
  uint32_t pin;
  uint16_t discriminator;
  std::string transport;
  std::string address;
  bool trusted;
  // Pasted verbatim after the attestation member, so the text must start with a comma and hold
  // complete members, for example `, "icd": {"lit": true}`.
  std::string extra;  // more JSON members
};

// Builds the JSON that useDevices() loads. Strings go in unescaped, so names and addresses must
// not hold quotes or backslashes. An empty address still yields a list with one empty string. Port
// 5540 and interface "lo" are fixed here, and the address test relies on both.
std::string fixture(const std::vector<FixtureDevice>& devices) {
  std::ostringstream out;
  out << R"({"devices": [)";
  for (size_t i = 0; i < devices.size(); ++i) {
    const FixtureDevice& d = devices[i];
    const auto a = matter::testing::makeDeviceAttestation(d.trusted);
    out << (i ? "," : "") << R"({"name": ")" << d.name << R"(", "setupPin": )" << d.pin
        << R"(, "discriminator": )" << d.discriminator << R"(, "vendorId": 65521, "productId": 32769, "transport": ")"
        << d.transport << R"(", "addresses": [")" << d.address << R"("], "port": 5540, "interface": "lo")"
        << R"(, "attestation": )" << matter::testing::attestationJson(a) << d.extra << "}";
  }
  out << "]}";
  return out.str();
}

// Vendor 0xFFF1 and product 0x8001 are the 65521 and 32769 that fixture() writes, so code and
// device agree on everything but what a row changes on purpose. The returned text starts with
// "MT:", which callers cut off when they join payloads.
std::string qrFor(uint32_t pin, uint16_t discriminator,
                  matter::setup::CommissioningFlow flow = matter::setup::CommissioningFlow::kStandard) {
  matter::setup::SetupPayload p;
  p.vendorId = 0xFFF1;
  p.productId = 0x8001;
  p.rendezvousInformation = matter::setup::kOnNetwork;
  p.discriminator = discriminator;
  p.setUpPINCode = pin;
  p.commissioningFlow = flow;
  std::string text;
  EXPECT_TRUE(matter::setup::generateQRCode(p, text).ok());
  return text;
}

// A manual code carries just the top four bits of the 12-bit discriminator, so 0xF00 travels as
// 0xF. Vendor, product and flow stay at their defaults.
std::string manualFor(uint32_t pin, uint16_t discriminator) {
  matter::setup::SetupPayload p;
  p.discriminator = discriminator;
  p.setUpPINCode = pin;
  std::string text;
  EXPECT_TRUE(matter::setup::generateManualCode(p, text).ok());
  return text;
}

// What one pair request saw: its reports as "kind/status/node" and its final answer.
struct PairTrace {
  std::vector<std::string> reports;
  // Empty until the answer callback runs, which the tests read as a session that is still waiting
  // for the host.
  std::optional<uint32_t> final;
};

// Consecutive equal reports collapse into "report*count".
std::string render(const std::vector<std::string>& reports) {
  // For example, "6/0/10", "6/0/10", "17/0" becomes "6/0/10*2 17/0"; a report that stands alone
  // gets no count, and no reports give an empty string. The inner scan starts at i itself, so each
  // round consumes at least one entry.
  std::string out;
  for (size_t i = 0; i < reports.size();) {
    size_t j = i;
    while (j < reports.size() && reports[j] == reports[i]) ++j;
    out += (out.empty() ? "" : " ") + reports[i] + (j - i > 1 ? "*" + std::to_string(j - i) : "");
    i = j;
  }
  return out;
}

// Switches off both flags that would let a pairing ask the host or accept a non-standard flow.
// With this base an untrusted device ends in an error and a custom-flow code is refused; tests
// turn single flags back on.
PairConfig byCode(uint64_t node, std::string code) {
  PairConfig c;
  c.nodeId = node;
  c.setupCode = std::move(code);
  c.notifyUncertified = false;
  c.allowUserActionFlows = false;
  return c;
}

// Two different PINs, so that a row gets a wrong PIN simply by using the other device's.
constexpr uint32_t kPinA = 20202021, kPinB = 24681357;

// Runs one real controller per test against simulated devices under a manual clock. A test
// installs devices with useDevices(), starts a session with pair(), lets the Matter thread work
// with settle(), and then reads the trace and the devices. Device and commissioner state belongs
// to the Matter thread, so the helpers touch it inside onMatterThread().
class PairingScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the facade starts, so the controller runs on virtual time from its first
    // timer on.
    PlatformMgr().setClock(&clock);
    ASSERT_TRUE(facade.Init());
    InitDeviceControllerConfig config;
    config.fabricId = kFabricId;
    config.nodeId = kControllerNode;
    // The answer arrives through a callback, so the promise holds the test here until the
    // controller is up. It also keeps `config` and `done`, both passed by address or reference,
    // alive until then.
    std::promise<uint32_t> done;
    adapter.initDeviceController(&facade, &config, [&](uint64_t, uint32_t status, uint64_t) { done.set_value(status); },
                                 0);
    ASSERT_EQ(done.get_future().get(), 0u);
    onMatterThread([this] {
      // `size` goes in as the buffer's capacity and comes back as the length of the stored
      // certificate, which is why only the first `size` bytes are copied. fabrics() later compares
      // the devices' roots with this copy.
      Bytes buffer(600);
      uint16_t size = static_cast<uint16_t>(buffer.size());
      ASSERT_TRUE(facade.impl().getStorage()->syncGetKeyValue("ExampleCARootCert0", buffer.data(), size).ok());
      controllerRcac.assign(buffer.begin(), buffer.begin() + size);
    });
  }
  // The controller goes down first, while the clock and the network it uses still exist. The
  // process-wide pointers are reset afterwards because the clock is a member of this fixture and
  // dies with it.
  void TearDown() override {
    facade.Shutdown();
    testing::shutDownControllerFactory();
    PlatformMgr().setClock(nullptr);
    matter::network::setDeviceNetwork(nullptr);
  }

  // Replaces all devices, and with them their fabrics and journals, while the controller keeps
  // running. If the JSON does not load, the assertion returns early and the previous network stays
  // in place.
  void useDevices(const std::string& json) {
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    ASSERT_TRUE(matter::network::loadSimulatedDevices(json, devices).ok());
    onMatterThread([&] {
      // The assignment destroys the previous network, and the commissioner learns of the new one
      // on the next line. Doing both in one Matter-thread call keeps other Matter work from
      // running in between.
      network = std::make_unique<SimulatedDeviceNetwork>(std::move(devices));
      facade.impl().commissioner().setDeviceNetwork(network.get());
    });
  }

  // Posts a pair request; its trace fills in on the Matter thread as "kind/status/node".
  void pair(const PairConfig& config, PairTrace& trace) {
    // The callbacks hold `trace` by reference and may fire long after this returns, so the trace
    // must outlive the session, including one that is stopped later.
    adapter.pair(
        &facade, &config, [&trace](uint64_t, uint32_t status) { trace.final = status; },
        [&trace, this](uint64_t, uint32_t kind, uint32_t status, const PairingStatusData* data) {
          // Kinds without a record (3, 17, 18) carry no node id to the callback.
          const std::string node = data != nullptr ? "/" + std::to_string(data->nodeId) : "";
          // Numbers are printed in decimal, while the tables give final answers in hex: a report
          // "6/87/10" belongs to the answer 0x57, and "6/172/10" to 0xAC.
          trace.reports.push_back(std::to_string(kind) + "/" + std::to_string(status) + node);
          // The kind tells which record `data` points to, so each cast is tied to its own kind.
          // The device pointer is kept as it is and serves while that session waits for a verdict;
          // the scan record is copied because tests read it after the callback has returned.
          if (kind == kAttestationResult) attestationDevice = static_cast<const AttestationResultData*>(data)->device;
          if (kind == kWiFiScanResult) scan = *static_cast<const NetworkScanData*>(data);
        },
        0);
  }

  // Returns when the session has either answered or is waiting for the host or for time to pass;
  // the caller tells which from `trace.final`.
  void pairAndSettle(const PairConfig& config, PairTrace& trace) {
    pair(config, trace);
    settle();
  }

  // Pairs node 10, a Wi-Fi device given no credentials, up to where it waits for them.
  void pairWiFiDeviceWithoutCredentials(PairTrace& trace) {
    useDevices(fixture({{"w", kPinA, 100, "wifi", ""}}));
    PairConfig config = byCode(10, qrFor(kPinA, 100));
    config.scanBle = true;
    pairAndSettle(config, trace);
    // The session stops after two stage reports. Kind 17 is the request for credentials and has no
    // node part.
    EXPECT_EQ(render(trace.reports), "1/0/10 7/0/10 6/0/10*2 17/0");
  }

  // Lets the Matter thread run until nothing is left to do.
  void settle() {
    // Work that runs can queue more work, so a single drain is not enough. The fixed 200 rounds
    // must exceed the longest chain a test sets off, or the assertions would see a half-finished
    // session. The manual clock does not move here.
    for (int i = 0; i < 200; ++i) testing::drainMatterThread();
  }

  // A device's fabrics as "node:chains" (chains: its NOC is signed by the controller's root).
  std::string fabrics(const std::string& name) {
    // A device on no fabric gives an empty string, which is how tests check that nothing was left
    // behind.
    std::string out;
    onMatterThread([&] {
      for (const auto& f : network->device(name)->fabrics) {
        // Both checks are needed: a NOC signed by the root stored beside it proves nothing about
        // this controller unless that root is also, byte for byte, the controller's own.
        const bool chains = f.rcac == controllerRcac && matter::crypto::isSignedBy(f.noc, f.rcac);
        out += (out.empty() ? "" : " ") + std::to_string(f.nodeId) + (chains ? ":chains" : ":broken");
      }
    });
    return out;
  }

  std::string journal(const std::string& name) {
    // Reading does not clear the entries, so the text covers everything since useDevices()
    // installed the device. One entry can hold spaces, as "ArmFailSafe 60" does.
    std::string out;
    onMatterThread([&] {
      for (const auto& entry : network->device(name)->journal) out += (out.empty() ? "" : " ") + entry;
    });
    return out;
  }

  // Ends a session a row left waiting, so the next row can pair.
  void stopWaitingSession() {
    // Rows that end up waiting must pair node 10, because this is the id being stopped. After a
    // finished row the call finds nothing to stop, and its answer is ignored.
    const uint64_t node = 10;
    adapter.stopPairing(&facade, &node, [](uint64_t, uint32_t) {}, 0);
    settle();
  }

  // Declared ahead of the facade, as is the temporary directory, so both are destroyed after it.
  matter::system::ManualClock clock;
  testing::ScopedTmpdir tmpdir;
  VantraUnifiedMatterDelegate facade;
  VantraExternalDelegateAdapter adapter;
  Bytes controllerRcac;  // the root the controller's issuer signs under
  std::unique_ptr<SimulatedDeviceNetwork> network;
  // Filled by pair() when an attestation result is reported. The notify test hands it back to the
  // commissioner with its verdict.
  void* attestationDevice = nullptr;
  NetworkScanData scan;
};


// A successful commissioning of node N over the network: pairing complete, the commissioning
// information, then one status per stage.
std::string commissioned(uint64_t node) {
  // For node 10 this is "1/0/10 7/0/10 6/0/10*8". Devices that also need network credentials or an
  // ICD registration report ten stages, so their tests spell the text out.
  const std::string n = std::to_string(node);
  return "1/0/" + n + " 7/0/" + n + " 6/0/" + n + "*8";
}

// Each row gets new devices but the controller carries on, so a row also shows that the previous
// one, even a failed one, left it able to pair.
TEST_F(PairingScenarioTest, ScenariosEndWithTheirReportsAndDeviceState) {
  struct Request {
    PairConfig config;
    std::string reports;            // rendered, kind 4/5 excluded (they are the final answer)
    // Compared as an optional, so an empty value demands that no answer came.
    std::optional<uint32_t> final;  // none: the session still waits
  };
  struct Row {
    const char* what;
    std::vector<FixtureDevice> devices;
    std::vector<Request> requests;
    // An empty string demands that the device holds no fabric; a device left out of the map is not
    // checked.
    std::map<std::string, std::string> fabrics;   // device -> its fabrics afterwards
    std::map<std::string, std::string> journals;  // device -> what it received, when checked
  };
  // Carries credentials and asks for a scan. In its row the device answers with a scan status but
  // no network list, so the pairing ends before the credentials are used.
  PairConfig wifiScan = byCode(10, qrFor(kPinA, 100));
  wifiScan.scanBle = true;
  wifiScan.attemptWifiScan = true;
  wifiScan.wifiSsid = "home";
  wifiScan.wifiCredentials = "secret";
  // The same device and code without scan or credentials, which makes the commissioner ask and
  // wait.
  PairConfig wifiBare = byCode(10, qrFor(kPinA, 100));
  wifiBare.scanBle = true;
  // Cutting three characters drops the "MT:" of the second payload, so the text has one prefix and
  // a '*' between the two codes.
  const std::string twoPayloads = qrFor(kPinA, 100) + "*" + qrFor(kPinB, 200).substr(3);
  // In the row where the first of two payloads fails, the first device got as far as "PASE" and
  // yields no report, yet it still uses up node 10, so the second joins as 11. With a trailing '*'
  // the final answer is an error although the first device stays paired. Where the last step fails
  // there are seven good stage reports and a failing eighth; the device had already taken its NOC,
  // and only the expiry of its fail-safe clears it.
  const std::vector<Row> rows = {
      {"one QR payload: the device joins the fabric as node N",
       {{"a", kPinA, 100}},
       {{byCode(10, qrFor(kPinA, 100)), commissioned(10), 0}},
       {{"a", "10:chains"}}, {}},
      {"two payloads joined by '*' (the second without MT:) get N and N+1, with kind 3 between",
       {{"a", kPinA, 100}, {"b", kPinB, 200, "on-network", "fd00::20"}},
       {{byCode(10, twoPayloads), commissioned(10) + " 3/0 " + commissioned(11), 0}},
       {{"a", "10:chains"}, {"b", "11:chains"}}, {}},
      {"a manual code is one payload",
       {{"a", kPinA, 0xF00}},
       {{byCode(12, manualFor(kPinA, 0xF00)), commissioned(12), 0}},
       {{"a", "12:chains"}}, {}},
      {"a wrong PIN ends with a time-out and the next pairing works",
       {{"a", kPinA, 100}},
       {{byCode(10, qrFor(kPinB, 100)), "", 0x32}, {byCode(10, qrFor(kPinA, 100)), commissioned(10), 0}},
       {{"a", "10:chains"}}, {}},
      {"a trailing '*' leaves a payload 'MT:' that does not parse after the first device",
       {{"a", kPinA, 100}},
       {{byCode(10, qrFor(kPinA, 100) + "*"), commissioned(10), 0x2F}},
       {{"a", "10:chains"}}, {}},
      {"an untrusted attestation without any flag ends with 0x57 and leaves the device bare",
       {{"a", kPinA, 100, "on-network", "fd00::10", false}},
       {{byCode(10, qrFor(kPinA, 100)), "1/0/10 7/0/10 6/0/10*2 6/87/10", 0x57}},
       {{"a", ""}}, {}},
      {"a custom-flow payload is refused with kind 20 and 0x03",
       {{"a", kPinA, 100}},
       {{byCode(10, qrFor(kPinA, 100, matter::setup::CommissioningFlow::kCustom)), "20/3/10", 0x03}},
       {{"a", ""}}, {}},
      {"a secure-pairing failure on the first of two payloads moves on to the second as N+1",
       {{"a", kPinA, 100}, {"b", kPinB, 200, "on-network", "fd00::20"}},
       {{byCode(10, qrFor(kPinB, 100) + "*" + qrFor(kPinB, 200)), commissioned(11), 0}},
       {{"a", ""}, {"b", "11:chains"}},
       {{"a", "PASE"}}},
      {"a failed last step ends with its error and the device's fail-safe takes the fabric back",
       {{"a", kPinA, 100, "on-network", "fd00::10", true, R"(, "failures": {"CommissioningComplete": 172})"}},
       {{byCode(10, qrFor(kPinA, 100)), "1/0/10 7/0/10 6/0/10*7 6/172/10", 0xAC}},
       {{"a", ""}},
       {{"a", "PASE ReadCommissioningInfo ArmFailSafe 60 AttestationRequest CSRRequest AddTrustedRootCertificate "
              "AddNOC CASE CommissioningComplete FailSafeExpired"}}},
      {"a scan result with neither list ends with 0xAC and stops the commissioning of the device",
       {{"w", kPinA, 100, "wifi", "", true, R"(, "networkScan": {"networkingStatus": 0})"}},
       {{wifiScan, "1/0/10 7/0/10 6/0/10*2", 0xAC}},
       {{"w", ""}},
       {{"w", "PASE ReadCommissioningInfo ArmFailSafe 60 ScanNetworks wifi AttestationRequest FailSafeExpired"}}},
      {"a Wi-Fi device without credentials asks for them and waits",
       {{"w", kPinA, 100, "wifi", ""}},
       {{wifiBare, "1/0/10 7/0/10 6/0/10*2 17/0", std::nullopt}},
       {{"w", ""}},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    useDevices(fixture(row.devices));
    // Sized once, because pair() keeps references to the elements and growing the vector would
    // leave them dangling.
    std::vector<PairTrace> traces(row.requests.size());  // a waiting session reports until stopped
    for (size_t i = 0; i < row.requests.size(); ++i) {
      // Requests of a row run one after the other on the same devices, so the second in the
      // wrong-PIN row meets a device that has just refused a session.
      pairAndSettle(row.requests[i].config, traces[i]);
      EXPECT_EQ(render(traces[i].reports), row.requests[i].reports);
      EXPECT_EQ(traces[i].final, row.requests[i].final);
    }
    // Checked before the waiting session is stopped, since stopping makes the device's fail-safe
    // expire and would add to its journal.
    for (const auto& [device, expected] : row.fabrics) EXPECT_EQ(fabrics(device), expected) << device;
    for (const auto& [device, expected] : row.journals) EXPECT_EQ(journal(device), expected) << device;
    // Has to happen inside the loop body: stopping delivers a final answer into `traces`, which
    // dies at the end of this round.
    stopWaitingSession();
  }
}

// Covers the one-session rule and then the end of a device's life on the fabric, using a single
// device so that its journal shows everything that was sent.
TEST_F(PairingScenarioTest, ASecondPairWhileOneRunsGets0x92AndUnpairRemovesTheFabric) {
  useDevices(fixture({{"a", kPinA, 100}}));
  PairTrace first, second;
  // Both requests are queued before the first one runs.
  onMatterThread([&] {
    pair(byCode(10, qrFor(kPinA, 100)), first);
    pair(byCode(20, qrFor(kPinA, 100)), second);
  });
  settle();
  // The refused request names the same device as the first. Had it got any further, a second
  // "PASE" would show in the journal below.
  EXPECT_EQ(second.final, std::optional<uint32_t>(0x92));
  EXPECT_TRUE(second.reports.empty());
  EXPECT_EQ(render(first.reports), commissioned(10));
  EXPECT_EQ(first.final, std::optional<uint32_t>(0));
  EXPECT_EQ(fabrics("a"), "10:chains");

  std::optional<uint32_t> unpaired;
  const uint64_t node = 10;
  adapter.unpairDevice(&facade, &node, [&](uint64_t, uint32_t status) { unpaired = status; }, 0);
  settle();
  EXPECT_EQ(unpaired, std::optional<uint32_t>(0));
  EXPECT_EQ(fabrics("a"), "");
  EXPECT_EQ(journal("a"), "PASE ReadCommissioningInfo ArmFailSafe 60 AttestationRequest CSRRequest "
                          "AddTrustedRootCertificate AddNOC CASE CommissioningComplete RemoveFabric")
      << "the refused request reached no device";

  std::optional<uint32_t> stopped;
  // The pairing has long finished, so there is no session for this node and the adapter answers
  // with an error instead of success.
  adapter.stopPairing(&facade, &node, [&](uint64_t, uint32_t status) { stopped = status; }, 0);
  settle();
  EXPECT_EQ(stopped, std::optional<uint32_t>(matter::errors::kNotFound)) << "nothing is being commissioned";
}

TEST_F(PairingScenarioTest, APairedDeviceIsReachedAgainOverAnOperationalSession) {
  useDevices(fixture({{"a", kPinA, 100}}));
  PairTrace trace;
  pairAndSettle(byCode(10, qrFor(kPinA, 100)), trace);
  ASSERT_EQ(trace.final, std::optional<uint32_t>(0));
  // Whichever callback runs writes the text; it stays empty if neither does, and the comparisons
  // then fail.
  struct Outcome {
    std::string text;
  };
  // Neither lambda captures anything; each finds its Outcome through the context pointer given to
  // matter::Callback, so one pair of functions serves both nodes.
  auto connected = [](void* context, matter::messaging::ExchangeManager&, const matter::controller::SessionHandle& s) {
    static_cast<Outcome*>(context)->text = "connected " + std::to_string(s.peer.nodeId);
  };
  auto failed = [](void* context, const matter::app::ScopedNodeId& peer, Error error) {
    static_cast<Outcome*>(context)->text = "failed " + std::to_string(peer.nodeId) + " " + std::to_string(error.code());
  };
  Outcome known, unknown;
  // Passed by address and called later, so these objects must live until settle() has returned.
  matter::Callback<matter::controller::OnDeviceConnected> knownConnected(connected, &known), unknownConnected(connected, &unknown);
  matter::Callback<matter::controller::OnDeviceConnectionFailure> knownFailed(failed, &known), unknownFailed(failed, &unknown);
  onMatterThread([&] {
    auto& commissioner = facade.impl().commissioner();
    // Drops the session that pairing left behind, so the connection has to be established anew.
    commissioner.expireSession(10);
    EXPECT_TRUE(commissioner.getConnectedDevice(10, &knownConnected, &knownFailed).ok());
    // The call succeeds even for a node nobody knows; the failure arrives later through the
    // callback as an address that was not found.
    EXPECT_TRUE(commissioner.getConnectedDevice(99, &unknownConnected, &unknownFailed).ok());
  });
  settle();
  EXPECT_EQ(known.text, "connected 10");
  EXPECT_EQ(unknown.text, "failed 99 " + std::to_string(matter::errors::kAddressNotFound));
  // Takes the last word of the journal. Pairing itself ends with "CASE CommissioningComplete", so
  // a closing "CASE" can only come from the new session.
  EXPECT_EQ(journal("a").substr(journal("a").rfind(' ') + 1), "CASE");
}

// Two answers are due: the stop request reports success, and the pair request it interrupts ends
// with an incorrect-state error. The journal shows that the device was stopped before attestation
// and then let its fail-safe expire.
TEST_F(PairingScenarioTest, StopPairingEndsAWaitingSessionAndTheDeviceKeepsNothing) {
  PairTrace trace;
  pairWiFiDeviceWithoutCredentials(trace);
  std::optional<uint32_t> stopped;
  const uint64_t node = 10;
  adapter.stopPairing(&facade, &node, [&](uint64_t, uint32_t status) { stopped = status; }, 0);
  settle();
  EXPECT_EQ(stopped, std::optional<uint32_t>(0));
  EXPECT_EQ(trace.final, std::optional<uint32_t>(matter::errors::kIncorrectState));
  EXPECT_EQ(journal("w"), "PASE ReadCommissioningInfo ArmFailSafe 60 FailSafeExpired");
}

TEST_F(PairingScenarioTest, CredentialsGivenWhileTheDeviceWaitsReachItAndPairingFinishes) {
  PairTrace trace;
  pairWiFiDeviceWithoutCredentials(trace);
  // Both calls are made in one Matter-thread call, so the second is refused because the first has
  // already ended the wait, not because later stages have run.
  onMatterThread([&] {
    auto& commissioner = facade.impl().commissioner();
    EXPECT_TRUE(commissioner.networkCredentialsReady(matter::controller::WiFiCredentials{{'n', 'e', 't'}, {'p', 'w'}},
                                                     std::nullopt)
                    .ok());
    EXPECT_EQ(commissioner.networkCredentialsReady(std::nullopt, std::nullopt).code(), matter::errors::kIncorrectState)
        << "nothing waits any more";
  });
  settle();
  EXPECT_EQ(trace.final, std::optional<uint32_t>(0));
  EXPECT_EQ(fabrics("w"), "10:chains");
  onMatterThread([&] {
    EXPECT_EQ(network->device("w")->wifiSsid, (Bytes{'n', 'e', 't'}));
    EXPECT_EQ(network->device("w")->wifiCredentials, (Bytes{'p', 'w'}));
  });
}

// Pairs without a setup code: PIN and discriminator are given directly.
TEST_F(PairingScenarioTest, AThreadDeviceByPinAndDiscriminatorGetsTheDataset) {
  useDevices(fixture({{"t", kPinA, 0x321, "thread", ""}}));
  PairConfig config;
  config.nodeId = 50;
  config.useDiscriminator = true;
  config.setupPin = kPinA;
  config.discriminator = 0x321;
  config.threadDataset = {0x0E, 0x08, 0x00, 0x00, 0x01};
  PairTrace trace;
  pairAndSettle(config, trace);
  // Ten stage reports, two more than a device that is already on the network.
  EXPECT_EQ(render(trace.reports), "1/0/50 7/0/50 6/0/50*10");
  EXPECT_EQ(trace.final, std::optional<uint32_t>(0));
  EXPECT_EQ(fabrics("t"), "50:chains");
  onMatterThread([&] {
    EXPECT_EQ(network->device("t")->threadDataset, config.threadDataset);
    EXPECT_TRUE(network->device("t")->networkConnected);
  });
}

TEST_F(PairingScenarioTest, SecretsAreNeverLoggedAndWiFiCredentialsReachTheDevice) {
  // An SSID holds at most 32 bytes, so these two sit exactly on the limit and one byte past it.
  const std::string ssid32(32, 's');
  const std::string ssid33(33, 'x');
  const std::string scan = R"(, "networkScan": {"wifi": [{"security": 4, "ssid": ")" +
                           hex(Bytes(ssid32.begin(), ssid32.end())) + R"(", "bssid": "112233445566", "channel": 6},)" +
                           R"({"ssid": ")" + hex(Bytes(ssid33.begin(), ssid33.end())) + R"("}]})";
  useDevices(fixture({{"w", kPinA, 100, "wifi", "fd00::10", true, scan}}));
  PairConfig config = byCode(30, qrFor(kPinA, 100));
  config.scanBle = true;
  config.attemptWifiScan = true;
  // Neither scanned network has this name, and the device still gets it: the host's SSID does not
  // have to appear in the scan.
  config.wifiSsid = "home";
  config.wifiCredentials = "hunter2-secret";
  PairTrace trace;
  ::platform::logging::LogCapture capture;
  pairAndSettle(config, trace);
  EXPECT_EQ(trace.final, std::optional<uint32_t>(0));
  // `this->` is needed because the local JSON text `scan` hides the member that pair() filled.
  ASSERT_TRUE(this->scan.wifiNetworks.has_value());
  ASSERT_EQ(this->scan.wifiNetworks->size(), 2u);
  EXPECT_EQ(this->scan.wifiNetworks->at(0).ssid, Bytes(ssid32.begin(), ssid32.end())) << "a 32-byte SSID is kept whole";
  EXPECT_EQ(this->scan.wifiNetworks->at(0).bssid.size(), 6u);
  // The oversized entry stays in the list with an empty name instead of being dropped or cut
  // short, hence the size of two above.
  EXPECT_TRUE(this->scan.wifiNetworks->at(1).ssid.empty()) << "longer than the field allows";
  onMatterThread([&] {
    SimulatedDevice* d = network->device("w");
    EXPECT_EQ(std::string(d->wifiSsid.begin(), d->wifiSsid.end()), "home");
    EXPECT_EQ(std::string(d->wifiCredentials.begin(), d->wifiCredentials.end()), "hunter2-secret");
    EXPECT_TRUE(d->networkConnected);
  });
  // Without this check an empty capture would let the search for secrets pass without testing
  // anything.
  ASSERT_FALSE(capture.lines().empty());
  // The PIN is searched for on its own in decimal as well, since the setup code holds it only in
  // encoded form.
  for (const std::string& secret : {config.setupCode, std::to_string(kPinA), config.wifiCredentials}) {
    EXPECT_FALSE(capture.containsText(secret)) << secret;
  }
}

// Two devices with the same ICD abilities go through the same steps, but the second fails its last
// one. This shows that the stored registration depends on the device really joining.
TEST_F(PairingScenarioTest, AnIcdDeviceIsRegisteredOnceTheHostGivesItsDetails) {
  const std::string icd = R"(, "icd": {"lit": true, "checkInProtocol": true, "counter": 77})";
  useDevices(fixture({{"i", kPinA, 100, "on-network", "fd00::10", true, icd},
                      {"j", kPinB, 200, "on-network", "fd00::20", true,
                       icd + R"(, "failures": {"CommissioningComplete": 172})"}}));
  const Bytes key(16, 0x5A);
  // Pairs one device up to the registration details, gives them, and lets it finish.
  auto pairIcd = [&](uint64_t node, const std::string& code, PairTrace& trace) {
    // Runs up to kind 14, where the commissioner wants the registration details and no final
    // answer may have come yet.
    PairConfig config = byCode(node, code);
    config.icdRegistration = 1;
    pairAndSettle(config, trace);
    const std::string n = std::to_string(node);
    EXPECT_EQ(render(trace.reports), "1/0/" + n + " 7/0/" + n + " 6/0/" + n + "*6 14/0/" + n);
    EXPECT_FALSE(trace.final.has_value()) << "waits for the registration details";
    onMatterThread([&] {
      matter::controller::CommissioningParameters details;
      // One byte short of the 16 a key needs. The refusal must leave the session waiting, or the
      // corrected call after it would fail too.
      details.icdSymmetricKey = Bytes(15, 1);
      EXPECT_EQ(facade.impl().commissioner().icdRegistrationInfoReady(details).code(), matter::errors::kInvalidArgument);
      details.icdSymmetricKey = key;
      details.icdClientType = 1;
      EXPECT_TRUE(facade.impl().commissioner().icdRegistrationInfoReady(details).ok());
    });
    settle();
  };
  // Looks the node up under the controller's fabric index, and turns a failed lookup into an empty
  // optional so that absence can be asserted.
  auto storedEntry = [&](uint64_t node) {
    std::optional<matter::icd::ICDClientInfo> entry;
    onMatterThread([&] {
      matter::icd::ICDClientInfo info;
      const matter::app::ScopedNodeId peer{node, facade.impl().commissioner().getFabricIndex()};
      if (facade.impl().icdClientStorage().getEntry(peer, info).ok()) entry = info;
    });
    return entry;
  };

  PairTrace registered;
  pairIcd(60, qrFor(kPinA, 100), registered);
  // The six stages before the wait are followed by one more, kind 15, and the last three: ten
  // stage reports in all.
  EXPECT_EQ(render(registered.reports), "1/0/60 7/0/60 6/0/60*6 14/0/60 6/0/60 15/0/60 6/0/60*3");
  EXPECT_EQ(registered.final, std::optional<uint32_t>(0));
  onMatterThread([&] {
    const auto& clients = network->device("i")->icdClients;
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].symmetricKey, key);
    EXPECT_EQ(clients[0].checkInNodeId, kControllerNode);
    EXPECT_EQ(clients[0].monitoredSubject, kControllerNode);
  });
  const auto entry = storedEntry(60);
  ASSERT_TRUE(entry.has_value()) << "the registration is kept in the ICD client storage";
  // The counter is the 77 from the device's JSON, so the stored entry holds what the device
  // reported.
  EXPECT_EQ(entry->startICDCounter, 77u);
  EXPECT_EQ(entry->checkInNodeId, kControllerNode);
  EXPECT_EQ(Bytes(entry->sharedKey.bytes().begin(), entry->sharedKey.bytes().end()), key);

  PairTrace failed;
  pairIcd(61, qrFor(kPinB, 200), failed);
  // 0xAC is the 172 that the fixture makes CommissioningComplete fail with.
  EXPECT_EQ(failed.final, std::optional<uint32_t>(0xAC));
  EXPECT_FALSE(storedEntry(61).has_value()) << "a device that did not join leaves no registration";
}

TEST_F(PairingScenarioTest, HostAnswersThroughTheAdapterWaitForTheirStageOrResumeTheWaitingOne) {
  const std::string icd = R"(, "icd": {"lit": true, "checkInProtocol": true})";
  useDevices(fixture({{"i", kPinA, 100, "on-network", "fd00::10", true, icd}}));
  // Sends one configuration through the adapter and returns its status. settle() runs before the
  // return, so the locals captured by reference are still there when the callback fires. Standard
  // output is captured meanwhile and discarded unchecked.
  auto configure = [&](const CommissioningConfig& config) {
    std::optional<uint32_t> status;
    ::testing::internal::CaptureStdout();
    adapter.setCommissioningConfig(&facade, &config, [&](uint64_t, uint32_t s) { status = s; }, 0);
    settle();
    ::testing::internal::GetCapturedStdout();
    return status;
  };
  PairConfig config = byCode(60, qrFor(kPinA, 100));
  config.icdRegistration = 1;
  PairTrace trace;
  pairAndSettle(config, trace);
  ASSERT_FALSE(trace.final.has_value()) << "waits for the registration details";

  // Wi-Fi credentials do not answer the question the session is waiting on, so they are accepted
  // without resuming it.
  CommissioningConfig wifi;
  wifi.type = CommissioningConfig::kWifiCredentials;
  wifi.wifiSsid = "home";
  wifi.wifiCredentials = "pw";
  EXPECT_EQ(configure(wifi), std::optional<uint32_t>(0)) << "kept for a later stage";
  EXPECT_FALSE(trace.final.has_value()) << "the commissioning did not move on";

  CommissioningConfig details;
  details.type = CommissioningConfig::kIcdRegistration;
  // The commissioner itself refuses a 15-byte key, but through the adapter the same length
  // succeeds, because a full-length key is put in its place.
  details.symmetricKey = Bytes(15, 1);
  details.clientType = 1;
  EXPECT_EQ(configure(details), std::optional<uint32_t>(0));
  EXPECT_EQ(trace.final, std::optional<uint32_t>(0));
  onMatterThread([&] {
    const auto& clients = network->device("i")->icdClients;
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].symmetricKey.size(), 16u) << "a 15-byte key is replaced by a drawn one";
    // Rules out that the short key was merely padded with one more byte of the same value.
    EXPECT_NE(clients[0].symmetricKey, Bytes(16, 1));
    EXPECT_EQ(clients[0].checkInNodeId, kControllerNode);
    EXPECT_EQ(clients[0].clientType, 1);
  });

  // The credentials given during the first session do not carry over: this pairing still stops and
  // asks, and only the second configure(wifi) lets it go on.
  PairTrace waiting;
  pairWiFiDeviceWithoutCredentials(waiting);
  EXPECT_EQ(configure(wifi), std::optional<uint32_t>(0));
  EXPECT_EQ(waiting.final, std::optional<uint32_t>(0)) << "the waiting commissioning resumed";
  onMatterThread([&] { EXPECT_EQ(network->device("w")->wifiSsid, (Bytes{'h', 'o', 'm', 'e'})); });
}

// Both devices carry untrusted attestation, which without flags ends in 0x57. One flag pairs the
// device without asking; the other reports the failure as kind 13 and leaves the decision to the
// host.
TEST_F(PairingScenarioTest, AttestationFlagsDecideWhetherAnUntrustedDeviceIsPaired) {
  useDevices(fixture({{"a", kPinA, 100, "on-network", "fd00::10", false}}));
  PairConfig allow = byCode(10, qrFor(kPinA, 100));
  allow.allowUncertified = true;
  PairTrace allowed;
  pairAndSettle(allow, allowed);
  EXPECT_EQ(allowed.final, std::optional<uint32_t>(0));
  EXPECT_EQ(fabrics("a"), "10:chains");

  useDevices(fixture({{"b", kPinB, 200, "on-network", "fd00::20", false}}));
  PairConfig notify = byCode(11, qrFor(kPinB, 200));
  notify.notifyUncertified = true;
  PairTrace notified;
  pairAndSettle(notify, notified);
  EXPECT_EQ(render(notified.reports), "1/0/11 7/0/11 6/0/11*2 13/87/11");
  EXPECT_FALSE(notified.final.has_value()) << "waits for the host's verdict";
  onMatterThread([&] {
    // The pointer came with the kind 13 report and is used while that session still waits. Success
    // as the verdict overrides the failed check, and commissioning goes on to the end.
    auto* device = static_cast<matter::controller::CommissioneeDeviceProxy*>(attestationDevice);
    EXPECT_TRUE(facade.impl()
                    .commissioner()
                    .continueCommissioningAfterDeviceAttestation(device, matter::credentials::AttestationVerificationResult::kSuccess)
                    .ok());
  });
  settle();
  EXPECT_EQ(notified.final, std::optional<uint32_t>(0));
  EXPECT_EQ(fabrics("b"), "11:chains");
}

TEST_F(PairingScenarioTest, AddressTextsPairDirectlyOrDiscoverTheListedOrTheFirstNode) {
  // In fixture order, which is the order discovery finds them; a paired device closes its window.
  useDevices(fixture({{"v4", kPinA, 100, "on-network", "10.0.0.10"},
                      {"v6", kPinB, 200, "on-network", "fd00::20"},
                      {"mapped", kPinA, 300, "on-network", "102:304::"},
                      {"linkLocal", kPinB, 400, "on-network", "fe80::40"}}));
  // The address 102:304:: starts with the bytes 1, 2, 3, 4 and is zero after that, so a comparison
  // that ignored the address family could take it for 1.2.3.4. The cases without a device use that
  // node's own PIN, so the address alone keeps them from pairing.
  struct Case {
    const char* what;
    const char* address;
    uint32_t pin;
    const char* device;  // the device paired; null: no node is chosen and discovery times out
  };
  // The order matters. The first two cases pair the first two devices, which leaves "mapped" at
  // the head of discovery. The link-local case must therefore pass over it, the two failing cases
  // must leave it unpaired, and the last case can then pair it as the first one found.
  const Case cases[] = {
      {"an IPv4 literal without '%': direct pairing at that address", "10.0.0.10", kPinA, "v4"},
      {"an IPv6 literal without '%': direct pairing at that address", "fd00::20", kPinB, "v6"},
      {"an IPv6 literal with an interface: discovery pairs only the node listing it, not the first found",
       "fe80::40%lo", kPinB, "linkLocal"},
      {"an IPv4 literal never matches the IPv6 address of the same bytes", "1.2.3.4%lo", kPinA, nullptr},
      {"the right address on another interface is not the requested node", "102:304::%eth9", kPinA, nullptr},
      {"a name is no literal: discovery pairs the first node found, at its first address", "mapped.local", kPinA,
       "mapped"},
  };
  PairConfig config;
  config.port = 5540;
  uint64_t node = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Node ids run from 41 to 46, and a case that times out uses up its id too.
    config.nodeId = ++node;
    config.ipAddress = c.address;
    config.setupPin = c.pin;
    PairTrace trace;
    pairAndSettle(config, trace);
    if (c.device != nullptr) {
      EXPECT_EQ(trace.final, std::optional<uint32_t>(0));
      EXPECT_EQ(fabrics(c.device), std::to_string(node) + ":chains");
      continue;
    }
    EXPECT_FALSE(trace.final.has_value());
    // One millisecond short of the limit, then exactly on it: 29999 + 1 = 30000 ms. Running into
    // the time-out also ends the session, so the next case can start.
    clock.advance(29999ms);
    settle();
    EXPECT_FALSE(trace.final.has_value()) << "discovery runs for 30 s";
    clock.advance(1ms);
    settle();
    EXPECT_EQ(trace.final, std::optional<uint32_t>(0x32));
    EXPECT_EQ(fabrics("mapped"), "");
  }
}

}  // namespace
}  // namespace unified
