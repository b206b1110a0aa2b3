/*
 * Picks the network an exchange manager works on, with network::deviceNetwork() as the fallback.
 */
#include "platform/matter/controller/Session.h"

#include "platform/matter/network/DeviceNetwork.h"

namespace matter::messaging {

network::DeviceNetwork& ExchangeManager::network() const {
  return network_ != nullptr ? *network_ : network::deviceNetwork();
}

}  // namespace matter::messaging
