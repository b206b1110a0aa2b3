/*
 * Drives the openssl command through a chain of files in one folder: a key, a PEM certificate
 * signed by itself or by an issuer, then its DER form, whose bytes are loaded into memory. The
 * constructor writes the extension profiles first, because each signing reads them. An issuer has
 * to be made before the certificates under it, and its PEM and key files must still be there.
 * Read-backs print one field of the PEM file and strip it down to bare hexadecimal.
 */
#include "matter-daemon/tests/OpensslCertificates.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/posix/ProgramRun.h"

namespace matterd::test {
namespace {

// The extension profiles of the attestation chain's certificates.
constexpr const char* kConfig = R"([req]
distinguished_name = dn
[dn]
[paa]
basicConstraints = critical,CA:TRUE,pathlen:1
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[pai]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[dac]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
)";

// Turns "rsa:2048" into `rsa_keygen_bits:2048`; the number is left for openssl to judge. An
// unknown kind throws before `make` has run any command.
std::vector<std::string> keyOptions(const std::string& key) {
  if (key == "ec") return {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
  if (key == "ec384") return {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"};
  if (key.starts_with("rsa:")) {
    return {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + key.substr(4)};
  }
  throw std::invalid_argument("unknown key kind " + key);
}

// The hexadecimal digits of the value on the last line of `text` ("serial=0A0B", or a key
// identifier "AB:CD:..." possibly after "keyid:"), upper-cased, separators gone.
std::string lastHexRun(const std::string& text) {
  std::string value = text;
  // Trailing white space goes first, or the search for the last newline would find the final one
  // and leave nothing.
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
    value.pop_back();
  }
  // The order matters: the last line, then what follows "=", then what follows "keyid:". So
  // "serial=0A0B" becomes "0A0B". Labels must go before the digits are collected, because "serial"
  // and "keyid" contain letters that are hexadecimal digits.
  for (const std::string marker : {"\n", "=", "keyid:"}) {
    if (const std::size_t at = value.rfind(marker); at != std::string::npos) {
      value = value.substr(at + marker.size());
    }
  }
  std::string hex;
  for (const char c : value) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return hex;
}

}  // namespace

// `config_` is built from the member, as the parameter has been moved from; this needs `folder_`
// to be declared first.
OpensslCertificates::OpensslCertificates(std::filesystem::path folder)
    : folder_(std::move(folder)), config_(folder_ / "openssl.cnf") {
  std::ofstream(config_) << kConfig;
}

TestCertificate OpensslCertificates::make(const CertificateRequest& request) const {
  using platform::posix::runProgramChecked;
  TestCertificate made;
  // Files of the same stem overwrite each other, so two certificates with one common name in a
  // folder need different `file` values.
  const std::string stem = request.file.empty() ? request.name : request.file;
  made.keyFile = folder_ / (stem + ".key.pem");
  made.pemFile = folder_ / (stem + ".pem");
  made.derFile = folder_ / (stem + ".cert.der");
  std::vector<std::string> genpkey = {"openssl", "genpkey", "-out", made.keyFile.string()};
  const std::vector<std::string> options = keyOptions(request.key);
  genpkey.insert(genpkey.end(), options.begin(), options.end());
  runProgramChecked(genpkey);

  const std::string subject = "/CN=" + request.name;
  // The prefix makes openssl read the serial as hexadecimal; without it "10" would mean ten.
  const std::string serial = "0x" + request.serialHex;
  if (request.issuer == nullptr) {
    runProgramChecked({"openssl", "req", "-new", "-x509", "-key", made.keyFile.string(), "-subj",
                       subject, "-days", "3650", "-sha256", "-set_serial", serial, "-config",
                       config_.string(), "-extensions", request.profile, "-out",
                       made.pemFile.string()});
  } else {
    // The signing request carries the subject and the key; the extensions are added in the next
    // step, from the profile in `-extfile`.
    const std::string csr = (folder_ / (stem + ".csr")).string();
    runProgramChecked({"openssl", "req", "-new", "-key", made.keyFile.string(), "-subj", subject,
                       "-config", config_.string(), "-out", csr});
    runProgramChecked({"openssl", "x509", "-req", "-in", csr, "-CA",
                       request.issuer->pemFile.string(), "-CAkey",
                       request.issuer->keyFile.string(), "-set_serial", serial, "-days", "3650",
                       "-sha256", "-extfile", config_.string(), "-extensions", request.profile,
                       "-out", made.pemFile.string()});
  }
  // Both branches leave a PEM file, so one conversion serves them.
  runProgramChecked({"openssl", "x509", "-in", made.pemFile.string(), "-outform", "DER", "-out",
                     made.derFile.string()});
  made.der = readFileBytes(made.derFile);
  return made;
}

std::string OpensslCertificates::readBack(const TestCertificate& certificate,
                                          const std::vector<std::string>& options) const {
  // `-noout` keeps the PEM block out of the output, where it would take the place of the last line
  // that `lastHexRun` reads.
  std::vector<std::string> argv = {"openssl", "x509", "-in", certificate.pemFile.string(), "-noout"};
  argv.insert(argv.end(), options.begin(), options.end());
  const auto result = platform::posix::runProgram(argv);
  if (result.exitStatus != 0) throw std::runtime_error("openssl x509: " + result.output);
  return lastHexRun(result.output);
}

std::string OpensslCertificates::serialHex(const TestCertificate& certificate) const {
  return readBack(certificate, {"-serial"});
}

std::string OpensslCertificates::subjectKeyIdHex(const TestCertificate& certificate) const {
  return readBack(certificate, {"-ext", "subjectKeyIdentifier"});
}

std::string OpensslCertificates::authorityKeyIdHex(const TestCertificate& certificate) const {
  return readBack(certificate, {"-ext", "authorityKeyIdentifier"});
}

// Built from the inside out, since each header needs the length of its finished content. "Test
// PAI" has 8 characters, giving lengths 8, 15, 17 and 19, 21 bytes in all. Names up to 116
// characters keep the outer length within 127, the limit of a single length byte.
Bytes commonNameDer(const std::string& commonName) {
  // SEQUENCE { SET { SEQUENCE { OID 2.5.4.3, UTF8String } } }, each short enough for one
  // length byte.
  Bytes value = {0x0C, static_cast<std::uint8_t>(commonName.size())};
  value.insert(value.end(), commonName.begin(), commonName.end());
  // The 5 counts the identifier: tag, length and three bytes.
  Bytes attribute = {0x30, static_cast<std::uint8_t>(value.size() + 5), 0x06, 0x03, 0x55, 0x04,
                     0x03};
  attribute.insert(attribute.end(), value.begin(), value.end());
  Bytes set = {0x31, static_cast<std::uint8_t>(attribute.size())};
  set.insert(set.end(), attribute.begin(), attribute.end());
  Bytes name = {0x30, static_cast<std::uint8_t>(set.size())};
  name.insert(name.end(), set.begin(), set.end());
  return name;
}

Bytes readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators skip no white space, so binary content arrives unchanged. A file that
  // can't be opened gives an empty result, not an exception.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  // Comparing `i + 1` keeps an empty string from wrapping below zero and drops an odd last digit:
  // "ABC" gives only AB.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace matterd::test
