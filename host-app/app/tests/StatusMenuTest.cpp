// The status menu's texts and their conditions, on the object model, rendered as one string.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host-app/app/StatusMenu.h"
#include "platform/macos/appkit/Image.h"
#include "platform/macos/appkit/Rendering.h"
#include "platform/macos/appkit/tests/AppKitFixture.h"

namespace norvo::app {
namespace {

using platform::macos::menuItemAtPath;
using platform::macos::renderMenu;

// Ends every line with a newline, so one comparison covers the whole menu, including its order and
// separators.
std::string render(const platform::macos::Menu& menu) {
  std::string text;
  for (const auto& line : renderMenu(menu)) text += line + "\n";
  return text;
}

// The menu is driven through refresh() with plain values, without a delegate or a running loop.
// The base fixture is constructed before the menu, so AppKit is prepared when the menu's items are
// made.
class StatusMenuTest : public platform::macos::AppKitFixture {
 protected:
  StatusMenu menu{{}, "Version: 1.2.3", /*withDebugItem=*/false};
};

TEST_F(StatusMenuTest, TheFirstMenuShowsStartingWithoutAddress) {
  // This is the menu before any refresh: the web-app item is still enabled and the interface
  // submenu is empty. The first refresh in the starting state disables the one and puts a
  // placeholder in the other.
  EXPECT_EQ(
      "1  Starting...  <circle.fill yellow>  (disabled)\n"
      "   ----\n"
      "2  Open Norvo Web App  <safari>\n"
      "3  Open Norvo Mobile App  <arrow.up.forward.app>\n"
      "   ----\n"
      "4  Network  <network>  >\n"
      "  4.1  IP: Unavailable  <doc.on.doc>  [c]  (disabled)\n"
      "     ----\n"
      "  4.2  Network Interface  >\n"
      "   ----\n"
      "5  Version: 1.2.3  (disabled)\n"
      "6  Check for Updates...\n"
      "   ----\n"
      "7  About  <info.circle>\n"
      "8  Quit  <xmark>  [q]\n",
      render(*menu.menu()));
  // The description is not part of the rendered text, so it is checked on the image itself.
  EXPECT_EQ("Copy IP Address", menuItemAtPath(*menu.menu(), {4, 1})->image()->accessibilityDescription());
}

TEST_F(StatusMenuTest, EachStateShowsItsLineColourErrorAddressAndWebAppEnabling) {
  struct Case {
    const char* name;
    ServerState state;
    const char* expected;  // the lines above the first separator, the web-app line and the IP line
  };
  const Case cases[] = {
      {"starting without address", ServerState::starting(),
       "1  Starting...  <circle.fill yellow>  (disabled)\n"
       "2  Open Norvo Web App  <safari>  (disabled)\n"
       "  4.1  IP: Unavailable  <doc.on.doc>  [c]  (disabled)\n"},
      {"starting keeps a known address", ServerState::starting("10.0.0.5"),
       "1  Starting...  <circle.fill yellow>  (disabled)\n"
       "2  Open Norvo Web App  <safari>  (disabled)\n"
       "  4.1  IP: 10.0.0.5  <doc.on.doc>  [c]\n"},
      {"running", ServerState::running("10.0.0.5"),
       "1  Running  <circle.fill green>  (disabled)\n"
       "2  Open Norvo Web App  <safari>\n"
       "  4.1  IP: 10.0.0.5  <doc.on.doc>  [c]\n"},
      {"a guest without address reports 0.0.0.0", ServerState::running("0.0.0.0"),
       "1  Running  <circle.fill green>  (disabled)\n"
       "2  Open Norvo Web App  <safari>\n"
       "  4.1  IP: 0.0.0.0  <doc.on.doc>  [c]\n"},
      {"error without address", ServerState::error(std::nullopt, "Could not connect to virtual machine"),
       "1  Error  <circle.fill red>  (disabled)\n"
       "2  Could not connect to virtual machine  (disabled)\n"
       "3  Open Norvo Web App  <safari>  (disabled)\n"
       "  5.1  IP: Unavailable  <doc.on.doc>  [c]  (disabled)\n"},
      {"error with address", ServerState::error("10.0.0.5", "Health check failed"),
       "1  Error  <circle.fill red>  (disabled)\n"
       "2  Health check failed  (disabled)\n"
       "3  Open Norvo Web App  <safari>  (disabled)\n"
       "  5.1  IP: 10.0.0.5  <doc.on.doc>  [c]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The running case follows an error, so the error line must go again.
    menu.refresh({ServerState::error(std::nullopt, "earlier"), {}, {}, {}});
    menu.refresh({c.state, {}, {}, {}});
    std::string picked;
    for (const auto& line : renderMenu(*menu.menu())) {
      // The filters match case-sensitive substrings, so a case's own error text must not contain
      // one. "Health check failed" survives because the filter below is "Check for".
      if (line.find("----") != std::string::npos || line.find("Mobile") != std::string::npos) continue;
      if (line.find("Network") != std::string::npos || line.find("Version") != std::string::npos) continue;
      if (line.find("Check for") != std::string::npos || line.find("About") != std::string::npos) continue;
      // Lower-case "interfaces" drops the placeholder "No interfaces available", which the
      // "Network" filter does not catch.
      if (line.find("Quit") != std::string::npos || line.find("interfaces") != std::string::npos) continue;
      picked += line + "\n";
    }
    EXPECT_EQ(c.expected, picked);
  }
}

TEST_F(StatusMenuTest, WarningsSitDirectlyBelowTheErrorLineInReverseListOrderAndAreRebuiltEachTime) {
  const std::vector<std::string> warnings{
      "The selected network interface (Ethernet) is not connected.",
      "Norvo Vesk cannot be reached from your Mac. Is networking set up correctly?"};
  menu.refresh({ServerState::error("10.0.0.5", "Health check failed"), warnings, {}, {}});
  // The same refresh twice: warnings left over from the first would show up as extra lines before
  // the separator checked below.
  menu.refresh({ServerState::error("10.0.0.5", "Health check failed"), warnings, {}, {}});
  const auto lines = renderMenu(*menu.menu());
  // Stops the test here if lines are missing, since the checks below index up to lines[4].
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ("2  Health check failed  (disabled)", lines[1]);
  // The second warning in the list comes first in the menu, at number 3, and the first one follows
  // at 4.
  EXPECT_EQ("3  Norvo Vesk cannot be reached from your Mac. Is networking set up correctly?  "
            "<exclamationmark.triangle.fill yellow>  (disabled)",
            lines[2]);
  EXPECT_EQ("4  The selected network interface (Ethernet) is not connected.  "
            "<exclamationmark.triangle.fill yellow>  (disabled)",
            lines[3]);
  // The separator directly after them proves that there are exactly two warnings.
  EXPECT_EQ("   ----", lines[4]);

  // Warnings stay below the hidden error line while running; without a symbol, they have no image.
  platform::macos::Image::setSystemSymbolAvailable("exclamationmark.triangle.fill", false);
  // The hidden error line has no number, so the single warning moves up to number 2.
  menu.refresh({ServerState::running("10.0.0.5"), {warnings[0]}, {}, {}});
  EXPECT_EQ("2  The selected network interface (Ethernet) is not connected.  (disabled)",
            renderMenu(*menu.menu())[1]);
  // An empty list removes the warnings of the previous refresh.
  menu.refresh({ServerState::running("10.0.0.5"), {}, {}, {}});
  EXPECT_EQ("   ----", renderMenu(*menu.menu())[1]);
}

TEST_F(StatusMenuTest, TheInterfaceSubmenuFollowsTheListAndTheSelection) {
  const std::vector<vm::NetworkInterface> interfaces{{"en0", "Ethernet"}, {"en1", "Wi-Fi"}};
  // Looks the submenu up again on each call, so it reads the current one even if a refresh
  // replaced it. The path holds because no error line or warning is shown in this test.
  auto entries = [&] {
    std::string text;
    for (const auto& line : renderMenu(*menuItemAtPath(*menu.menu(), {4, 2})->submenu())) text += line + "\n";
    return text;
  };
  menu.refresh({ServerState::starting(), {}, {}, {}});
  EXPECT_EQ("1  No interfaces available  (disabled)\n", entries());

  menu.refresh({ServerState::starting(), {}, interfaces, "en0"});
  EXPECT_EQ("1  ✓ Ethernet\n2  Wi-Fi\n", entries());
  const auto first = menuItemAtPath(*menu.menu(), {4, 2, 1});
  // The entry carries the interface's id, not its title, and carries it as std::string; any_cast
  // throws if the stored type differs.
  EXPECT_EQ("en0", std::any_cast<std::string>(first->representedObject()));
  EXPECT_EQ(StatusMenu::Selectors::interfaceSelected, first->selector());
  EXPECT_EQ("", first->keyEquivalent());

  menu.refresh({ServerState::starting(), {}, interfaces, "en0"});
  // Compares item identity, not text. `first` keeps the old item alive, so a rebuilt one could not
  // have the same address.
  EXPECT_EQ(first, menuItemAtPath(*menu.menu(), {4, 2, 1})) << "unchanged inputs leave the submenu alone";

  menu.refresh({ServerState::starting(), {}, interfaces, "en1"});  // the selection alone changed
  EXPECT_EQ("1  Ethernet\n2  ✓ Wi-Fi\n", entries());
  // The ids and the selection stay the same and only a name changes, so comparing ids alone would
  // leave the old title in place.
  menu.refresh({ServerState::starting(), {}, {{"en0", "USB Ethernet"}, {"en1", "Wi-Fi"}}, "en1"});
  EXPECT_EQ("1  USB Ethernet\n2  ✓ Wi-Fi\n", entries());
}

TEST_F(StatusMenuTest, TheDebugItemSitsAboveQuitOnlyWhenAsked) {
  StatusMenu withDebug({}, "Version: Unknown", /*withDebugItem=*/true);
  EXPECT_TRUE(withDebug.hasDebugItem());
  const auto lines = renderMenu(*withDebug.menu());
  // Index size() - 2 is the line directly above Quit, the last one.
  EXPECT_EQ("8  Open Debug window  <ladybug>", lines[lines.size() - 2]);
  EXPECT_FALSE(menu.hasDebugItem());
  EXPECT_EQ(std::string::npos, render(*menu.menu()).find("Debug"));
}

TEST(VersionTextTest, TrimmedTextOrUnknown) {
  using platform::macos::PropertyValue;
  struct Case {
    std::optional<PropertyValue> value;
    const char* expected;
  };
  // A value of another type is not converted: the integer 3 gives "Unknown", not "3". Text that is
  // empty after trimming counts as missing.
  const Case cases[] = {
      {PropertyValue(std::string("1.4.2")), "Version: 1.4.2"},
      {PropertyValue(std::string(" \t1.4.2\n")), "Version: 1.4.2"},  // white space and newlines trimmed
      {std::nullopt, "Version: Unknown"},                             // missing
      {PropertyValue(std::int64_t{3}), "Version: Unknown"},           // not text
      {PropertyValue(std::string(" \n\t")), "Version: Unknown"},      // only white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.expected, versionText(c.value));
  }
}

}  // namespace
}  // namespace norvo::app
