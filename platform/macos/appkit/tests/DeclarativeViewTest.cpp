/*
 * Checks view trees both as data and as text: bodies are built by hand or by a small stateful
 * view, turned into lines by renderNode and compared word for word. Pressing a button runs an
 * action that changes the view's state, but a tree already built keeps its old values, so a test
 * calls body() again to see the effect. When the view is hosted in a window, the shared event log
 * shows whether a state change led to a redraw.
 */
#include <memory>

#include <gtest/gtest.h>

#include "platform/macos/appkit/tests/AppKitFixture.h"
#include "platform/macos/appkit/EventLog.h"
#include "platform/macos/appkit/HostingController.h"
#include "platform/macos/appkit/Rendering.h"
#include "platform/macos/appkit/Window.h"

namespace platform::macos {
namespace {

using DeclarativeViewTest = AppKitFixture;
using namespace ui;

// A small view with state: a counter, a busy flag and a button that changes both.
class CounterView final : public DeclarativeView {
 public:
  Node body() override {
    // The progress mark is in the tree even when idle, at opacity 0, where rendering leaves it
    // out.
    return vstack(HorizontalAlignment::leading, 12,
                  {groupBox("Service", hstack(VerticalAlignment::center, 12,
                                              {circle().withForeground(running ? Color::green : Color::gray),
                                               text(running ? "Running" : "Unknown").withForeground(Color::secondary),
                                               spacer(),
                                               button("Start", [this] { start(); }).disabled(busy),
                                               progress().withControlSize(ControlSize::small).withOpacity(busy ? 1 : 0)})),
                   text("Couldn't reach guest agent").withForeground(Color::red)})
        .withPadding(16);
  }
  void appear() override { ++appearances; }
  void disappear() override { ++disappearances; }
  // Changes the state first and invalidates after, so a redraw set off by the call sees the new
  // value.
  void start() {
    running = true;
    invalidate();
  }
  bool running = false;
  bool busy = false;
  int appearances = 0;
  int disappearances = 0;
};

TEST_F(DeclarativeViewTest, TheHostTellsAppearanceOncePerShowingAndRedrawsOnlyOnScreen) {
  auto view = std::make_shared<CounterView>();
  auto window = Window::create(std::make_shared<HostingController>(view));
  view->start();  // off screen: no redraw event
  EXPECT_TRUE(EventLog::shared().events(AppKitEventKind::windowContentChanged).empty());

  window->makeKeyAndOrderFront();
  // Ordering front a window that is already on screen must not count as a second showing.
  window->makeKeyAndOrderFront();
  EXPECT_EQ(1, view->appearances);
  view->start();
  EXPECT_EQ(1u, EventLog::shared().events(AppKitEventKind::windowContentChanged).size());
  window->close();
  EXPECT_EQ(1, view->disappearances);
  // Both calls to start raise the revision, the one made off screen included; only the redraw
  // event depends on the window being shown.
  EXPECT_EQ(2u, view->revision());
}

TEST_F(DeclarativeViewTest, ABodyRendersAsLinesAndItsButtonsCanBePressed) {
  auto view = std::make_shared<CounterView>();
  // The spacer and the transparent progress mark leave no text, and the padding of 16 adds no
  // indent; the two leading spaces come from the group box.
  EXPECT_EQ((std::vector<std::string>{"== Service ==", "  <circle gray>  Unknown  [Start]",
                                      "Couldn't reach guest agent (red)"}),
            renderNode(view->body()));
  EXPECT_TRUE(pressButton(view->body(), "Start"));
  EXPECT_TRUE(view->running);
  view->busy = true;
  const Node busyBody = view->body();
  EXPECT_FALSE(pressButton(busyBody, "Start"));  // disabled
  EXPECT_FALSE(pressButton(busyBody, "Stop"));   // absent
  // Index 1 is the group box's content, which follows its title line.
  EXPECT_EQ("  <circle green>  Running  [Start (disabled)]  (busy)", renderNode(busyBody)[1]);
  EXPECT_EQ(16, busyBody.padding);
  EXPECT_EQ(Color::red, findText(busyBody, "Couldn't reach guest agent")->foreground);
}

TEST_F(DeclarativeViewTest, GridsTablesAndPlaceholdersRenderAsColumns) {
  TableModel model;
  model.columns = {{"PID", "pid", 60, 70, 90}, {"Name", "name", {}, {}, {}}, {"RSS", "rssBytes", 120, 140, 180}};
  model.rows = {{text("1"), text("systemd"), text("12 MB")}, {text("4859"), text("(unknown)"), text("3 MB")}};
  model.sortOrder = {{"rssBytes", false}};
  const Node content = vstack(HorizontalAlignment::leading, 12,
                              {grid(16, 6, {{text("Total"), text("2 GB")}, {text("Available"), text("1.5 GB")}}),
                               table(model),
                               contentUnavailable("No data", "chart.bar", "Fetching memory usage from the VM…")});
  // Columns are as wide as their longest cell plus two spaces: "Available" has 9 characters, so
  // "Total" gets 6 spaces after it. The column widths and the grid spacing of 16 play no part. The
  // "v" after RSS marks the descending sort order.
  EXPECT_EQ((std::vector<std::string>{"Total      2 GB", "Available  1.5 GB", "PID   Name       RSS v",
                                      "1     systemd    12 MB", "4859  (unknown)  3 MB", "<chart.bar> No data",
                                      "Fetching memory usage from the VM…"}),
            renderNode(content));
}

TEST_F(DeclarativeViewTest, ATableCutToSomeRowsCountsTheRestAndGivesTheHint) {
  TableModel model;
  model.columns = {{"PID", "pid", {}, {}, {}}, {"Name", "name", {}, {}, {}}};
  model.rows = {{text("1"), text("systemd")}, {text("2"), text("agent")}, {text("3"), text("server")}};
  RenderOptions options;
  options.tableRows = 1;
  options.hiddenRowsHint = "type \"show Debug all\" to list them all";
  EXPECT_EQ((std::vector<std::string>{"PID  Name", "1    systemd",
                                      "... 2 more rows not shown; type \"show Debug all\" to list them all"}),
            renderNode(table(model), options));
  options.tableRows = 3;  // all fit: no summary line
  // One header line plus three rows.
  EXPECT_EQ(4u, renderNode(table(model), options).size());
}

TEST_F(DeclarativeViewTest, ClickingAColumnHeaderSortsByItOrFlipsIt) {
  TableModel model;
  // Note has an empty sort key, which makes its column unsortable.
  model.columns = {{"PID", "pid", {}, {}, {}}, {"Name", "name", {}, {}, {}}, {"Note", "", {}, {}, {}}};
  // In the third case the clicked key is moved, not copied: name was second and descending, and
  // comes out first and ascending with pid behind it, so no key appears twice.
  const struct {
    const char* what;
    std::vector<SortKey> before;
    std::size_t column;
    std::vector<SortKey> after;
  } cases[] = {
      {"another column becomes first, ascending", {{"rssBytes", false}}, 0, {{"pid", true}, {"rssBytes", false}}},
      {"the first key's column flips", {{"pid", true}, {"rssBytes", false}}, 0, {{"pid", false}, {"rssBytes", false}}},
      {"a later key moves to the front", {{"pid", true}, {"name", false}}, 1, {{"name", true}, {"pid", true}}},
      {"a column without a key changes nothing", {{"pid", true}}, 2, {{"pid", true}}},
      {"no such column", {{"pid", true}}, 7, {{"pid", true}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // The function returns the new order and leaves the model as it is, so each row sets its own
    // starting order.
    model.sortOrder = row.before;
    EXPECT_EQ(row.after, sortOrderAfterClickingColumn(model, row.column));
  }
}

TEST_F(DeclarativeViewTest, ATransparentNodeAndItsOverlayRules) {
  const Node spinnerHidden = vstack(HorizontalAlignment::leading, 0, {text("content")})
                                 .overlay(progress().withOpacity(0).animated(), Alignment::topTrailing);
  EXPECT_EQ(std::vector<std::string>{"content"}, renderNode(spinnerHidden));
  const Node spinnerShown = vstack(HorizontalAlignment::leading, 0, {text("content")})
                                .overlay(progress().withOpacity(1).animated(), Alignment::topTrailing);
  // The overlay's line comes before the content it covers, though it is stored apart from the
  // children in overlayNode.
  EXPECT_EQ((std::vector<std::string>{"(busy)", "content"}), renderNode(spinnerShown));
  EXPECT_EQ(Alignment::topTrailing, spinnerShown.overlayAlignment);
  EXPECT_TRUE(spinnerShown.overlayNode->animatesChanges);
}

}  // namespace
}  // namespace platform::macos
