#pragma once
// What the progress callback of one pair request keeps: the service that reports, the pairing
// id (the request's node id) and the stay-active duration for an ICD registration.
//
// Thread safety: a plain value, written once on the main thread and then only read on the
// Matter thread.

#include <cstdint>

namespace matterd {

class NorvoMatterService;

class PairingStatusContext {
 public:
  // The stay-active duration used when the pair request names none.
  static constexpr std::uint32_t kDefaultIcdStayActiveMs = 60000;

  PairingStatusContext(NorvoMatterService& service, std::uint64_t pairingId,
                       std::uint32_t icdStayActiveMs)
      : service(service), pairingId(pairingId), icdStayActiveMs(icdStayActiveMs) {}

  NorvoMatterService& service;
  const std::uint64_t pairingId;
  const std::uint32_t icdStayActiveMs;
};

}  // namespace matterd
