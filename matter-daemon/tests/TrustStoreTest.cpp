// The trust store over a real directory of certificate files made with the openssl command:
// which files count, their order, the load/unload/reload actions, lookups by key identifier,
// and directories that cannot be read.

#include "matter-daemon/TrustStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/logging/LogCapture.h"
#include "matter-daemon/tests/OpensslCertificates.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/matter/core/Error.h"

namespace matterd::test {
namespace {

namespace fs = std::filesystem;

class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_ / "made");
    fs::create_directories(store_);
    OpensslCertificates openssl(work_ / "made");
    paaA_ = openssl.make({.name = "PAA A"});
    paaB_ = openssl.make({.name = "PAA B"});
    const TestCertificate paaC = openssl.make({.name = "PAA C"});
    const TestCertificate outside = openssl.make({.name = "PAA outside"});
    const TestCertificate rsaSmall = openssl.make({.name = "RSA PAA", .key = "rsa:1024"});
    const TestCertificate rsaLarge = openssl.make({.name = "RSA big PAA", .key = "rsa:2048"});
    const TestCertificate p384 = openssl.make({.name = "P-384 PAA", .key = "ec384"});
    const TestCertificate leaf = openssl.make({.name = "Leaf", .profile = "dac", .issuer = &paaA_});
    ASSERT_LE(rsaSmall.der.size(), 600u);
    ASSERT_GT(rsaLarge.der.size(), 600u);
    paaCSkid_ = fromHex(openssl.subjectKeyIdHex(paaC));

    // Names in byte order: "B.der" comes before "a.der".
    fs::copy_file(paaA_.derFile, store_ / "a.der");
    fs::copy_file(paaB_.derFile, store_ / "B.der");
    fs::copy_file(paaC.derFile, store_ / "c.DER");           // extension not in lower case
    fs::copy_file(paaC.derFile, store_ / "d.Der");
    fs::copy_file(paaC.pemFile, store_ / "e.pem");           // PEM, not considered
    fs::copy_file(paaC.pemFile, store_ / "f.der");           // PEM text under a DER name
    fs::copy_file(rsaLarge.derFile, store_ / "g.der");       // more than 600 bytes
    fs::copy_file(leaf.derFile, store_ / "h.der");           // not a CA
    fs::copy_file(rsaSmall.derFile, store_ / "i.der");       // not a P-256 key
    fs::copy_file(p384.derFile, store_ / "j.der");           // not a P-256 key
    fs::create_symlink(outside.derFile, store_ / "k.der");   // a link to a shared file: counted
    fs::create_directory(store_ / "l.der");                  // cannot be read as a file
    ASSERT_EQ(::mkfifo((store_ / "m.der").c_str(), 0600), 0);  // would block a plain open
    fs::create_symlink(store_ / "m.der", store_ / "p.der");  // a link to that FIFO
    fs::create_symlink("/dev/zero", store_ / "q.der");       // a link to a device that never ends
    fs::create_symlink(store_ / "l.der", store_ / "r.der");  // a link to a folder
    fs::create_symlink(folder_ / "gone", store_ / "s.der");  // a link to nothing
    std::ofstream(store_ / "n.der");                         // empty
    fs::copy_file(paaC.derFile, store_ / "o.der.bak");
    store.setDirectory(store_.string());
  }

  platform::macos::testing::TemporaryFolder folder_;
  fs::path work_ = folder_.path();
  fs::path store_ = folder_ / "store";
  TestCertificate paaA_;
  TestCertificate paaB_;
  Bytes paaCSkid_;
  platform::logging::LogCapture log_;
  TrustStore store;
};

Bytes skidOf(const TestCertificate& certificate) {
  OpensslCertificates openssl(certificate.derFile.parent_path());
  return fromHex(openssl.subjectKeyIdHex(certificate));
}

TEST_F(TrustStoreTest, LoadsOnlyValidPaaDerFilesInNameOrderAndFindsThemBySkid) {
  // The FIFOs and the device are passed over at once: no writer ever comes, and a blocking open
  // would hang the load until the test's time-out.
  ASSERT_TRUE(store.loadCertificates().ok());
  EXPECT_EQ(store.certificateCount(), 3u);
  EXPECT_TRUE(log_.containsLine("[info - TrustStore] Loading trust store certificates from " +
                            store_.string()));
  EXPECT_TRUE(log_.containsLine("[info - TrustStore] Loaded 3 PAA certificates"));

  // "a.der" was loaded second: the lookup walks past the first.
  Bytes found;
  ASSERT_TRUE(store.findPaaBySkid(skidOf(paaA_), found));
  EXPECT_EQ(found, paaA_.der);
  std::string hex;
  for (const std::uint8_t byte : skidOf(paaA_)) {
    char pair[4];
    std::snprintf(pair, sizeof pair, hex.empty() ? "%02X" : ":%02X", byte);
    hex += pair;
  }
  EXPECT_TRUE(log_.containsLine("[info - TrustStore] Looking for PAA certificate with SKID: " + hex));
  ASSERT_TRUE(store.findPaaBySkid(skidOf(paaB_), found));
  EXPECT_EQ(found, paaB_.der);

  // Lookups that find nothing leave the output alone.
  found = {0x01};
  Bytes prefix = skidOf(paaA_);
  prefix.pop_back();
  for (const Bytes& skid : {paaCSkid_, prefix, Bytes{}}) {
    EXPECT_FALSE(store.findPaaBySkid(skid, found));
  }
  EXPECT_EQ(found, Bytes{0x01});
  EXPECT_TRUE(log_.containsLine("[info - TrustStore] No matching PAA certificate found for given SKID"));
  EXPECT_TRUE(log_.containsLine("[warn - TrustStore] Invalid SKID provided"));
}

TEST_F(TrustStoreTest, UnloadReloadAndANewDirectory) {
  ASSERT_TRUE(store.loadCertificates().ok());
  store.unloadCertificates();
  EXPECT_EQ(store.certificateCount(), 0u);
  Bytes found;
  EXPECT_FALSE(store.findPaaBySkid(skidOf(paaA_), found));
  EXPECT_TRUE(log_.containsLine("[warn - TrustStore] No PAA certificates loaded in trust store"));
  EXPECT_TRUE(log_.containsLine("[info - TrustStore] Unloading trust store certificates"));

  ASSERT_TRUE(store.reloadCertificates().ok());
  EXPECT_EQ(store.certificateCount(), 3u);

  // A new directory takes effect at the next load, which replaces the list.
  const fs::path other = folder_ / "other";
  fs::create_directory(other);
  fs::copy_file(paaB_.derFile, other / "only.der");
  store.setDirectory(other.string());
  EXPECT_EQ(store.certificateCount(), 3u);
  ASSERT_TRUE(store.reloadCertificates().ok());
  EXPECT_EQ(store.certificateCount(), 1u);
  EXPECT_FALSE(store.findPaaBySkid(skidOf(paaA_), found));
}

TEST_F(TrustStoreTest, DirectoriesThatCannotBeReadAreErrorsAndKeepTheList) {
  ASSERT_TRUE(store.loadCertificates().ok());
  // Each row: the directory text, and the result of a load.
  struct Row {
    std::string directory;
    std::uint32_t code;
  };
  const Row rows[] = {
      {(folder_ / "missing").string(), matter::errors::kOpenFileFailed},
      {(store_ / "a.der").string(), matter::errors::kOpenFileFailed},  // a file, not a folder
      {"", 0},                                                          // only warned about
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.directory);
    store.setDirectory(row.directory);
    EXPECT_EQ(store.loadCertificates().code(), row.code);
    EXPECT_EQ(store.certificateCount(), 3u);
  }
  EXPECT_TRUE(log_.containsLine("[warn - TrustStore] Trust store path is empty, cannot load certificates"));
  EXPECT_TRUE(log_.containsText("[error - TrustStore] Could not read the trust store directory " +
                                  (folder_ / "missing").string()));

  // An empty folder loads nothing, successfully.
  fs::create_directory(folder_ / "empty");
  store.setDirectory((folder_ / "empty").string());
  EXPECT_TRUE(store.reloadCertificates().ok());
  EXPECT_EQ(store.certificateCount(), 0u);
}

}  // namespace
}  // namespace matterd::test
