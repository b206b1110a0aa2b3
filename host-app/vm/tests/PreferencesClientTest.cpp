/*
 * Checks how PreferencesClient maps typed preferences to stored property values, and how the
 * dependency container hands that client out. The parameterised tests run once over an in-memory
 * store and once over a file, writing through the client and looking into the store directly, or
 * the other way round. The later tests stand alone: they cover a store that cannot write, copies
 * that share state, and overrides that nest, restore and reach other threads.
 */
#include <thread>

#include <gtest/gtest.h>

#include "platform/macos/foundation/FileUserDefaults.h"
#include "platform/macos/foundation/InMemoryUserDefaults.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/logging/LogCapture.h"
#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/logging/Logger.h"
#include "host-app/vm/PreferencesClient.h"

namespace norvo::vm {
namespace {

using platform::macos::Data;
using platform::macos::PropertyValue;
using platform::macos::UserDefaults;
using platform::macos::testing::TemporaryFolder;

const VZMACAddress kAddress({0x02, 0x11, 0x22, 0x33, 0x44, 0x55});

// A client over a store the test can look into, in memory or in a file.
class PreferencesClientTest : public ::testing::TestWithParam<bool> {
 protected:
  // The members are built in the order folder, store, client, because a file store needs the
  // folder's path. The client gets a callback that looks up store_ through this fixture, so it
  // must not be used after the fixture has gone.
  PreferencesClientTest()
      : store_(GetParam() ? std::unique_ptr<UserDefaults>(new platform::macos::FileUserDefaults("d", folder_.path()))
                          : std::unique_ptr<UserDefaults>(new platform::macos::InMemoryUserDefaults)),
        client_(PreferencesClient::overUserDefaults([this]() -> UserDefaults& { return *store_; })) {}

  TemporaryFolder folder_;
  std::unique_ptr<UserDefaults> store_;
  PreferencesClient client_;
};

TEST_P(PreferencesClientTest, AnEmptyDomainReadsFalseAndNil) {
  EXPECT_EQ(std::nullopt, client_.getVMMACAddress());
  EXPECT_EQ(std::nullopt, client_.getSelectedNetworkInterface());
  EXPECT_FALSE(client_.getHasShownFirstLaunchPopup());
  EXPECT_FALSE(client_.getDebugWindowEnabled());
  EXPECT_FALSE(client_.getNetworkInterfaceExplicitlySelected());
}

TEST_P(PreferencesClientTest, OnlySixBytesOfDataReadAsAMacAddress) {
  struct Case {
    const char* why;
    // Holds any stored type, so a case can put text or a boolean where the client expects data.
    PropertyValue stored;
    std::optional<VZMACAddress> read;
  } cases[] = {
      {"six bytes in text order", Data{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, kAddress},
      {"five bytes", Data{0x02, 0x11, 0x22, 0x33, 0x44}, std::nullopt},
      {"seven bytes", Data{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, std::nullopt},
      {"empty data", Data{}, std::nullopt},
      {"the text form is not data", std::string("02:11:22:33:44:55"), std::nullopt},
      {"a boolean", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Goes straight to the store, because the client's setter takes a whole address and could not
    // write five bytes or a boolean.
    store_->setObject(preferenceKeys::vmMACAddress, c.stored);
    EXPECT_EQ(c.read, client_.getVMMACAddress());
  }
}

TEST_P(PreferencesClientTest, WritingNilRemovesTheKey) {
  client_.setVMMACAddress(kAddress);
  // The key is spelled out here instead of using the constant, so a changed constant fails the
  // test. The value must be the six raw bytes, not the text form.
  EXPECT_EQ(PropertyValue(Data{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}), store_->objectForKey("vmMACAddress"));
  EXPECT_EQ(kAddress, client_.getVMMACAddress());
  client_.setVMMACAddress(std::nullopt);
  // An absent object shows that the key itself is gone; an empty value left behind would fail
  // here, though the getter would also read it as nil.
  EXPECT_EQ(std::nullopt, store_->objectForKey("vmMACAddress"));

  client_.setSelectedNetworkInterface("en0");
  EXPECT_EQ(PropertyValue(std::string("en0")), store_->objectForKey("selectedNetworkInterface"));
  client_.setSelectedNetworkInterface(std::nullopt);
  EXPECT_EQ(std::nullopt, store_->objectForKey("selectedNetworkInterface"));
  EXPECT_EQ(std::nullopt, client_.getSelectedNetworkInterface());
}

TEST_P(PreferencesClientTest, FlagsAreStoredAsBooleansUnderTheirKeys) {
  client_.setHasShownFirstLaunchPopup(true);
  client_.setNetworkInterfaceExplicitlySelected(true);
  store_->setBool("debugWindowEnabled", true);  // written by people, never by the application
  EXPECT_EQ(PropertyValue(true), store_->objectForKey("hasShownFirstLaunchPopup"));
  EXPECT_EQ(PropertyValue(true), store_->objectForKey("networkInterfaceExplicitlySelected"));
  EXPECT_TRUE(client_.getHasShownFirstLaunchPopup());
  EXPECT_TRUE(client_.getNetworkInterfaceExplicitlySelected());
  EXPECT_TRUE(client_.getDebugWindowEnabled());
  client_.setNetworkInterfaceExplicitlySelected(false);
  // The getter gives false for a missing key too, so this shows that the earlier true no longer
  // holds, not that a false was stored.
  EXPECT_FALSE(client_.getNetworkInterfaceExplicitlySelected());
}

// The parameter picks the store in the fixture's constructor, and the name generator puts InMemory
// or File into the test's name.
INSTANTIATE_TEST_SUITE_P(Stores, PreferencesClientTest, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "File" : "InMemory"; });

TEST(PreferencesClient, ARefusedWriteIsLoggedAndNotThrown) {
  TemporaryFolder folder;
  platform::macos::testing::writeFileText(folder / "file", "x");
  platform::macos::FileUserDefaults store("d", folder / "file");  // its folder is a file
  const PreferencesClient client = PreferencesClient::overUserDefaults([&]() -> UserDefaults& { return store; });
  // Must exist before the write, or the line logged by the setter would be missed.
  platform::logging::LogCapture capture;
  EXPECT_NO_THROW(client.setHasShownFirstLaunchPopup(true));
  const auto lines = capture.messages(platform::macos::mainBundleIdentifier() + ":Preferences");
  ASSERT_EQ(1u, lines.size());
  // rfind with position 0 matches only at the start, so the message must begin with the key's name
  // while the reason after it stays free.
  EXPECT_EQ(0u, lines[0].rfind("Could not store hasShownFirstLaunchPopup: ", 0)) << lines[0];
}

TEST(PreferencesClient, InMemoryCopiesShareOneStoreAndNewValuesStartEmpty) {
  const PreferencesClient first = PreferencesClient::inMemory();
  const PreferencesClient copy = first;
  first.setSelectedNetworkInterface("en1");
  EXPECT_EQ("en1", copy.getSelectedNetworkInterface());
  // A second call to inMemory() makes a separate store, so the "en1" written above must not show
  // up in it.
  EXPECT_EQ(std::nullopt, PreferencesClient::inMemory().getSelectedNetworkInterface());
}

// A key whose live value counts how often it is built.
struct CountingKey {
  using Value = int;
  // Static, so the count lasts for the whole process and the first build returns 1.
  static inline int builds = 0;
  // Returns the running count, so a second build would show itself as the value 2.
  static Value liveValue() { return ++builds; }
};

TEST(DependencyContainer, TheLiveValueIsBuiltOnceAndOverridesNestAndRestore) {
  EXPECT_EQ(1, dependency<CountingKey>());
  EXPECT_EQ(1, dependency<CountingKey>());
  {
    const ScopedDependencyOverride<CountingKey> outer(10);
    EXPECT_EQ(10, dependency<CountingKey>());
    {
      const ScopedDependencyOverride<CountingKey> inner(20);
      EXPECT_EQ(20, dependency<CountingKey>());
    }
    EXPECT_EQ(10, dependency<CountingKey>());
  }
  // Still 1 after both overrides have ended: the value built first was kept underneath them and
  // not built again.
  EXPECT_EQ(1, dependency<CountingKey>());
  EXPECT_EQ(1, CountingKey::builds);
}

TEST(DependencyContainer, AnOverrideOfPreferencesReplacesTheWholeClientForEveryThread) {
  const PreferencesClient replacement = PreferencesClient::inMemory();
  replacement.setSelectedNetworkInterface("bridge0");
  const ScopedDependencyOverride<PreferencesKey> override(replacement);
  std::optional<std::string> seen;
  // The other thread must see the override made on this one, so it cannot be local to a thread.
  // The join comes before seen is read, which keeps the two accesses apart.
  std::thread([&] { seen = preferences().getSelectedNetworkInterface(); }).join();
  EXPECT_EQ("bridge0", seen);
  // Writes through the container and reads through the local client; both see the flag because
  // copies of an in-memory client share one store.
  preferences().setHasShownFirstLaunchPopup(true);
  EXPECT_TRUE(replacement.getHasShownFirstLaunchPopup());
}

}  // namespace
}  // namespace norvo::vm
