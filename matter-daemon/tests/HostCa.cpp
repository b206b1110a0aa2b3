// matter-host-ca: the host's certificate authority in the daemon's tests. It keeps a root key pair
// in a folder (made on first use) and, for an intermediate CSR the daemon gave (method 22), prints
// three lines: the host's RCAC and an ICAC for the CSR's key (each DER in Base64), then the
// compressed fabric id (16 hex digits) a controller on `fabric-id` has under that root.
//
//   matter-host-ca <folder> <fabric-id hex> <csr Base64>
//
// Exit status 0, or 2 with a line on standard error when an argument or a key is unusable.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/matter/core/Base64.h"
#include "platform/matter/crypto/MatterCertificates.h"

namespace {

using Bytes = std::vector<uint8_t>;

int fail(const char* what) {
  std::fprintf(stderr, "matter-host-ca: %s\n", what);
  return 2;
}

// The host's root key pair from `path`, made and saved there when the file is missing.
bool hostRootKey(const std::string& path, matter::crypto::P256Keypair& key) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    const Bytes saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return key.deserialize(saved).ok();
  }
  matter::crypto::P256SerializedKeypair serialized;
  if (!key.initialize().ok() || !key.serialize(serialized).ok()) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(serialized.bytes.data()), serialized.bytes.size());
  return static_cast<bool>(out);
}

matter::crypto::CertificateRequest tenYears(uint8_t serial) {
  matter::crypto::CertificateRequest request;
  request.serialNumber = {serial};
  request.validityStart = 820540800;  // 2026-01-01 in Matter epoch seconds
  request.validityEnd = request.validityStart + 315360000;
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: matter-host-ca <folder> <fabric-id hex> <csr Base64>");
  char* end = nullptr;
  const uint64_t fabricId = std::strtoull(argv[2], &end, 16);
  const auto csr = matter::base64Decode(argv[3]);
  if (*end != '\0' || !csr) return fail("the fabric id or the CSR does not parse");

  matter::crypto::P256Keypair root;
  if (!hostRootKey(std::string(argv[1]) + "/host-root.key", root)) return fail("no usable root key");
  matter::crypto::CertificateRequest rootRequest = tenYears(0x11);
  rootRequest.subject.rcacId = 1;  // the RCAC id the controller requires of a root
  Bytes rcac, icac;
  if (!matter::crypto::newRootCertificate(rootRequest, root, rcac).ok()) return fail("cannot make the RCAC");

  matter::crypto::P256PublicKey icaKey{};
  if (!matter::crypto::verifyCertificateSigningRequest(*csr, icaKey).ok()) return fail("the CSR is not valid");
  matter::crypto::CertificateRequest icaRequest = tenYears(0x12);
  icaRequest.subject.icacId = 2;
  if (!matter::crypto::newIntermediateCertificate(icaRequest, icaKey, rcac, root, icac).ok()) {
    return fail("cannot make the ICAC");
  }
  uint64_t compressedFabricId = 0;
  if (!matter::crypto::generateCompressedFabricId(root.pubkey(), fabricId, compressedFabricId).ok()) {
    return fail("cannot compute the compressed fabric id");
  }
  std::printf("%s\n%s\n%016llx\n", matter::base64Encode(rcac).c_str(), matter::base64Encode(icac).c_str(),
              static_cast<unsigned long long>(compressedFabricId));
  return 0;
}
