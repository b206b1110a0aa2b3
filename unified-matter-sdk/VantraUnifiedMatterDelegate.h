#pragma once

#include <memory>

namespace unified {

class VantraUnifiedMatterDelegateImpl;
class TrustStoreDelegate;
class RevocationCheckDelegate;
class OTANotificationDelegate;
class FileIODelegate;
class ICDCheckInListener;

// The facade the daemon's service holds: sets the Matter stack up and tears it down, and receives
// the daemon's delegate objects (not owned; they must outlive the facade's use of them).
// Construction, Init, Shutdown and the setters run on the daemon's main thread.
class VantraUnifiedMatterDelegate {
 public:
  VantraUnifiedMatterDelegate();
  virtual ~VantraUnifiedMatterDelegate();
  VantraUnifiedMatterDelegate(const VantraUnifiedMatterDelegate&) = delete;
  VantraUnifiedMatterDelegate& operator=(const VantraUnifiedMatterDelegate&) = delete;

  // Sets the stack up and starts the Matter thread; logs "Initializing service" and
  // "Stack setup: %s". True when every step succeeded; call once.
  virtual bool Init();
  // Tears the controller down: access control, the read clients and the ICD state on the Matter
  // thread, then stops the Matter thread, then shuts the commissioner down.
  virtual void Shutdown();

  // Each setter only stores the pointer. The first two take effect at the next commissioner set-up.
  void setTrustStoreDelegate(TrustStoreDelegate* delegate);
  void setRevocationCheckDelegate(RevocationCheckDelegate* delegate);
  void setOTANotificationDelegate(OTANotificationDelegate* delegate);
  void setFileIODelegate(FileIODelegate* delegate);
  void setICDCheckInListener(ICDCheckInListener* listener);

  // The controller objects; reached by the handlers on the Matter thread.
  VantraUnifiedMatterDelegateImpl& impl() const { return *impl_; }

 private:
  std::unique_ptr<VantraUnifiedMatterDelegateImpl> impl_;
};

}  // namespace unified
