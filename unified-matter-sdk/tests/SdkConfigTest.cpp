/*
 * Each test brings up a controller and then acts as its host, asking for certificates, installing
 * certificate sets and reading back what was stored. Controller work runs on the Matter thread, so
 * query, install and storedValue wait for it and hand plain values back to the test thread. The
 * host's own certificate authority is played by hostIntermediate, which signs the CSR that
 * intermediateCsr fetched; installHostSet then sends the result to the controller. Results are
 * checked against storage, against the matter::crypto helpers and against openssl. The unset-clock
 * case has its own fixture because the clock must change before the root is made.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "platform/matter/core/Base64.h"
#include "platform/logging/LogCapture.h"
#include "platform/matter/credentials/NocsrElements.h"
#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/system/Clock.h"
#include "platform/matter/testing/OpensslCommand.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "unified-matter-sdk/tests/ControllerFixture.h"

// The controller's credentials as the host sees them: the root made at controller set-up, device
// NOCs, and the node-configuration queries and changes, checked with the openssl command.

namespace unified {
namespace {

namespace errors = matter::errors;
using matter::Error;
using matter::testing::openssl;
using testing::onMatterThread;
using Bytes = std::vector<uint8_t>;

// Used both for set-up and for expected values: the compressed fabric id and the fabric id in a
// NOC's subject are checked against it.
constexpr uint64_t kFabricId = 0x55;

// Text that does not decode becomes an empty vector, so a bad answer shows up as a failed
// comparison or parse in the calling test.
Bytes decode(const std::string& text) { return matter::base64Decode(text).value_or(Bytes{}); }

// Seconds since the Unix epoch of an `openssl x509 -dates` line such as
// "notBefore=Jan  1 00:00:00 2026 GMT".
int64_t opensslDate(const std::string& output, const std::string& field) {
  // The equals sign is part of the search so that the field name alone, elsewhere in the output,
  // does not match. Returns -1 when the field is missing or its date does not parse.
  const size_t at = output.find(field + "=");
  if (at == std::string::npos) return -1;
  tm parsed{};
  // The pointer skips the field name and the equals sign. A space in the strptime format matches
  // any run of white space, which takes care of the two spaces openssl prints before a one-digit
  // day.
  if (strptime(output.c_str() + at + field.size() + 1, "%b %d %H:%M:%S %Y GMT", &parsed) == nullptr) return -1;
  // timegm reads the fields as UTC, so the result does not depend on the time zone of the machine,
  // as mktime's would.
  return timegm(&parsed);
}

// gtest builds a new fixture object for each test, so every test starts with an empty hostRcac and
// a controller set up by its own SetUp.
class SdkConfigTest : public testing::ControllerTest {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can rely on a running
  // controller and a non-empty rcac.
  void SetUp() override {
    ControllerTest::SetUp();
    InitDeviceControllerConfig config;
    config.fabricId = kFabricId;
    config.nodeId = 0x1122;
    const auto [status, identifier] = initController(&config);
    ASSERT_EQ(status, 0u);
    compressedFabricId = identifier;
    rcac = storedValue("ExampleCARootCert0").value_or(Bytes{});
    ASSERT_FALSE(rcac.empty());
  }

  // Reads one key of the controller's storage on the Matter thread. A failed read gives nullopt,
  // which the tests take as "not stored". The lambda writes to a local by reference, so this
  // depends on onMatterThread returning only after the lambda has run.
  std::optional<Bytes> storedValue(const std::string& key) {
    std::optional<Bytes> value;
    onMatterThread([&] {
      Bytes buffer(600);
      // In and out value: the buffer's capacity before the call, the stored length after it, to
      // which the buffer is then cut.
      uint16_t size = static_cast<uint16_t>(buffer.size());
      if (facade.impl().getStorage()->syncGetKeyValue(key, buffer.data(), size).ok()) {
        buffer.resize(size);
        value = buffer;
      }
    });
    return value;
  }

  // getNodeConfig's callback: (status, result when one came).
  std::pair<uint32_t, std::optional<NodeConfigResult>> query(const NodeConfigQuery& request) {
    // The callback holds this local promise by reference, so it must not run after query has
    // returned, and a second call would throw from set_value. The result is copied inside the
    // callback because only a pointer to it is passed.
    std::promise<std::pair<uint32_t, std::optional<NodeConfigResult>>> answer;
    adapter.getNodeConfig(&facade, &request, [&](uint64_t, uint32_t status, const NodeConfigResult* result) {
      answer.set_value({status, result ? std::optional(*result) : std::nullopt});
    }, 0);
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    testing::drainMatterThread();
    return future.get();
  }

  // The blocking form of setNodeConfig, built like query but with a status as the only answer.
  uint32_t install(const NodeConfig& request) {
    std::promise<uint32_t> answer;
    adapter.setNodeConfig(&facade, &request, [&](uint64_t, uint32_t status) { answer.set_value(status); }, 0);
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    testing::drainMatterThread();
    return future.get();
  }

  std::string storageFile() { return platform::macos::testing::readFileText(tmpdir.path() + "/chip_tool_config.ini"); }

  // Writes `der` as a PEM certificate and returns its path.
  std::string pem(const std::string& name, const Bytes& der) {
    const std::string path = tmpdir.path() + "/" + name;
    matter::testing::writeFileBytes(path + ".der", der);
    openssl({"x509", "-inform", "DER", "-in", path + ".der", "-out", path + ".pem"});
    return path + ".pem";
  }

  // Fills in the caller's key object, so the test keeps the private key that belongs to the CSR.
  static Bytes csrFor(matter::crypto::P256Keypair& key) {
    Bytes csr;
    EXPECT_TRUE(key.initialize().ok());
    EXPECT_TRUE(key.newCertificateSigningRequest(csr).ok());
    return csr;
  }

  // A kIssueNOC query for node 0x77 with a Base64 CSR of a new `deviceKey`.
  static NodeConfigQuery issueNocFor(matter::crypto::P256Keypair& deviceKey) {
    NodeConfigQuery issue;
    issue.kind = 3;
    issue.nodeId = 0x77;
    issue.csr = matter::base64Encode(csrFor(deviceKey));
    return issue;
  }

  // The host's root (RCAC id 1, as the controller's is) signs an ICAC for the DER `csr`.
  Bytes hostIntermediate(const Bytes& csr) {
    // The host root is made on first use and kept, so two ICACs made in one test share one issuer,
    // and hostRcac is ready for installHostSet only after this method has run.
    if (hostRcac.empty()) {
      EXPECT_TRUE(hostRoot.initialize().ok());
      matter::crypto::CertificateRequest root;
      root.serialNumber = {0x11};
      root.validityStart = 820540800;
      root.validityEnd = root.validityStart + 315360000;
      root.subject.rcacId = 1;
      EXPECT_TRUE(matter::crypto::newRootCertificate(root, hostRoot, hostRcac).ok());
    }
    matter::crypto::CertificateRequest request;
    request.serialNumber = {0x12};
    request.validityStart = 820540800;
    request.validityEnd = request.validityStart + 315360000;
    request.subject.icacId = 2;
    matter::crypto::P256PublicKey icaKey{};
    // Checks the CSR's signature and takes out the public key to certify. Two ICACs made here have
    // the same serial number, subject and validity; the key is what tells them apart.
    EXPECT_TRUE(matter::crypto::verifyCertificateSigningRequest(csr, icaKey).ok());
    Bytes icac;
    EXPECT_TRUE(matter::crypto::newIntermediateCertificate(request, icaKey, hostRcac, hostRoot, icac).ok());
    return icac;
  }

  // Each call has an effect: the controller makes a key pair and keeps it as pending until an ICAC
  // for it is installed.
  Bytes intermediateCsr() {
    auto [status, answer] = query(NodeConfigQuery{});  // kind 0
    EXPECT_EQ(status, 0u);
    return answer ? decode(answer->text) : Bytes{};
  }

  // Sends no IPK. Call hostIntermediate first, since hostRcac is empty until then.
  uint32_t installHostSet(const Bytes& icac) {
    NodeConfig set;
    set.rootCa = matter::base64Encode(hostRcac);
    set.ica = matter::base64Encode(icac);
    return install(set);
  }

  uint64_t compressedFabricId = 0;
  Bytes rcac;
  matter::crypto::P256Keypair hostRoot;
  Bytes hostRcac;
};

TEST_F(SdkConfigTest, ControllerSetUpMakesATenYearRootThatOpensslReads) {
  const std::string path = tmpdir.path() + "/rcac.der";
  matter::testing::writeFileBytes(path, rcac);
  const std::string text = openssl({"x509", "-inform", "DER", "-in", path, "-noout", "-serial", "-subject", "-issuer",
                                    "-dates", "-ext", "basicConstraints"});
  EXPECT_NE(text.find("serial=01\n"), std::string::npos) << text;
  // Returns the rest of the line after the field name, equals sign included: "subject=X" gives
  // "=X". Only a missing field gives an empty string.
  const auto line = [&](const std::string& field) {
    const size_t at = text.find(field + "=");
    return at == std::string::npos ? std::string() : text.substr(at + field.size(), text.find('\n', at) - at - field.size());
  };
  EXPECT_FALSE(line("subject").empty());
  EXPECT_EQ(line("subject"), line("issuer"));
  EXPECT_NE(text.find("CA:TRUE"), std::string::npos) << text;
  // 3650 days of 86400 seconds make 315360000, so the ten years are counted as 365 days each,
  // without leap days. Two missing dates would give -1 - -1 = 0 and fail as well.
  EXPECT_EQ(opensslDate(text, "notAfter") - opensslDate(text, "notBefore"), 315360000);

  // The identifier answered is the fabric's compressed id, from the root key and the fabric id.
  matter::crypto::P256PublicKey rootKey{};
  ASSERT_TRUE(matter::crypto::extractPublicKey(rcac, rootKey).ok());
  uint64_t expected = 0;
  ASSERT_TRUE(matter::crypto::generateCompressedFabricId(rootKey, kFabricId, expected).ok());
  EXPECT_EQ(compressedFabricId, expected);
}

TEST_F(SdkConfigTest, DeviceNocChainsToTheRootAndSurvivesTheTlvForm) {
  matter::crypto::P256Keypair deviceKey;
  const Bytes csr = csrFor(deviceKey);
  const Bytes nonce(32, 0xA5);
  Bytes elements;
  ASSERT_TRUE(matter::credentials::encodeNocsrElements(csr, nonce, elements).ok());

  struct Received {
    int calls = 0;
    Error status;
    Bytes noc, icac, rcac, ipk;
  } received;
  // Captures nothing, so that it converts to a plain function pointer; its state arrives through
  // the context pointer. The spans do not own their bytes, so they are copied before the callback
  // returns.
  auto onChain = [](void* context, Error status, std::span<const uint8_t> noc, std::span<const uint8_t> icac,
                    std::span<const uint8_t> root, std::optional<std::span<const uint8_t>> ipk, std::optional<uint64_t>) {
    auto* r = static_cast<Received*>(context);
    r->calls++;
    r->status = status;
    r->noc.assign(noc.begin(), noc.end());
    r->icac.assign(icac.begin(), icac.end());
    r->rcac.assign(root.begin(), root.end());
    if (ipk) r->ipk.assign(ipk->begin(), ipk->end());
  };
  matter::Callback<matter::controller::OnNOCChainGeneration> completion(onChain, &received);
  onMatterThread([&] {
    VantraCredentialsIssuer& issuer = *facade.impl().credentialsIssuer();
    // Set once for two calls. The NOC from the second call must still carry 0x4242, so the refused
    // first call must not use the id up.
    issuer.setNodeIdForNextNOCRequest(0x4242);
    ::testing::internal::CaptureStdout();
    // Elements without a CSR are refused and the completion is not called.
    Bytes noCsr;
    EXPECT_TRUE(matter::credentials::encodeNocsrElements({}, nonce, noCsr).ok());
    EXPECT_EQ(issuer.generateNOCChain(noCsr, nonce, {}, {}, {}, {}, &completion).code(), errors::kInvalidArgument);
    EXPECT_TRUE(issuer.generateNOCChain(elements, nonce, {}, {}, {}, {}, &completion).ok());
    // Two lines are expected because the refused call prints its line too.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GenerateNOCChain\nGenerateNOCChain\n");
  });
  // Nothing waits between the request and this check, so the completion must have been called by
  // the time onMatterThread returns.
  ASSERT_EQ(received.calls, 1);
  EXPECT_TRUE(received.status.ok());
  // No intermediate is installed here, so the root signs the NOC directly and openssl needs no
  // -untrusted certificate below.
  EXPECT_TRUE(received.icac.empty());
  EXPECT_EQ(received.rcac, rcac);
  EXPECT_EQ(received.ipk.size(), 16u);
  matter::crypto::MatterDistinguishedName subject;
  ASSERT_TRUE(matter::crypto::extractSubjectDN(received.noc, subject).ok());
  EXPECT_EQ(subject.nodeId, 0x4242u);
  EXPECT_EQ(subject.fabricId, kFabricId);
  EXPECT_TRUE(subject.cats.empty());

  const std::string root = pem("rcac", rcac);
  const std::string noc = pem("noc", received.noc);
  EXPECT_NE(openssl({"verify", "-CAfile", root, noc}).find(": OK"), std::string::npos);
  for (const Bytes* certificate : {&rcac, &received.noc}) {
    Bytes tlv, back;
    ASSERT_TRUE(matter::crypto::convertX509ToMatterTlv(*certificate, tlv).ok());
    ASSERT_TRUE(matter::crypto::convertMatterTlvToX509(tlv, back).ok());
    // The signature covers the DER form, so the certificate rebuilt from TLV must match byte for
    // byte or its signature would no longer verify.
    EXPECT_EQ(back, *certificate);
  }
}

// The host's intermediate: the controller makes the key and its CSR, the host's own root signs an
// ICAC for it and installs the set, and from then on NOCs come from the ICAC.
TEST_F(SdkConfigTest, TheHostsIntermediateIsRequestedInstalledUsedAndRemoved) {
  ::platform::logging::LogCapture capture;
  NodeConfigQuery csrQuery;  // kind 0
  auto [csrStatus, csrAnswer] = query(csrQuery);
  ASSERT_EQ(csrStatus, 0u);
  ASSERT_TRUE(csrAnswer.has_value());
  EXPECT_EQ(csrAnswer->kind, 0);
  const Bytes icaCsr = decode(csrAnswer->text);
  matter::testing::writeFileBytes(tmpdir.path() + "/ica.csr", icaCsr);
  EXPECT_NE(openssl({"req", "-inform", "DER", "-in", tmpdir.path() + "/ica.csr", "-verify", "-noout"}).find("verify OK"),
            std::string::npos);

  const Bytes icac = hostIntermediate(icaCsr);
  const Bytes ipk(16, 0x3C);

  NodeConfig set;
  set.rootCa = matter::base64Encode(hostRcac);
  set.ica = matter::base64Encode(icac);
  set.ipk = ipk;
  ASSERT_EQ(install(set), 0u);
  EXPECT_EQ(storedValue("IdentityProtectionKey0"), ipk);

  NodeConfigQuery icaQuery;
  icaQuery.kind = 2;
  auto [icaStatus, icaAnswer] = query(icaQuery);
  ASSERT_EQ(icaStatus, 0u);
  EXPECT_EQ(decode(icaAnswer->text), icac);

  // kIssueNOC: a NOC for a Base64 CSR, under the installed ICAC.
  matter::crypto::P256Keypair deviceKey;
  // The same request is sent again after the intermediate is removed, so the two NOCs answer one
  // CSR and node id under different issuers.
  const NodeConfigQuery issue = issueNocFor(deviceKey);
  auto [nocStatus, nocAnswer] = query(issue);
  ASSERT_EQ(nocStatus, 0u);
  EXPECT_EQ(nocAnswer->kind, 3);
  const Bytes noc = decode(nocAnswer->text);
  // Only the host's root is given as trusted. The ICAC is passed as -untrusted, so openssl has to
  // check its signature too.
  EXPECT_NE(openssl({"verify", "-CAfile", pem("host-rcac", hostRcac), "-untrusted", pem("icac", icac), pem("noc", noc)})
                .find(": OK"),
            std::string::npos);
  Bytes tlv, back;
  ASSERT_TRUE(matter::crypto::convertX509ToMatterTlv(icac, tlv).ok());
  ASSERT_TRUE(matter::crypto::convertMatterTlvToX509(tlv, back).ok());
  EXPECT_EQ(back, icac);

  // kIssueNOCUsingCSRElement: the elements' nonce must be the expected one when one is given.
  NodeConfigQuery fromElements;
  fromElements.kind = 4;
  fromElements.nodeId = 0x78;
  ASSERT_TRUE(
      matter::credentials::encodeNocsrElements(csrFor(deviceKey), Bytes(32, 1), fromElements.nocsrElements).ok());
  fromElements.expectedNonce = Bytes(32, 1);
  EXPECT_EQ(query(fromElements).first, 0u);
  fromElements.expectedNonce = Bytes(32, 2);
  const auto mismatch = query(fromElements);
  EXPECT_EQ(mismatch.first, errors::kInvalidArgument);
  EXPECT_FALSE(mismatch.second.has_value());

  // Kinds without an operation.
  NodeConfigQuery other;
  other.kind = 1;
  EXPECT_EQ(query(other).first, errors::kNotImplemented);
  other.kind = 9;
  EXPECT_EQ(query(other).first, errors::kInvalidArgument);

  // The controller's own root with no ICAC removes the intermediate; NOCs then come from the root.
  NodeConfig ownRoot;
  ownRoot.rootCa = matter::base64Encode(rcac);
  // This set carries no IPK either, and the stored one is expected to go together with the ICAC.
  ASSERT_EQ(install(ownRoot), 0u);
  EXPECT_FALSE(storedValue("ExampleCAIntermediateCert0").has_value());
  EXPECT_FALSE(storedValue("IdentityProtectionKey0").has_value());
  EXPECT_NE(query(icaQuery).first, 0u);
  auto [rootNocStatus, rootNoc] = query(issue);
  ASSERT_EQ(rootNocStatus, 0u);
  EXPECT_TRUE(matter::crypto::isSignedBy(decode(rootNoc->text), rcac));

  // Secrets never reach a log line: not the IPK, not the private half of a stored key pair.
  std::vector<std::string> secrets = {matter::base64Encode(ipk), "3C3C3C3C3C3C3C3C", "3c3c3c3c3c3c3c3c"};
  // The intermediate's key is still in storage at this point: removing the ICAC takes away the
  // certificate, not its key pair.
  for (const char* key : {"ExampleOpCredsCAKey0", "ExampleOpCredsICAKey0"}) {
    auto value = storedValue(key);
    ASSERT_TRUE(value.has_value()) << key;
    ASSERT_EQ(value->size(), 97u);
    // The value is a 65-byte public key followed by the 32-byte private key. Thirty bytes encode
    // to 40 Base64 characters without padding, so the text also matches the start of an encoding
    // of the whole private key.
    secrets.push_back(matter::base64Encode(std::span(*value).subspan(65, 30)));
    char hex[17];
    // Bytes 65 to 72 are the first eight of the private key: 16 hex digits, plus the terminator,
    // fill the 17 characters.
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X%02X%02X", (*value)[65], (*value)[66], (*value)[67],
                  (*value)[68], (*value)[69], (*value)[70], (*value)[71], (*value)[72]);
    secrets.push_back(hex);
  }
  for (const auto& line : capture.messages()) {
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST_F(SdkConfigTest, AnIntermediateCsrChangesNothingInForceUntilItsIcacIsInstalled) {
  const Bytes firstIcac = hostIntermediate(intermediateCsr());
  ASSERT_EQ(installHostSet(firstIcac), 0u);
  const auto keyInForce = storedValue("ExampleOpCredsICAKey0");
  ASSERT_TRUE(keyInForce.has_value());
  EXPECT_FALSE(storedValue("ExampleOpCredsPendingICAKey0").has_value()) << "taken into force by the install";

  // A second CSR only adds a pending key: the ICAC and its key stay, and NOCs still chain to them.
  const Bytes secondCsr = intermediateCsr();
  EXPECT_EQ(storedValue("ExampleCAIntermediateCert0"), firstIcac);
  EXPECT_EQ(storedValue("ExampleOpCredsICAKey0"), keyInForce);
  ASSERT_TRUE(storedValue("ExampleOpCredsPendingICAKey0").has_value());
  matter::crypto::P256Keypair deviceKey;
  const NodeConfigQuery issue = issueNocFor(deviceKey);
  auto [nocStatus, noc] = query(issue);
  ASSERT_EQ(nocStatus, 0u);
  EXPECT_TRUE(matter::crypto::isSignedBy(decode(noc->text), firstIcac));
  // The installed ICAC belongs to the key in force, not to the pending one, so the pending key
  // must survive this install for secondCsr to stay usable.
  ASSERT_EQ(installHostSet(firstIcac), 0u) << "the ICAC in force can be installed again";
  ASSERT_TRUE(storedValue("ExampleOpCredsPendingICAKey0").has_value());

  // The ICAC of the pending key brings that key into force, in the same commit.
  const Bytes secondIcac = hostIntermediate(secondCsr);
  ASSERT_EQ(installHostSet(secondIcac), 0u);
  EXPECT_EQ(storedValue("ExampleCAIntermediateCert0"), secondIcac);
  EXPECT_NE(storedValue("ExampleOpCredsICAKey0"), keyInForce);
  EXPECT_FALSE(storedValue("ExampleOpCredsPendingICAKey0").has_value());
  // Assigns to the names bound above, so the same request now shows the new issuer.
  std::tie(nocStatus, noc) = query(issue);
  ASSERT_EQ(nocStatus, 0u);
  EXPECT_TRUE(matter::crypto::isSignedBy(decode(noc->text), secondIcac));
  EXPECT_EQ(installHostSet(firstIcac), errors::kInvalidArgument) << "its key is gone";
}

TEST_F(SdkConfigTest, ARefusedChangeLeavesStorageAsItWas) {
  matter::crypto::P256Keypair stranger;
  ASSERT_TRUE(stranger.initialize().ok());
  matter::crypto::CertificateRequest request;
  request.serialNumber = {0x22};
  request.validityEnd = 100;
  request.subject.rcacId = 1;
  Bytes strangerRoot;
  ASSERT_TRUE(matter::crypto::newRootCertificate(request, stranger, strangerRoot).ok());
  struct Case {
    const char* what;
    NodeConfig config;
  };
  // Builds each case from one root, an ICAC already in text form, so that bad Base64 can be
  // passed, and an IPK.
  auto withRoot = [&](const Bytes& root, std::string ica, Bytes ipk) {
    NodeConfig c;
    c.rootCa = matter::base64Encode(root);
    c.ica = std::move(ica);
    c.ipk = std::move(ipk);
    return c;
  };
  // Without an ICAC the controller signs NOCs with the root key, so it must hold that key; with
  // one, it must hold the ICAC's key instead. The 804 characters are 201 groups of four, or 603
  // bytes, while 600 bytes would take 800 characters.
  const Case cases[] = {
      {"a 17-byte IPK", withRoot(rcac, "", Bytes(17, 1))},
      {"a 15-byte IPK", withRoot(rcac, "", Bytes(15, 1))},
      {"a root whose key the controller does not hold", withRoot(strangerRoot, "", Bytes(16, 1))},
      {"an ICAC whose key the controller does not hold", withRoot(rcac, matter::base64Encode(strangerRoot), {})},
      {"no root", withRoot({}, "", {})},
      {"text that is not Base64", withRoot(rcac, "not base64!", {})},
      {"Base64 longer than a certificate can be, refused before decoding", withRoot(rcac, std::string(804, 'A'), {})},
  };
  const std::string before = storageFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(install(c.config), errors::kInvalidArgument);
    // Compares the whole file, so a partial write or a change to an unrelated key fails as well.
    EXPECT_EQ(storageFile(), before);
  }
  // Kinds 1 and 2 change nothing in storage and succeed.
  for (uint8_t kind : {1, 2, 7}) {
    // The root is left empty, which the cases above show to be refused for an install; success
    // here means these kinds do not look at it. Kind 7 is accepted in the same way.
    NodeConfig c;
    c.kind = kind;
    EXPECT_EQ(install(c), 0u);
  }
  EXPECT_EQ(storageFile(), before);
}

// Derived from ControllerTest directly, because SdkConfigTest's SetUp would already have made the
// root with the clock running.
class UnsetClockTest : public testing::ControllerTest {};

// With the real-time clock unset, "now" is 2026-01-01 and certificates start then.
TEST_F(UnsetClockTest, WithTheClockUnsetCertificatesStartOnTheFirstOf2026) {
  ::platform::logging::LogCapture capture;
  matter::system::setRealTimeUnavailable(true);
  InitDeviceControllerConfig config;
  config.fabricId = kFabricId;
  config.nodeId = 1;
  const auto status = initController(&config).first;
  // Restored before the status is asserted: a failed ASSERT leaves the test at once, and the
  // setting would stay on for later tests.
  matter::system::setRealTimeUnavailable(false);
  ASSERT_EQ(status, 0u);
  EXPECT_TRUE(capture.contains("Fail to get Real Time - Use default time Error 0x00000086: Valid time value is not available"));
  Bytes stored;
  onMatterThread([&] {
    Bytes buffer(600);
    // GetRootCACertificate narrows the view to the certificate's length. The bytes are copied out
    // because the buffer ends with the lambda.
    std::span<uint8_t> view(buffer);
    EXPECT_TRUE(facade.impl().credentialsIssuer()->GetRootCACertificate(view).ok());
    stored.assign(view.begin(), view.end());
  });
  const std::string path = tmpdir.path() + "/rcac.der";
  matter::testing::writeFileBytes(path, stored);
  const std::string text = openssl({"x509", "-inform", "DER", "-in", path, "-noout", "-dates"});
  // From 1970 to 2026 are 56 years with 14 leap days: 20454 days of 86400 seconds make 1767225600,
  // midnight UTC.
  EXPECT_EQ(opensslDate(text, "notBefore"), 1767225600) << text;
}

}  // namespace
}  // namespace unified
