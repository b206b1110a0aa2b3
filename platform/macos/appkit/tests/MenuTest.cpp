/*
 * Exercises menus as trees of items: rendering, lookup, editing, delegates, actions and key
 * equivalents. sampleMenu() builds a fresh tree for the tests that need nesting. renderMenu()
 * numbers its visible items and menuItemAtPath() accepts those same numbers, so a path read off
 * the rendering leads to the item. Tests of sending use a RecordingTarget to see what arrived and
 * from which item, and the last tests cover represented objects and symbol images.
 */
#include <memory>

#include <gtest/gtest.h>

#include "platform/macos/appkit/tests/AppKitFixture.h"
#include "platform/macos/appkit/Menu.h"
#include "platform/macos/appkit/Rendering.h"

namespace platform::macos {
namespace {

using MenuTest = AppKitFixture;

// Status menu-like fixture: every kind of line the front end shows.
std::shared_ptr<Menu> sampleMenu() {
  // The order of the calls matters: the expected rendering and the paths in the tests below depend
  // on it.
  auto menu = Menu::create();
  auto status = MenuItem::create("Running");
  status->setEnabled(false);
  status->setImage(Image::systemSymbol("circle.fill")->withPaletteColors({Color::green}));
  menu->addItem(status);
  // Stays in the menu without being shown, so positions and displayed numbers differ: Network is
  // the fifth item added but gets number 3, since this line and the separator are skipped.
  auto error = MenuItem::create("hidden error line");
  error->setHidden(true);
  menu->addItem(error);
  menu->addItem(MenuItem::separator());
  menu->addItem(MenuItem::create("Open Norvo Web App", "openWebApp"));
  auto network = MenuItem::create("Network");
  // The submenu has a title of its own, apart from the item that opens it; the delegate test
  // records this one.
  auto submenu = Menu::create("Network");
  submenu->addItem(MenuItem::create("IP: 10.0.0.5", "copyIP", "c"));
  auto interfaces = MenuItem::create("Network Interface");
  auto interfacesMenu = Menu::create("Network Interface");
  auto ethernet = MenuItem::create("Ethernet", "interfaceSelected:");
  // This state is what puts the check mark before Ethernet in the rendering.
  ethernet->setState(ControlState::on);
  interfacesMenu->addItem(ethernet);
  interfacesMenu->addItem(MenuItem::create("Wi-Fi", "interfaceSelected:"));
  interfaces->setSubmenu(interfacesMenu);
  submenu->addItem(interfaces);
  network->setSubmenu(submenu);
  menu->addItem(network);
  menu->addItem(MenuItem::create("Quit", "terminate:", "q"));
  return menu;
}

TEST_F(MenuTest, RendersVisibleItemsNumberedWithTheirMarks) {
  // Each level indents by two more spaces and puts its parent's number in front: Network is 3, its
  // second item 3.2 and Ethernet 3.2.1. A separator prints a line without using up a number, and a
  // disabled item keeps its number.
  const std::vector<std::string> expected = {
      "1  Running  <circle.fill green>  (disabled)",
      "   ----",
      "2  Open Norvo Web App",
      "3  Network  >",
      "  3.1  IP: 10.0.0.5  [c]",
      "  3.2  Network Interface  >",
      "    3.2.1  ✓ Ethernet",
      "    3.2.2  Wi-Fi",
      "4  Quit  [q]",
  };
  EXPECT_EQ(expected, renderMenu(*sampleMenu()));
}

TEST_F(MenuTest, PathsCountVisibleItemsAsTheRenderingNumbersThem) {
  const auto menu = sampleMenu();
  const struct {
    // One number per level, counted from 1: {3, 2, 1} goes to Network, then to Network Interface,
    // then to Ethernet.
    std::vector<int> path;
    const char* title;  // nullptr: no item
  } cases[] = {
      {{1}, "Running"},
      {{2}, "Open Norvo Web App"},  // the hidden line and the separator are not counted
      {{3, 2, 1}, "Ethernet"},
      {{3, 1}, "IP: 10.0.0.5"},
      {{5}, nullptr},     // past the end
      {{2, 1}, nullptr},  // an item without submenu has no children
      {{3, 9}, nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.path));
    const auto item = menuItemAtPath(*menu, row.path);
    if (!row.title) {
      EXPECT_EQ(nullptr, item);
    } else {
      // Has to stop the test here, because the next line dereferences the item.
      ASSERT_NE(nullptr, item);
      EXPECT_EQ(row.title, item->title());
    }
  }
}

TEST_F(MenuTest, InsertsRemovesAndFindsItems) {
  auto menu = Menu::create();
  auto first = MenuItem::create("first");
  auto last = MenuItem::create("last");
  menu->addItem(first);
  menu->addItem(last);
  auto warning = MenuItem::create("warning");
  // Positions here count from 0, unlike paths, so 1 puts the warning between first and last.
  menu->insertItem(warning, 1);
  EXPECT_EQ(std::optional<std::size_t>(1), menu->indexOfItem(*warning));
  // The item's link back to its menu is set on insertion and must be cleared on removal, whether
  // items go one by one or all at once.
  EXPECT_EQ(menu, warning->menu());
  menu->removeItem(*warning);
  EXPECT_EQ(std::nullopt, menu->indexOfItem(*warning));
  EXPECT_EQ(nullptr, warning->menu());
  menu->removeItem(*warning);  // absent: nothing happens
  EXPECT_EQ(2u, menu->numberOfItems());
  menu->removeAllItems();
  EXPECT_EQ(0u, menu->numberOfItems());
  EXPECT_EQ(nullptr, first->menu());
}

// Stores the title of each menu that asks, so a test can tell which menu asked and how many times.
struct CountingDelegate final : MenuDelegateProtocol {
  void menuNeedsUpdate(Menu& menu) override { updated.push_back(menu.title()); }
  std::vector<std::string> updated;
};

TEST_F(MenuTest, OpeningAsksTheDelegatesOfTheMenuAndItsVisibleSubmenus) {
  auto menu = sampleMenu();
  menu->setTitle("status");
  auto top = std::make_shared<CountingDelegate>();
  auto network = std::make_shared<CountingDelegate>();
  menu->setDelegate(top);
  // Path {3} is the Network item; its submenu gets a separate delegate to show that opening the
  // top menu reaches down to it.
  menuItemAtPath(*menu, {3})->submenu()->setDelegate(network);
  menu->prepareToOpen();
  // The second opening must ask again: delegates are told each time, not just the first, hence two
  // entries in both lists.
  menu->prepareToOpen();
  EXPECT_EQ((std::vector<std::string>{"status", "status"}), top->updated);
  EXPECT_EQ((std::vector<std::string>{"Network", "Network"}), network->updated);
  top.reset();  // a delegate is not owned: once gone, opening still works
  menu->prepareToOpen();
  EXPECT_EQ(nullptr, menu->delegate());
}

TEST_F(MenuTest, AnItemSendsItsActionOnlyWhenItCan) {
  // The list names the selectors this target answers to.
  auto target = std::make_shared<RecordingTarget>(std::vector<std::string>{"copyIP"});
  // Every row but the first spoils one condition of an item that could otherwise send its action.
  const struct {
    const char* what;
    std::function<void(MenuItem&)> setUp;
    bool sent;
  } cases[] = {
      {"enabled item", [](MenuItem&) {}, true},
      {"disabled item", [](MenuItem& item) { item.setEnabled(false); }, false},
      {"hidden item", [](MenuItem& item) { item.setHidden(true); }, false},
      {"selector the target lacks", [](MenuItem& item) { item.setSelector("other"); }, false},
      {"no target", [](MenuItem& item) { item.setTarget({}); }, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // The target is shared by all rows, so what an earlier row delivered has to be dropped before
    // counting.
    target->received.clear();
    auto item = MenuItem::create("IP: 10.0.0.5", "copyIP", "c");
    item->setTarget(target);
    // Runs after the target is set, so that a row can replace or clear it.
    row.setUp(*item);
    EXPECT_EQ(row.sent, item->performAction());
    EXPECT_EQ(row.sent ? 1u : 0u, target->received.size());
    if (row.sent) {
      EXPECT_EQ(item.get(), target->lastSender->menuItem());
    }
  }
  EXPECT_FALSE(MenuItem::separator()->performAction());
  auto orphan = MenuItem::create("orphan", "copyIP");
  {
    // The only owner of this target ends with the block. The item must not keep it alive, and has
    // to notice that it is gone.
    auto gone = std::make_shared<RecordingTarget>(std::vector<std::string>{"copyIP"});
    orphan->setTarget(gone);
  }
  EXPECT_FALSE(orphan->performAction());  // the target is gone
}

TEST_F(MenuTest, KeyEquivalentsReachVisibleEnabledItemsInSubmenus) {
  auto menu = sampleMenu();
  // The match lies inside the Network submenu, so the search has to descend.
  EXPECT_EQ("IP: 10.0.0.5", menu->itemWithKeyEquivalent("c")->title());
  EXPECT_EQ("Quit", menu->itemWithKeyEquivalent("q")->title());
  // Disabling the item takes its key out of reach, although it is still visible in the menu.
  menuItemAtPath(*menu, {3, 1})->setEnabled(false);
  EXPECT_EQ(nullptr, menu->itemWithKeyEquivalent("c"));
  EXPECT_EQ(nullptr, menu->itemWithKeyEquivalent(""));
}

TEST_F(MenuTest, RepresentedObjectsKeepTheirType) {
  auto item = MenuItem::create("Ethernet");
  // The explicit std::string matters: a bare literal would be held as a const char*, and the cast
  // below would find no string.
  item->setRepresentedObject(std::string("en0"));
  EXPECT_EQ("en0", *std::any_cast<std::string>(&item->representedObject()));
  item->setRepresentedObject(42);
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so the stored
  // int shows up as a null string.
  EXPECT_EQ(nullptr, std::any_cast<std::string>(&item->representedObject()));
}

TEST_F(MenuTest, SymbolsComeFromTheCatalogue) {
  const auto copy = Image::systemSymbol("doc.on.doc", "Copy IP Address");
  ASSERT_TRUE(copy);
  EXPECT_EQ(Image::Kind::systemSymbol, copy->kind());
  EXPECT_EQ("Copy IP Address", copy->accessibilityDescription());
  EXPECT_EQ("exclamationmark.triangle.fill yellow",
            Image::systemSymbol("exclamationmark.triangle.fill")->withPaletteColors({Color::yellow}).describe());
  EXPECT_FALSE(Image::systemSymbol("no.such.symbol"));
  // Changes the catalogue for later lookups: the same name was found just above and now yields
  // nothing.
  Image::setSystemSymbolAvailable("exclamationmark.triangle.fill", false);
  EXPECT_FALSE(Image::systemSymbol("exclamationmark.triangle.fill"));
}

}  // namespace
}  // namespace platform::macos
