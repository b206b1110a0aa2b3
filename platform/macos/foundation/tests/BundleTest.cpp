/*
 * Checks how a bundle reads its information file and finds resources, using throwaway folders laid
 * out as bundles. The cases cover typed values, files that are missing or malformed, and names
 * that try to climb out of the resource folder. The last case covers the identifier used when no
 * bundle supplies one.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/foundation/testing/TestFiles.h"

namespace platform::macos {
namespace {

using namespace platform::macos::testing;

TEST(Bundle, ReadsIdentifierAndTypedInformationValues) {
  TemporaryFolder root;
  writeFileText(root / "Info.json",
        R"({"CFBundleIdentifier": "com.example.app", "CFBundleShortVersionString": "1.2", "Build": 7,)"
        R"( "Nested": {"a": 1}})");
  const Bundle bundle(root.path());
  EXPECT_EQ("com.example.app", bundle.bundleIdentifier());
  EXPECT_EQ(PropertyValue(std::string("1.2")), bundle.objectForInfoDictionaryKey("CFBundleShortVersionString"));
  EXPECT_EQ(PropertyValue(std::int64_t{7}), bundle.objectForInfoDictionaryKey("Build"));
  // A nested object is not a property value, so it reads the same as a missing key.
  EXPECT_EQ(std::nullopt, bundle.objectForInfoDictionaryKey("Nested"));
  EXPECT_EQ(std::nullopt, bundle.objectForInfoDictionaryKey("Missing"));
}

TEST(Bundle, AMissingOrBrokenInformationFileGivesNoIdentifier) {
  TemporaryFolder missing;
  EXPECT_EQ(std::nullopt, Bundle(missing.path()).bundleIdentifier());
  TemporaryFolder broken;
  // The text stops before the value, so it is not valid JSON; the constructor must accept that
  // without throwing.
  writeFileText(broken / "Info.json", "{\"CFBundleIdentifier\": ");
  EXPECT_EQ(std::nullopt, Bundle(broken.path()).bundleIdentifier());
  TemporaryFolder notText;
  writeFileText(notText / "Info.json", R"({"CFBundleIdentifier": 5})");
  EXPECT_EQ(std::nullopt, Bundle(notText.path()).bundleIdentifier());
}

TEST(Bundle, FindsResourcesOnlyInsideResources) {
  TemporaryFolder root;
  writeFileText(root / "Resources/vmlinuz", "x");
  writeFileText(root / "Resources/rootfs.ext4", "x");
  writeFileText(root / "secret", "x");
  const Bundle bundle(root.path());
  EXPECT_EQ(root / "Resources/vmlinuz", bundle.urlForResource("vmlinuz"));
  EXPECT_EQ(root / "Resources/rootfs.ext4", bundle.urlForResource("rootfs", "ext4"));
  EXPECT_EQ(std::nullopt, bundle.urlForResource("initrd"));
  EXPECT_EQ(std::nullopt, bundle.urlForResource("rootfs", "img"));
  // The file `secret` really exists beside Resources, so a plain join would find "../secret".
  // Getting nullopt for it shows a refusal, not a failed lookup.
  for (const char* name : {"../secret", "..", ".", "", "Resources/../secret"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::nullopt, bundle.urlForResource(name));
  }
  // The extension is a second way to bring in a separator, so it has to be refused as well.
  EXPECT_EQ(std::nullopt, bundle.urlForResource("..", "/secret"));
}

TEST(Bundle, TheMainIdentifierFallsBackToTheBuildsDefault) {
  // Test programs run outside any bundle, so the main bundle has no information file.
  const ScopedEnvironmentVariable noBundle("NORVO_BUNDLE_DIR", std::nullopt);
  EXPECT_EQ(defaultBundleIdentifier(), mainBundleIdentifier());
  // UserDefaults::standard() takes its domain from the main identifier, so changing this literal
  // would make an unbundled run open a different settings domain.
  EXPECT_EQ("com.norvo.vesk", defaultBundleIdentifier());
}

}  // namespace
}  // namespace platform::macos
