/*
 * Adds a certification check behind the stack's default attestation verifier. A request is copied
 * into a heap-held Pending and posted to the Matter event loop, where runVerification starts the
 * default verifier with Pending's own callback. onDefaultVerification then takes the Pending back,
 * runs checkCertification if the result was success, and calls the caller's completion. Between
 * these steps the Pending travels as a raw pointer, and it points back to the verifier, which must
 * therefore outlive every request in flight.
 */
#include "unified-matter-sdk/credentials/CertifiedDACVerifier.h"

#include <memory>

#include "platform/matter/core/Logging.h"
#include "platform/matter/system/PlatformManager.h"
#include "unified-matter-sdk/credentials/RevocationCheckBridge.h"

namespace unified {

using matter::credentials::AttestationInfo;
using matter::credentials::AttestationVerificationResult;
using matter::credentials::OnAttestationInformationVerification;

namespace {
constexpr const char* kModule = "Controller";
}  // namespace

// One verification in flight: the copied information, the caller's completion and the completion
// the default verifier calls (possibly later, after a revocation check).
struct CertifiedDACVerifier::Pending {
  Pending(CertifiedDACVerifier* owner, AttestationInformation copied,
          matter::Callback<OnAttestationInformationVerification>* completion)
      : verifier(owner), info(std::move(copied)), onCompletion(completion) {}
  CertifiedDACVerifier* verifier;
  // Backs the spans given to the default verifier and to the caller's completion, so it has to
  // live until that completion returns.
  AttestationInformation info;
  matter::Callback<OnAttestationInformationVerification>* onCompletion;
  // Registers this object's address as the callback context, so a Pending must stay where it was
  // created and not be moved or copied.
  matter::Callback<OnAttestationInformationVerification> onDefault{&CertifiedDACVerifier::onDefaultVerification, this};
};

CertifiedDACVerifier::CertifiedDACVerifier(bool enableCdTestKey, bool allowDevelopmentProduct,
                                           const matter::credentials::AttestationTrustStore* trustStore,
                                           matter::credentials::DeviceAttestationRevocationDelegate* revocationDelegate)
    : defaultVerifier_(trustStore, enableCdTestKey), allowDevelopmentProduct_(allowDevelopmentProduct) {
  defaultVerifier_.setRevocationDelegate(revocationDelegate);
}

void CertifiedDACVerifier::verifyAttestationInformation(const AttestationInfo& info,
                                                        matter::Callback<OnAttestationInformationVerification>* onCompletion) {
  if (onCompletion == nullptr) return;
  auto pending = std::make_unique<Pending>(this, copyAttestationInformation(info), onCompletion);
  // Posted even on the Matter thread, so the caller never sees its completion from inside the call.
  if (matter::Error e = matter::system::PlatformMgr().scheduleWork(runVerification, reinterpret_cast<intptr_t>(pending.get()));
      !e.ok()) {
    // The unique_ptr still owns the request here, so returning frees it.
    matter::logging::logFailure(kModule, e);
    return;
  }
  // The queued work owns the request from here. release() only forgets the pointer without
  // touching the object, which matters because, when called off the Matter thread, the work may
  // already have run and freed it.
  pending.release();
}

void CertifiedDACVerifier::runVerification(intptr_t argument) {
  auto* pending = reinterpret_cast<Pending*>(argument);
  // Do not use `pending` after this call: the default verifier may complete before it returns, and
  // the completion frees the object.
  pending->verifier->defaultVerifier_.verifyAttestationInformation(viewOf(pending->info), &pending->onDefault);
}

void CertifiedDACVerifier::onDefaultVerification(void* context, const AttestationInfo&,
                                                 AttestationVerificationResult result) {
  // Takes ownership back, so the request is freed on return, after the caller's completion has
  // used the views into it.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(context));
  if (result == AttestationVerificationResult::kSuccess) {
    result = pending->verifier->checkCertification(pending->info.attestationElements);
  }
  pending->onCompletion->function()(pending->onCompletion->context(), viewOf(pending->info), result);
}

AttestationVerificationResult CertifiedDACVerifier::checkCertification(std::span<const uint8_t> attestationElements) {
  matter::credentials::AttestationElements elements;
  if (!matter::credentials::decodeAttestationElements(attestationElements, elements).ok()) {
    return AttestationVerificationResult::kAttestationElementsMalformed;
  }
  std::vector<uint8_t> content;
  // The signature check also yields the signed content, and the declaration is decoded from that
  // content alone.
  if (AttestationVerificationResult r =
          defaultVerifier_.validateCertificationDeclarationSignature(elements.certificationDeclaration, content);
      r != AttestationVerificationResult::kSuccess) {
    return r;
  }
  matter::credentials::CertificationElements declaration;
  if (!matter::credentials::decodeCertificationElements(content, declaration).ok()) {
    return AttestationVerificationResult::kCertificationDeclarationInvalidFormat;
  }
  const auto official = static_cast<uint8_t>(matter::credentials::CertificationType::kOfficial);
  // Allowing development products skips only the type test: a bad signature or an undecodable
  // declaration has already failed above.
  if (allowDevelopmentProduct_ || declaration.certificationType == official) {
    return AttestationVerificationResult::kSuccess;
  }
  MATTER_LOG_ERROR(kModule, "Device is not certified yet. (%u)", declaration.certificationType);
  return AttestationVerificationResult::kAttestationElementsMalformed;
}

}  // namespace unified
