// A CASE handshake message as a peer could send it, through every parser the controller runs on
// one: Sigma1 (a device opening a session with us), Sigma2 (a device answering ours), Sigma3, and
// the clear form of the certificates part. Spans a parser hands back must lie inside the input,
// and what it accepted must survive being written out and read again.

#include <cstdlib>
#include <span>

#include "fuzz/FuzzTarget.h"
#include "platform/matter/network/ip/CaseMessages.h"

namespace {

using matter::ip::Bytes;

void require(bool condition) {
  if (!condition) std::abort();
}

void requireInside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
  require(part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> payload(data, size);
  matter::ip::Sigma1 sigma1;
  if (matter::ip::parseSigma1(payload, sigma1).ok()) {
    requireInside(sigma1.ephemeralKey, payload);
    const Bytes again = matter::ip::encodeSigma1(sigma1);
    matter::ip::Sigma1 reread;
    require(matter::ip::parseSigma1(again, reread).ok() && reread.sessionId == sigma1.sessionId &&
            reread.random == sigma1.random && reread.destinationId == sigma1.destinationId);
  }
  matter::ip::Sigma2 sigma2;
  if (matter::ip::parseSigma2(payload, sigma2).ok()) {
    requireInside(sigma2.ephemeralKey, payload);
    requireInside(sigma2.encrypted, payload);
    const Bytes again = matter::ip::encodeSigma2(sigma2);
    matter::ip::Sigma2 reread;
    require(matter::ip::parseSigma2(again, reread).ok() && reread.sessionId == sigma2.sessionId);
  }
  std::span<const uint8_t> encrypted;
  if (matter::ip::parseSigma3(payload, encrypted).ok()) requireInside(encrypted, payload);
  matter::ip::CaseCertificates certificates;
  if (matter::ip::parseCaseCertificates(payload, certificates).ok()) {
    requireInside(certificates.signature, payload);
    require(!certificates.noc.empty() && certificates.signature.size() == 64);
  }
  return 0;
}
