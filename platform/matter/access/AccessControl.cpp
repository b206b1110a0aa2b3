/*
 * Forwards access checks and entry operations to a single delegate and answers alone while none is
 * set: checks are refused and entry operations get kIncorrectState. The delegate pointer is the
 * whole state, set only after a successful Init and cleared before Finish.
 */
#include "platform/matter/access/AccessControl.h"

#include <utility>

namespace matter::access {

void EntryIterator::reset(std::vector<Entry> entries) {
  entries_ = std::move(entries);
  position_ = 0;
}

Error EntryIterator::next(Entry& entry) {
  // With two entries the third call ends here and leaves the caller's entry untouched.
  if (position_ >= entries_.size()) return Error(errors::kNotFound);
  entry = entries_[position_++];
  return Error();
}

Error AccessControl::init(AccessControlDelegate* delegate, DeviceTypeResolver* resolver) {
  if (delegate_ != nullptr) return Error(errors::kIncorrectState);
  if (delegate == nullptr) return Error(errors::kInvalidArgument);
  // Taking the fault clears it, so the following init() works normally. The checks above come
  // first, so a call they reject does not use it up.
  if (initFailure_) return std::exchange(initFailure_, std::nullopt).value();
  if (Error e = delegate->Init(); !e.ok()) return e;
  delegate_ = delegate;
  resolver_ = resolver;
  return Error();
}

void AccessControl::finish() {
  if (delegate_ == nullptr) return;
  // Cleared first, so a check made during Finish is already refused.
  AccessControlDelegate* delegate = std::exchange(delegate_, nullptr);
  resolver_ = nullptr;
  delegate->Finish();
  delegate->Release();
}

Error AccessControl::check(const SubjectDescriptor& subject, const RequestPath& path, Privilege privilege) {
  if (delegate_ == nullptr) return Error(errors::kAccessDenied);
  // Anything but a plain grant refuses: an error of the delegate must not let a request through.
  return delegate_->Check(subject, path, privilege).ok() ? Error() : Error(errors::kAccessDenied);
}

Error AccessControl::createEntry(const Entry& entry, size_t* index, FabricIndex* fabricIndex) {
  if (delegate_ == nullptr) return Error(errors::kIncorrectState);
  return delegate_->CreateEntry(index, entry, fabricIndex);
}

Error AccessControl::entryCount(size_t& count) const {
  if (delegate_ == nullptr) return Error(errors::kIncorrectState);
  return delegate_->GetEntryCount(count);
}

Error AccessControl::entries(EntryIterator& iterator, const FabricIndex* fabricIndex) const {
  if (delegate_ == nullptr) return Error(errors::kIncorrectState);
  return delegate_->Entries(iterator, fabricIndex);
}

AccessControl& GetAccessControl() {
  static AccessControl instance;
  return instance;
}

}  // namespace matter::access
