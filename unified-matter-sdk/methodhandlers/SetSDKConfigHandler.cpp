/*
 * Applies one node configuration according to its kind: install credentials, expire the secure
 * sessions, or nothing. The constructor copies the material so that Execute does not depend on the
 * caller's record. installCredentials brings up the issuer, decodes and checks each piece, and
 * hands them over in a single call, so a malformed certificate or a wrong key length fails before
 * the issuer receives any of them.
 */
#include "unified-matter-sdk/methodhandlers/SetSDKConfigHandler.h"

#include <algorithm>
#include <optional>

#include "platform/matter/core/Base64.h"
#include "platform/matter/core/Logging.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"

namespace unified {
namespace {

namespace errors = matter::errors;
using matter::Error;

constexpr const char* kModule = "Controller";

// The certificate in `text` (empty text: none); nothing when it is not Base64 of at most 600 bytes,
// which is known before any decoding.
std::optional<std::vector<uint8_t>> decodeCertificate(const std::string& text) {
  if (text.empty()) return std::vector<uint8_t>{};
  return matter::base64Decode(text, VantraCredentialsIssuer::kCertificateBufferSize);
}

}  // namespace

SetSDKConfigHandler::SetSDKConfigHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                                         const NodeConfig& config)
    : MethodHandler(context, baseSlot), issuerIndex_(config.issuerIndex), kind_(config.kind <= 1 ? config.kind : 2) {
  // The other kinds need no credentials, so none are copied into the handler.
  if (kind_ != 0) return;
  rootCa_ = config.rootCa;
  ica_ = config.ica;
  noc_ = config.noc;
  ipk_ = config.ipk;
}

SetSDKConfigHandler::~SetSDKConfigHandler() { std::fill(ipk_.begin(), ipk_.end(), 0); }

Error SetSDKConfigHandler::Execute() {
  switch (kind_) {
    case 0:
      return installCredentials();
    case 1:
      context()->impl().commissioner().expireAllSecureSessions();
      return Error();
    // Kind 2, into which the constructor folds larger values: a config of kind 7 ends here and
    // answers success without any effect.
    default:
      return Error();
  }
}

Error SetSDKConfigHandler::installCredentials() {
  VantraUnifiedMatterDelegateImpl& impl = context()->impl();
  // Has to come first, since credentialsIssuer() is dereferenced at the end.
  if (Error e = impl.InitializeCredentialsIssuer(issuerIndex_); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "InitializeCredentialsIssuer failed : %s", e.text().c_str());
    return e;
  }
  // Two levels to tell apart: no value means the text was refused, while an empty vector means the
  // field was left empty and is passed on as such.
  const auto rcac = decodeCertificate(rootCa_);
  if (!rcac) {
    MATTER_LOG_ERROR(kModule, "Base64Decode failed (rootCA)");
    return Error(errors::kInvalidArgument);
  }
  const auto icac = decodeCertificate(ica_);
  if (!icac) {
    MATTER_LOG_ERROR(kModule, "Base64Decode failed (ICA)");
    return Error(errors::kInvalidArgument);
  }
  const auto noc = decodeCertificate(noc_);
  if (!noc) {
    MATTER_LOG_ERROR(kModule, "Base64Decode failed (NOC)");
    return Error(errors::kInvalidArgument);
  }
  // An empty IPK is let through as "none given"; otherwise the length must match exactly. The log
  // names only the expected length, not the key.
  if (!ipk_.empty() && ipk_.size() != VantraCredentialsIssuer::kIpkLength) {
    MATTER_LOG_ERROR(kModule, "Invalid IPK length: expected %u bytes",
                     static_cast<unsigned>(VantraCredentialsIssuer::kIpkLength));
    return Error(errors::kInvalidArgument);
  }
  if (Error e = impl.credentialsIssuer()->SetControllerOperationalCredential(*rcac, *icac, *noc, ipk_); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "SetControllerOperationalCredential failed");
    return e;
  }
  return Error();
}

}  // namespace unified
