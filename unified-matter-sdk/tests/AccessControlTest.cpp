/*
 * Tests the access control delegate both directly and behind Matter's AccessControl object: its
 * verdicts, its entry operations, the device type lookup and the process-wide set-up and teardown.
 * The first three cases build their own objects; the last works on the process's single instance,
 * so it shuts that down before it starts and again when it ends. A denial is expected as code
 * 0xA5. Several checks compare log or stdout text, so rewording those messages in the SDK breaks
 * them.
 */
#include <gtest/gtest.h>

#include "unified-matter-sdk/access_control/VantraUnifiedMatterSDKAccessControl.h"
#include "platform/logging/LogCapture.h"

namespace unified {
namespace {

using matter::Error;
namespace access = matter::access;
using access::AuthMode;
using access::Privilege;

// The rows fix this rule: on the protected endpoint only cluster 0x29 is open, for View and
// Operate; on other endpoints View, ProxyView and Operate are granted whatever the cluster, while
// Manage and Administer are denied. The authentication mode varies between rows to show that it
// has no influence.
TEST(AccessControl, TheVerdictRestsOnEndpointClusterAndPrivilegeAlone) {
  VantraUnifiedMatterSDKAccessControl delegate;
  // The rows for endpoint 0 depend on this; without it they would not test the stricter rule.
  delegate.setProtectedEndpoint(0);
  // Supplies no data model provider, so the verdicts are reached without any device type
  // information.
  DataModelDeviceTypeResolver resolver([] { return nullptr; });
  access::AccessControl accessControl;
  ASSERT_TRUE(accessControl.init(&delegate, &resolver).ok());

  struct Case {
    const char* what;
    uint16_t endpoint;
    uint32_t cluster;
    Privilege privilege;
    AuthMode subject;
    bool granted;
  };
  const Case cases[] = {
      {"attribute read on the root endpoint outside OTA", 0, 0x28, Privilege::kView, AuthMode::kCase, false},
      {"the root endpoint's Access Control cluster, even over PASE", 0, 0x1F, Privilege::kView, AuthMode::kPase, false},
      {"QueryImage to the OTA provider", 0, 0x29, Privilege::kOperate, AuthMode::kCase, true},
      {"OTA provider read by a group", 0, 0x29, Privilege::kView, AuthMode::kGroup, true},
      {"OTA provider, but Manage", 0, 0x29, Privilege::kManage, AuthMode::kCase, false},
      {"another endpoint, View", 1, 0x06, Privilege::kView, AuthMode::kCase, true},
      {"another endpoint, ProxyView over PASE", 1, 0x06, Privilege::kProxyView, AuthMode::kPase, true},
      {"another endpoint, Operate by a group", 1, 0x06, Privilege::kOperate, AuthMode::kGroup, true},
      {"another endpoint, Manage", 1, 0x06, Privilege::kManage, AuthMode::kCase, false},
      {"another endpoint, Administer", 2, 0x1F, Privilege::kAdminister, AuthMode::kCase, false},
      {"OTA cluster elsewhere, Administer", 1, 0x29, Privilege::kAdminister, AuthMode::kPase, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::platform::logging::LogCapture capture;
    const access::SubjectDescriptor subject{.fabricIndex = 1, .authMode = c.subject, .subject = 0x1122};
    const access::RequestPath path{.cluster = c.cluster, .endpoint = c.endpoint};
    // Each row is asked twice, here on the delegate itself and next through AccessControl, so a
    // wrong verdict can be told apart from a wrong connection between the two. Code 0 means
    // granted.
    EXPECT_EQ(delegate.Check(subject, path, c.privilege).code(), c.granted ? 0u : 0xA5u);
    EXPECT_EQ(accessControl.check(subject, path, c.privilege).code(), c.granted ? 0u : 0xA5u) << "through the hook";
    // The check is logged for grants and denials alike, with numbers in decimal: cluster 0x29
    // appears as 41. The capture is new for each row, so a line from an earlier row cannot satisfy
    // it.
    EXPECT_TRUE(capture.contains("Access control Check : endpoint " + std::to_string(c.endpoint) + ", cluster " +
                                 std::to_string(c.cluster) + ", requestPrivilege " +
                                 std::to_string(static_cast<int>(c.privilege))));
  }
  accessControl.finish();
  // View on endpoint 1 is a request the delegate would grant, so the denial here comes from the
  // missing delegate and not from the rule.
  EXPECT_EQ(accessControl.check({}, {.cluster = 0x29, .endpoint = 1}, Privilege::kView).code(), 0xA5u)
      << "no delegate, no access";
}

TEST(AccessControl, EntryOperationsSucceedAndKeepNothing) {
  VantraUnifiedMatterSDKAccessControl delegate;
  access::Entry entry{.fabricIndex = 1, .privilege = Privilege::kAdminister, .authMode = AuthMode::kCase,
                      .subjects = {0x1122}, .targets = {}};
  const access::FabricIndex fabric = 1;
  size_t index = 7;
  EXPECT_TRUE(delegate.PrepareEntry(entry).ok());
  EXPECT_TRUE(delegate.CreateEntry(&index, entry, nullptr).ok());
  EXPECT_TRUE(delegate.ReadEntry(0, entry, &fabric).ok());
  EXPECT_TRUE(delegate.UpdateEntry(0, entry, &fabric).ok());
  EXPECT_TRUE(delegate.DeleteEntry(0, nullptr).ok());
  access::EntryIterator iterator;
  EXPECT_TRUE(delegate.Entries(iterator, nullptr).ok());
  // Entries reports success without giving the iterator anything to list, so the very first step
  // already returns the end code 0xD8.
  EXPECT_EQ(iterator.next(entry).code(), 0xD8u) << "nothing listed";

  using Count = Error (VantraUnifiedMatterSDKAccessControl::*)(size_t&) const;
  // The cast picks the one-argument form of GetEntryCount, which also has a form taking a fabric.
  // It also gives that item the same type as the other pointers, as the list requires.
  for (Count count : {&VantraUnifiedMatterSDKAccessControl::GetMaxEntriesPerFabric,
                      &VantraUnifiedMatterSDKAccessControl::GetMaxSubjectsPerEntry,
                      &VantraUnifiedMatterSDKAccessControl::GetMaxTargetsPerEntry,
                      &VantraUnifiedMatterSDKAccessControl::GetMaxEntryCount,
                      static_cast<Count>(&VantraUnifiedMatterSDKAccessControl::GetEntryCount)}) {
    // Starts at 99 so that the zero expected below must have been written by the call and is not
    // just the initial value.
    size_t value = 99;
    EXPECT_TRUE((delegate.*count)(value).ok());
    EXPECT_EQ(value, 0u);
  }
  size_t perFabric = 99;
  EXPECT_TRUE(delegate.GetEntryCount(fabric, perFabric).ok());
  EXPECT_EQ(perFabric, 0u);

  // Through the Access Control cluster's path: a written entry is not there afterwards.
  DataModelDeviceTypeResolver resolver([] { return nullptr; });
  access::AccessControl accessControl;
  ASSERT_TRUE(accessControl.init(&delegate, &resolver).ok());
  // Success is reported although nothing is stored, so callers cannot take it as proof that the
  // entry exists; the count of 0 below shows this.
  EXPECT_TRUE(accessControl.createEntry(entry, nullptr, nullptr).ok());
  size_t count = 99;
  EXPECT_TRUE(accessControl.entryCount(count).ok());
  EXPECT_EQ(count, 0u);
}

TEST(AccessControl, DeviceTypesAreLookedUpInTheEndpointsList) {
  matter::app::DataModelProvider provider;
  // Only endpoint 1 is given a list. Endpoint 0 relies on the root node type the provider starts
  // with, and endpoint 2 stays without one, so the table covers a match, a type found elsewhere
  // and a missing list.
  provider.setDeviceTypes(1, {{0x0014, 1}, {0x0100, 2}});
  // The lambda refers to the local provider, which therefore has to be declared before the
  // resolver and outlive it.
  DataModelDeviceTypeResolver resolver([&] { return &provider; });
  struct Case {
    uint32_t deviceType;
    uint16_t endpoint;
    bool present;
  };
  const Case cases[] = {
      {0x0016, 0, true},   // the root node, from the start
      {0x0014, 1, true},   // first of two
      {0x0100, 1, true},   // second of two
      {0x0016, 1, false},  // on another endpoint only
      {0x0014, 2, false},  // an endpoint without a list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "device type " << c.deviceType << " on endpoint " << c.endpoint);
    EXPECT_EQ(resolver.IsDeviceTypeOnEndpoint(c.deviceType, c.endpoint), c.present);
  }
  DataModelDeviceTypeResolver withoutProvider([] { return nullptr; });
  // Asks for the pair that is present in the first row above, so the false can only come from the
  // missing provider.
  EXPECT_FALSE(withoutProvider.IsDeviceTypeOnEndpoint(0x0016, 0));
}

// The process-wide access control, from uninitialised back to uninitialised.
TEST(AccessControl, InitialisesOnceRetriesAfterAFailureAndFinishesAtShutdown) {
  ShutdownAccessControl();  // whatever an earlier case in this process left
  auto& accessControl = access::GetAccessControl();
  // Serves as the probe for the state: Operate on this cluster is granted while access control is
  // initialised and denied with 0xA5 otherwise.
  const access::RequestPath otaQuery{.cluster = 0x29, .endpoint = 0};
  {
    ::platform::logging::LogCapture capture;
    ::testing::internal::CaptureStdout();
    // Affects one attempt only: the set-up right below fails, and the first pass of the loop
    // further down succeeds without any reset.
    accessControl.failNextInit(Error(matter::errors::kInternal));
    InitAccessControl();
    // The line is printed even though initialisation fails, so it marks an attempt and not a
    // success. Reading the captured text also ends the capture, which must happen before the next
    // one starts.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AccessControl::Init\n");
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Failed to initialize access control: Error 0x000000AC: Internal error"});
    EXPECT_FALSE(accessControl.isInitialized());
    EXPECT_EQ(accessControl.check({}, otaQuery, Privilege::kOperate).code(), 0xA5u);
  }
  // The first pass retries after the failure and prints the line again. The second finds access
  // control initialised and prints nothing, yet logs the same success message, so that message
  // alone does not show that an initialisation took place.
  for (const char* printed : {"AccessControl::Init\n", ""}) {
    SCOPED_TRACE(*printed ? "retry" : "again");
    ::platform::logging::LogCapture capture;
    ::testing::internal::CaptureStdout();
    InitAccessControl();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), printed);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Access control initialized successfully"});
    EXPECT_TRUE(accessControl.isInitialized());
    EXPECT_TRUE(accessControl.check({}, otaQuery, Privilege::kOperate).ok());
    // Shows that InitAccessControl itself protects endpoint 0: on an unprotected endpoint, View
    // would be granted for this cluster.
    EXPECT_EQ(accessControl.check({}, {.cluster = 0x28, .endpoint = 0}, Privilege::kView).code(), 0xA5u);
  }
  ShutdownAccessControl();
  EXPECT_FALSE(accessControl.isInitialized());
  EXPECT_EQ(accessControl.check({}, otaQuery, Privilege::kOperate).code(), 0xA5u);
  ShutdownAccessControl();  // a second teardown changes nothing

  // A set-up after the teardown initialises it again instead of claiming success over nothing.
  ::testing::internal::CaptureStdout();
  InitAccessControl();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AccessControl::Init\n");
  EXPECT_TRUE(accessControl.check({}, otaQuery, Privilege::kOperate).ok());
  // Leaves the shared instance uninitialised for whatever test runs next in this process.
  ShutdownAccessControl();
}

}  // namespace
}  // namespace unified
