#pragma once
// Declarative view elements: a view's body is a tree of Nodes (stacks, text, buttons, group
// boxes, grids, tables, ...) with their modifiers, rebuilt from the view's state whenever it
// changes. Nothing is laid out or drawn; tests and the console read the tree.
//
//   vstack(HorizontalAlignment::leading, 12, {
//       groupBox("Norvo Service", hstack(VerticalAlignment::center, 12, {
//           text("Unknown").foreground(Color::secondary), spacer(),
//           button("Stop", [this] { run(1); }).disabled(busy)})),
//   }).padding(16)
//
// Thread safety: plain values; actions are meant for the main thread.

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/appkit/Color.h"
#include "platform/macos/appkit/View.h"

namespace platform::macos::ui {

enum class NodeKind {
  vstack, hstack, text, button, symbol, circle, spacer, progress, groupBox, grid, table, contentUnavailable
};
enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };
enum class Alignment { topLeading, top, topTrailing, leading, center, trailing, bottomLeading, bottom, bottomTrailing };
enum class Font { body, caption, headline };
enum class Transition { none, opacity, opacityAndMoveFromTop };

inline constexpr double infinity = std::numeric_limits<double>::infinity();

struct Frame {
  std::optional<double> width, height;
  std::optional<double> minWidth, idealWidth, maxWidth;
  std::optional<double> minHeight, idealHeight, maxHeight;
  Alignment alignment = Alignment::center;
};

struct SortKey {
  std::string key;  // the column's sort key, e.g. "rssBytes"
  bool ascending = true;
  friend bool operator==(const SortKey&, const SortKey&) = default;
};

struct Node;

struct TableColumn {
  std::string title;
  std::string sortKey;  // empty: the column does not sort
  std::optional<double> minWidth, idealWidth, maxWidth;
};

struct TableModel {
  std::vector<TableColumn> columns;
  std::vector<std::vector<Node>> rows;  // one cell per column
  std::vector<SortKey> sortOrder;
  std::function<void(std::vector<SortKey>)> onSortOrderChange;
  std::optional<double> minHeight;
};

struct Node {
  NodeKind kind = NodeKind::vstack;
  std::string text;    // text, button and group box title, symbol name, placeholder title
  std::string detail;  // placeholder description and symbol
  std::vector<Node> children;
  double spacing = 8;
  HorizontalAlignment horizontalAlignment = HorizontalAlignment::center;
  VerticalAlignment verticalAlignment = VerticalAlignment::center;
  std::optional<double> padding;
  std::optional<Frame> frame;
  std::optional<Color> foreground;  // text and symbol colour; a circle's fill
  Font font = Font::body;
  bool monospacedDigits = false;
  double opacity = 1;
  ControlSize controlSize = ControlSize::regular;
  bool isDisabled = false;
  std::function<void()> action;  // a button's
  Transition transition = Transition::none;
  bool animatesChanges = false;  // drawn with the default animation when its values change
  bool isLiveFigure = false;     // refreshes on its own (polled figures, a loading mark)
  std::shared_ptr<Node> overlayNode;
  Alignment overlayAlignment = Alignment::center;
  double columnSpacing = 8;                   // grid
  std::vector<std::vector<Node>> gridRows;    // grid
  std::shared_ptr<TableModel> tableModel;     // table

  // Modifiers, for chaining on a new node.
  Node&& withPadding(double points) &&;
  Node&& withFrame(Frame value) &&;
  Node&& withForeground(Color color) &&;
  Node&& withFont(Font value) &&;
  Node&& withMonospacedDigits() &&;
  Node&& withOpacity(double value) &&;
  Node&& withControlSize(ControlSize size) &&;
  Node&& disabled(bool value) &&;
  Node&& withTransition(Transition value) &&;
  Node&& animated() &&;
  // Marks content that a refresh loop keeps changing, so an observer that reports changes (the
  // console) can tell a refresh of figures from a change of state.
  Node&& liveFigure() &&;
  Node&& overlay(Node node, Alignment alignment) &&;
};

Node vstack(HorizontalAlignment alignment, double spacing, std::vector<Node> children);
Node hstack(VerticalAlignment alignment, double spacing, std::vector<Node> children);
Node text(std::string value);
Node button(std::string title, std::function<void()> action);
// A system symbol image by name.
Node symbol(std::string name);
// A filled circle; colour it with withForeground and size it with withFrame.
Node circle();
Node spacer();
// An indeterminate progress indicator.
Node progress();
Node groupBox(std::string title, Node content);
Node grid(double columnSpacing, double rowSpacing, std::vector<std::vector<Node>> rows);
Node table(TableModel model);
// A placeholder for missing content: title, symbol and description.
Node contentUnavailable(std::string title, std::string symbolName, std::string description);

// Queries over a tree, depth first, including overlays and cells.
const Node* findText(const Node& root, const std::string& value);
const Node* findButton(const Node& root, const std::string& title);
const Node* findFirst(const Node& root, NodeKind kind);
std::vector<const Node*> findAll(const Node& root, NodeKind kind);

// Presses `title` in `root`: runs its action when it exists and is enabled. Returns whether it ran.
bool pressButton(const Node& root, const std::string& title);

// The sort order after the user clicks the header of `column`: a click on the first key's column
// flips its direction; any other sortable column becomes the first key, ascending, ahead of the
// rest. Unchanged for a column without a sort key.
std::vector<SortKey> sortOrderAfterClickingColumn(const TableModel& model, std::size_t column);

}  // namespace platform::macos::ui
