// Sets the controller up once with the fabric given as argument, prints what identifies the
// fabric, tears down and exits: 0 when the set-up succeeded, 1 when it failed. Used by the
// storage restart tests, which need a fresh process for every set-up.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "platform/matter/core/Base64.h"
#include "platform/matter/system/PlatformManager.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fabric-id>\n", argv[0]);
    return 2;
  }
  unified::VantraUnifiedMatterDelegate facade;
  unified::VantraExternalDelegateAdapter adapter;
  if (!facade.Init()) return 1;
  unified::InitDeviceControllerConfig config;
  config.fabricId = std::strtoull(argv[1], nullptr, 0);
  config.nodeId = 0x1122;
  std::promise<std::pair<uint32_t, uint64_t>> answer;
  adapter.initDeviceController(&facade, &config, [&](uint64_t, uint32_t status, uint64_t id) {
    answer.set_value({status, id});
  }, 0);
  auto future = answer.get_future();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return 3;
  const auto [status, compressedFabricId] = future.get();
  // The whole root certificate, so that a restart can be seen to reuse it byte for byte.
  std::string root;
  matter::system::PlatformMgr().runOnEventLoopAndWait([&] {
    uint8_t rcac[600];
    uint16_t size = sizeof rcac;
    if (facade.impl().getStorage()->syncGetKeyValue("ExampleCARootCert0", rcac, size).ok()) {
      root = matter::base64Encode(std::span<const uint8_t>(rcac, size));
    }
  });
  std::printf("status=%u compressedFabricId=%016llX root=%s\n", status,
              static_cast<unsigned long long>(compressedFabricId), root.c_str());
  facade.Shutdown();
  return status == 0 ? 0 : 1;
}
