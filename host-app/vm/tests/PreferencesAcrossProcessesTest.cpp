// norvo-defaults and the live PreferencesClient of another process share one domain file.

#include <random>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "host-app/vm/tests/RunProcess.h"
#include "platform/macos/foundation/FileUserDefaults.h"
#include "platform/macos/foundation/testing/TestFiles.h"

namespace norvo::vm {
namespace {

using platform::macos::testing::TemporaryFolder;
using testing::ProcessResult;
using testing::runProcess;

// The tool gets this name as an argument, while the probe finds it as the bundle identifier; both
// must be the same for them to meet in one file.
constexpr char kDomain[] = "com.norvo.test.prefs";

// A home with a bundle whose identifier names the domain, and the environment that points
// both programs at them.
class PreferencesAcrossProcesses : public ::testing::Test {
 protected:
  PreferencesAcrossProcesses() {
    platform::macos::testing::writeFileText(home_ / "bundle/Info.json",
                                            std::string(R"({"CFBundleIdentifier": ")") + kDomain + "\"}");
    // Passed to each child process and not set in the test's own environment, so the programs see
    // only this temporary home.
    environment_ = {"HOME=" + home_.path().string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                    "NORVO_BUNDLE_DIR=" + (home_ / "bundle").string()};
  }

  ProcessResult tool(std::vector<std::string> arguments) const {
    // The program's path goes in front of the arguments. The vector is a copy, so a caller's list
    // is not changed, and an empty list runs the tool with no arguments.
    arguments.insert(arguments.begin(), NORVO_DEFAULTS_TOOL);
    return runProcess(arguments, environment_);
  }
  void write(const std::string& key, const std::string& type, const std::string& value) const {
    const auto result = tool({"write", kDomain, key, type, value});
    ASSERT_EQ(0, result.exitStatus) << result.err;
  }
  std::string probeGet() const {
    const auto result = runProcess({PREFERENCES_PROBE, "get"}, environment_);
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_EQ(0, result.exitStatus) << result.err;
    return result.out;
  }
  void probeSet(const std::string& key, const std::string& value) const {
    const auto result = runProcess({PREFERENCES_PROBE, "set", key, value}, environment_);
    ASSERT_EQ(0, result.exitStatus) << result.err;
  }

  TemporaryFolder home_;
  std::vector<std::string> environment_;
};

TEST_F(PreferencesAcrossProcesses, ValuesWrittenByTheToolAreReadByTheApplication) {
  // The data form is plain hexadecimal, two digits a byte: 021122334455 is six bytes, which the
  // probe prints as 02:11:22:33:44:55.
  write("vmMACAddress", "-data", "021122334455");
  write("selectedNetworkInterface", "-string", "en7");
  write("hasShownFirstLaunchPopup", "-bool", "true");
  // "yes" and "1" count as true just like "true", and the probe prints all three in the same way.
  write("debugWindowEnabled", "-bool", "yes");
  write("networkInterfaceExplicitlySelected", "-bool", "1");
  EXPECT_EQ(std::string("domain=") + kDomain +
                "\nvmMACAddress=02:11:22:33:44:55\nselectedNetworkInterface=en7\nhasShownFirstLaunchPopup=true\n"
                "debugWindowEnabled=true\nnetworkInterfaceExplicitlySelected=true\n",
            probeGet());
  EXPECT_TRUE(std::filesystem::exists(home_ / "config/norvo-defaults" / (std::string(kDomain) + ".json")));
}

TEST_F(PreferencesAcrossProcesses, ValuesWrittenByTheApplicationAreReadByTheTool) {
  probeSet("vmMACAddress", "02:aa:bb:cc:dd:ee");
  probeSet("selectedNetworkInterface", "en0");
  probeSet("hasShownFirstLaunchPopup", "true");
  probeSet("networkInterfaceExplicitlySelected", "false");
  EXPECT_EQ("02aabbccddee\n", tool({"read", kDomain, "vmMACAddress"}).out);
  EXPECT_EQ("en0\n", tool({"read", kDomain, "selectedNetworkInterface"}).out);
  EXPECT_EQ("true\n", tool({"read", kDomain, "hasShownFirstLaunchPopup"}).out);
  EXPECT_EQ("false\n", tool({"read", kDomain, "networkInterfaceExplicitlySelected"}).out);

  // Setting "nil" removes the value, so the tool then reports the key as missing with exit status
  // 1 instead of printing an empty line.
  probeSet("selectedNetworkInterface", "nil");
  const auto missing = tool({"read", kDomain, "selectedNetworkInterface"});
  EXPECT_EQ(1, missing.exitStatus);
  EXPECT_EQ(std::string("The domain/default pair of (") + kDomain + ", selectedNetworkInterface) does not exist\n",
            missing.err);

  ASSERT_EQ(0, tool({"delete", kDomain, "vmMACAddress"}).exitStatus);
  // The line breaks around the text tie the match to one whole line of the probe's output.
  EXPECT_NE(std::string::npos, probeGet().find("\nvmMACAddress=nil\n"));
}

TEST_F(PreferencesAcrossProcesses, AStoredMacAddressOfTheWrongFormReadsAsAbsent) {
  struct Case {
    const char* why;
    const char* type;
    const char* value;
  } cases[] = {
      {"five bytes", "-data", "0211223344"},
      {"seven bytes", "-data", "02112233445566"},
      {"no bytes", "-data", ""},
      {"the text form", "-string", "02:11:22:33:44:55"},
      {"a boolean", "-bool", "true"},
  };
  // The tool stores each of these values without complaint, as write() demands exit status 0. It
  // is the reading side that takes nothing but six bytes of data for an address.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    write("vmMACAddress", c.type, c.value);
    EXPECT_NE(std::string::npos, probeGet().find("\nvmMACAddress=nil\n"));
  }
}

TEST_F(PreferencesAcrossProcesses, WithoutXdgConfigHomeBothUseTheHomeConfigFolder) {
  // The two names without "=" are variables the children are to run without. The folder then comes
  // from HOME, and the probe has no bundle to take its domain from.
  environment_ = {"HOME=" + home_.path().string(), "XDG_CONFIG_HOME", "NORVO_BUNDLE_DIR"};
  write("selectedNetworkInterface", "-string", "en3");
  // Outside a bundle the application's domain is the build's default identifier.
  EXPECT_TRUE(std::filesystem::exists(home_ / ".config/norvo-defaults/com.norvo.test.prefs.json"));
  const auto probe = runProcess({PREFERENCES_PROBE, "get"}, environment_).out;
  EXPECT_EQ(0u, probe.find("domain=com.norvo.vesk\n")) << probe;
  // The earlier write went to the test's domain, which the probe no longer reads; only a value in
  // its default domain can show that both use the same folder.
  ASSERT_EQ(0, tool({"write", "com.norvo.vesk", "debugWindowEnabled", "-bool", "true"}).exitStatus);
  EXPECT_NE(std::string::npos, runProcess({PREFERENCES_PROBE, "get"}, environment_).out.find("debugWindowEnabled=true"));
}

TEST_F(PreferencesAcrossProcesses, ConcurrentToolProcessesLoseNoWrites) {
  constexpr int kProcesses = 4;
  constexpr int kWritesEach = 12;
  std::vector<std::thread> writers;
  for (int p = 0; p < kProcesses; ++p) {
    writers.emplace_back([&, p] {
      for (int w = 0; w < kWritesEach; ++w) {
        // Each write has a key of its own, from key0-0 to key3-11. If two processes changed the
        // file from the same old state, one key would vanish and the total would fall below 4 × 12
        // = 48.
        tool({"write", kDomain, "key" + std::to_string(p) + "-" + std::to_string(w), "-bool", "true"});
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const platform::macos::FileUserDefaults defaults(kDomain, home_ / "config/norvo-defaults");
  EXPECT_EQ(static_cast<size_t>(kProcesses * kWritesEach), defaults.dictionaryRepresentation().size());
}

TEST_F(PreferencesAcrossProcesses, WritersKilledAtAnyInstantLeaveAWholeDomainAndNoTemporaryPastTheNextWrite) {
  const std::string big(100 * 1024, 'v');
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 40; ++attempt) {
    // The time-out kills the writer (SIGKILL) wherever it is: starting, writing, renaming.
    try {
      // The limit is 0 to 24 ms, drawn anew each time. Running out of time throws
      // std::runtime_error, which is the expected outcome here and is swallowed; an attempt may
      // also finish in time.
      runProcess({NORVO_DEFAULTS_TOOL, "write", kDomain, "big", "-string", big}, environment_, {},
                 std::chrono::milliseconds(random() % 25));
    } catch (const std::runtime_error&) {
    }
  }
  // A write that runs to its end, after which no temporary of the killed writers may be left.
  write("after", "-bool", "true");
  const std::filesystem::path folder = home_ / "config/norvo-defaults";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // A position of 0 means that the name begins with a dot, the domain and ".json.". The domain
    // file has no leading dot and so passes.
    EXPECT_NE(0u, entry.path().filename().string().find(std::string(".") + kDomain + ".json."))
        << "a killed writer's temporary remains: " << entry.path();
  }
  const platform::macos::FileUserDefaults defaults(kDomain, folder);
  EXPECT_FALSE(defaults.isCorrupt());
  EXPECT_TRUE(defaults.boolForKey("after"));
  // If no writer got as far as storing the value, value_or supplies the expected text and the
  // check passes; a shortened value would fail.
  EXPECT_EQ(defaults.stringForKey("big").value_or(big), big) << "a value is there whole or not at all";
}

TEST_F(PreferencesAcrossProcesses, TheToolRefusesBadCommandLinesWithoutTouchingFiles) {
  struct Case {
    const char* why;
    std::vector<std::string> arguments;
  } cases[] = {
      {"no arguments", {}},
      {"unknown command", {"list", kDomain, "k"}},
      {"odd hexadecimal", {"write", kDomain, "k", "-data", "021"}},
      {"separators in data", {"write", kDomain, "k", "-data", "02:11"}},
      {"not a boolean", {"write", kDomain, "k", "-bool", "maybe"}},
      {"unknown type", {"write", kDomain, "k", "-int", "3"}},
      {"missing value", {"write", kDomain, "k", "-string"}},
      {"a domain that leaves the folder", {"write", "../escape", "k", "-bool", "true"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = tool(c.arguments);
    // Status 2 marks a refused command line, unlike the 1 that a read of a missing key returns.
    EXPECT_EQ(2, result.exitStatus);
    EXPECT_FALSE(result.err.empty());
  }
  // The fixture writes only the bundle, so a config folder could come from nowhere but the tool.
  // This covers "../escape" too, which from config/norvo-defaults would lead into config.
  EXPECT_FALSE(std::filesystem::exists(home_ / "config"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "escape.json"));
}

}  // namespace
}  // namespace norvo::vm
