#pragma once
// Test certificates made by the `openssl` command in a folder of the test's, and what the same
// command reads back from them (serial number, key identifiers), as an oracle independent of the
// daemon's own certificate code.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace matterd::test {

using Bytes = std::vector<std::uint8_t>;

// One certificate with its key, both also as files.
struct TestCertificate {
  Bytes der;
  std::filesystem::path derFile;
  std::filesystem::path pemFile;
  std::filesystem::path keyFile;
};

// What to make: the profile names a section of extensions (paa, pai, dac); key is "ec" (P-256),
// "ec384" or "rsa:<bits>".
struct CertificateRequest {
  std::string name;  // the subject's common name, also the files' stem unless `file` is given
  std::string profile = "paa";
  std::string key = "ec";
  std::string serialHex = "01";
  const TestCertificate* issuer = nullptr;  // null: self-signed
  std::string file = {};
};

class OpensslCertificates {
 public:
  // Makes certificates in `folder` (which must exist).
  explicit OpensslCertificates(std::filesystem::path folder);

  // Runs openssl to make the certificate; throws when openssl fails.
  TestCertificate make(const CertificateRequest& request) const;

  // Upper-case hexadecimal without separators, as openssl prints it: the serial number, and the
  // subject and authority key identifiers.
  std::string serialHex(const TestCertificate& certificate) const;
  std::string subjectKeyIdHex(const TestCertificate& certificate) const;
  std::string authorityKeyIdHex(const TestCertificate& certificate) const;

 private:
  std::string readBack(const TestCertificate& certificate,
                       const std::vector<std::string>& options) const;

  std::filesystem::path folder_;
  std::filesystem::path config_;
};

// The DER of the distinguished name "CN=<commonName>" as openssl writes it (one UTF8String).
Bytes commonNameDer(const std::string& commonName);

Bytes readFileBytes(const std::filesystem::path& path);
Bytes fromHex(const std::string& hex);

}  // namespace matterd::test
