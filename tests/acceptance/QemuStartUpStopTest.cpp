// norvo-vesk and vmhost-cli stopped while the guest bundle boots in QEMU (root only): the QEMU
// back end, QEMU, the namespace, the link and the socket folder all go, at once.

#include <signal.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix/testing/RequireRoot.h"
#include "tests/acceptance/StartUpHome.h"

namespace norvo::acceptance {
namespace {

class QemuStartUpStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(QemuStartUpStopTest, LeavesNoProcessNamespaceLinkOrFolder) {
  NORVO_REQUIRE_ROOT();
  ASSERT_TRUE(std::filesystem::exists(NORVO_GUEST_BUNDLE_DIR "/Resources/rootfs.ext4"))
      << "the guest image was not built (scripts/make-guest-image needs root and scripts/install-deps)";
  StartUpHome home(NORVO_GUEST_BUNDLE_DIR);
  checkStopLeavesNothing(home, GetParam());
  EXPECT_EQ(home.logCount("Machine backend: QEMU"), 1u);
}

// The moments: the data disk is being copied, QEMU has started, and the start is connecting
// (between attempts: the guest image holds its agent back, so a second attempt fails however fast
// the guest boots).
INSTANTIATE_TEST_SUITE_P(
    Moments, QemuStartUpStopTest,
    ::testing::Values(StopCase{"norvo-vesk", "quit", "VM started", false, 0},
                      StopCase{"norvo-vesk", "SIGINT", "Copying data disk", false, 0},
                      StopCase{"norvo-vesk", "SIGTERM", "(attempt 2/30)", true, 0},
                      StopCase{"vmhost-cli", "SIGINT", "VM started", false, 128 + SIGINT},
                      StopCase{"vmhost-cli", "SIGTERM", "(attempt 2/30)", true, 128 + SIGTERM}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return stopCaseName(param.param, param.index); });

}  // namespace
}  // namespace norvo::acceptance
