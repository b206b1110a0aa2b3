/*
 * Serves one credential query: it prepares the issuer, produces a CSR or certificate, and answers
 * it as Base64 text. There are two ways to fail. An error returned from Execute goes to the common
 * slot through OnError, whereas an issuer error kept in status travels to the query's own slot
 * with empty text. After such an answer Execute returns success, so the default flags add no
 * second report.
 */
#include "unified-matter-sdk/methodhandlers/GetSDKConfigHandler.h"

#include <algorithm>

#include "platform/matter/core/Base64.h"
#include "platform/matter/core/Logging.h"
#include "platform/matter/credentials/NocsrElements.h"
#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"

namespace unified {
namespace {

namespace errors = matter::errors;
using matter::Error;

constexpr const char* kModule = "Controller";
constexpr size_t kCertificateBufferSize = VantraCredentialsIssuer::kCertificateBufferSize;

}  // namespace

GetSDKConfigHandler::GetSDKConfigHandler(VantraUnifiedMatterDelegate* context, VantraExternalDelegateAdapter* adapter,
                                         const NodeConfigQuery& query)
    : MethodHandler(context, &adapter->methodHandlerSlot), adapter_(adapter) {
  // Example: kind 7 leaves kind_ at 5 and the issuer index at 0, and Execute later ends in its
  // default case with kInvalidArgument.
  if (query.kind > kIssueNOCUsingCSRElement) return;  // nothing copied
  kind_ = query.kind;
  issuerIndex_ = query.issuerIndex;
  if (kind_ == kIssueNOC) {
    nodeId_ = query.nodeId;
    csr_ = query.csr;
  } else if (kind_ == kIssueNOCUsingCSRElement) {
    nodeId_ = query.nodeId;
    nocsrElements_ = query.nocsrElements;
    expectedNonce_ = query.expectedNonce;
  }
}

Error GetSDKConfigHandler::Execute() {
  MATTER_LOG_PROGRESS(kModule, "GetSDKConfigHandler : %u", kind_);
  VantraUnifiedMatterDelegateImpl& impl = context()->impl();
  // This comes before the kind is looked at, so a failure here hides the error that kind 1 or an
  // unknown kind would give. The issuer is dereferenced only after it succeeds.
  if (Error e = impl.InitializeCredentialsIssuer(issuerIndex_); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "InitializeCredentialsIssuer failed : %s", e.text().c_str());
    return e;
  }
  VantraCredentialsIssuer& issuer = *impl.credentialsIssuer();
  std::string text;
  Error status;
  switch (kind_) {
    case kGetICACSR: {
      std::vector<uint8_t> csr;
      status = issuer.newIntermediateKeypairWithCsr(csr);
      if (status.ok()) text = matter::base64Encode(csr);
      MATTER_LOG_PROGRESS(kModule, "kGetICACSR : %s", text.c_str());
      break;
    }
    case 1:
      return Error(errors::kNotImplemented);
    case kGetICA: {
      std::vector<uint8_t> buffer(kCertificateBufferSize);
      // The text is made from this span, not from the buffer, so it covers what icac spans after
      // the call.
      std::span<uint8_t> icac(buffer);
      status = issuer.GetIntermediateCACertificate(icac);
      if (status.ok()) text = matter::base64Encode(icac);
      MATTER_LOG_PROGRESS(kModule, "kGetICA : %s", text.c_str());
      break;
    }
    case kIssueNOC:
      if (Error e = issueFromCsrText(text, status); !e.ok()) return e;
      break;
    case kIssueNOCUsingCSRElement:
      if (Error e = issueFromCsrElements(text, status); !e.ok()) return e;
      break;
    default:
      return Error(errors::kInvalidArgument);
  }
  answer(status, text);
  return Error();
}

Error GetSDKConfigHandler::issueFromCsrText(std::string& text, Error& status) {
  // Bounded before decoding: text that could not fit the 600-byte buffer is refused unread.
  const auto csr = matter::base64Decode(csr_, kCertificateBufferSize);
  // Returned rather than put in status, so undecodable text is reported through the common slot
  // and the query's slot is not called.
  if (!csr) return Error(errors::kInvalidArgument);
  std::vector<uint8_t> noc;
  status = context()->impl().credentialsIssuer()->issueNOC(nodeId_, *csr, {}, noc);
  if (status.ok()) text = matter::base64Encode(noc);
  MATTER_LOG_PROGRESS(kModule, "kIssueNOC : %s", text.c_str());
  return Error();
}

Error GetSDKConfigHandler::issueFromCsrElements(std::string& text, Error& status) {
  // Both spans are views that own no bytes. The elements they are decoded from sit in a member,
  // which outlives the issueNOC call below.
  std::span<const uint8_t> csr, nonce;
  Error read = matter::credentials::decodeNocsrElements(nocsrElements_, csr, nonce);
  // The nonce is compared only after a good decode and only when the host gave one to expect. This
  // form of std::equal also compares lengths, so a 31-byte prefix of a 32-byte nonce does not
  // match.
  if (read.ok() && !expectedNonce_.empty() &&
      !std::equal(nonce.begin(), nonce.end(), expectedNonce_.begin(), expectedNonce_.end())) {
    read = Error(errors::kInvalidArgument);
  }
  // A decoding error and a nonce mismatch end alike for the host, as kInvalidArgument; the log
  // keeps the decoder's own error.
  if (!read.ok()) {
    MATTER_LOG_ERROR(kModule, "kIssueNOCUsingCSRElement : %s", read.text().c_str());
    return Error(errors::kInvalidArgument);
  }
  std::vector<uint8_t> noc;
  status = context()->impl().credentialsIssuer()->issueNOC(nodeId_, csr, {}, noc);
  if (status.ok()) {
    text = matter::base64Encode(noc);
  } else {
    matter::logging::logFailure(kModule, status);
  }
  MATTER_LOG_PROGRESS(kModule, "kIssueNOCUsingCSRElement : %s", text.c_str());
  return Error();
}

// Execute gets here with kinds 0, 2, 3 and 4, as the others return earlier. So a CSR (0) goes into
// first, and a NOC (3) into second. A failed status is answered too, with empty text.
void GetSDKConfigHandler::answer(Error status, const std::string& text) {
  SdkConfigAnswer record;
  record.kind = kind_;
  // The slot reads kinds 0 and 1 from the first text, the others from the second.
  (kind_ <= 1 ? record.first : record.second) = text;
  auto& slot = adapter_->getSDKConfigSlot;
  slot.function()(this, slot.context(), status.code(), record);
}

}  // namespace unified
