/*
 * Binds a store to its storage once; binding it again, even to the same storage, needs finish()
 * first.
 */
#include "platform/matter/credentials/OperationalStores.h"

namespace matter::credentials {

Error PersistentStorageBackedStore::init(PersistentStorageDelegate* storage) {
  if (storage == nullptr) return Error(errors::kInvalidArgument);
  if (storage_ != nullptr) return Error(errors::kIncorrectState);
  storage_ = storage;
  return Error();
}

}  // namespace matter::credentials
