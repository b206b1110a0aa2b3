/*
 * Forwards the daemon's calls to the implementation object it owns, keeping the Matter headers out
 * of the facade's own header. The delegate setters write straight into that object, which the
 * set-up steps read later.
 */
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"

#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "platform/matter/core/Logging.h"

namespace unified {

VantraUnifiedMatterDelegate::VantraUnifiedMatterDelegate()
    : impl_(std::make_unique<VantraUnifiedMatterDelegateImpl>()) {}

// Defaulted here, not in the header, because unique_ptr needs the complete implementation type to
// delete it.
VantraUnifiedMatterDelegate::~VantraUnifiedMatterDelegate() = default;

bool VantraUnifiedMatterDelegate::Init() {
  MATTER_LOG_PROGRESS("Controller", "Initializing service");
  // setUpStack stops at its first error, so this one result stands for the whole sequence; callers
  // see just true or false.
  const matter::Error result = impl_->setUpStack();
  MATTER_LOG_PROGRESS("Controller", "Stack setup: %s", result.text().c_str());
  return result.ok();
}

void VantraUnifiedMatterDelegate::Shutdown() { impl_->tearDown(); }

void VantraUnifiedMatterDelegate::setTrustStoreDelegate(TrustStoreDelegate* delegate) {
  impl_->trustStoreDelegate = delegate;
}
void VantraUnifiedMatterDelegate::setRevocationCheckDelegate(RevocationCheckDelegate* delegate) {
  impl_->revocationCheckDelegate = delegate;
}
void VantraUnifiedMatterDelegate::setOTANotificationDelegate(OTANotificationDelegate* delegate) {
  impl_->otaNotificationDelegate = delegate;
}
void VantraUnifiedMatterDelegate::setFileIODelegate(FileIODelegate* delegate) { impl_->fileIODelegate = delegate; }
void VantraUnifiedMatterDelegate::setICDCheckInListener(ICDCheckInListener* listener) {
  impl_->setICDCheckInListener(listener);
}

}  // namespace unified
