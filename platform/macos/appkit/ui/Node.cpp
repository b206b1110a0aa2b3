/*
 * Builds trees of nodes, searches them and plays clicks on them. The factories fill a default node
 * with the fields its kind uses, and the modifiers change that temporary in place and hand it on,
 * so a chain moves one node along. Every query runs through the same depth-first walk and returns
 * pointers into the tree, which are valid only while that tree lives unchanged. A button press
 * runs the action stored in the node, while a header click only computes a new sort order.
 */
#include "platform/macos/appkit/ui/Node.h"

#include <algorithm>

namespace platform::macos::ui {

// Returns a reference to the temporary itself, as the other modifiers do: store the end of a chain
// in a Node by value, since a reference to it dangles after the full expression.
Node&& Node::withPadding(double points) && {
  padding = points;
  return std::move(*this);
}
Node&& Node::withFrame(Frame value) && {
  frame = value;
  return std::move(*this);
}
Node&& Node::withForeground(Color color) && {
  foreground = color;
  return std::move(*this);
}
Node&& Node::withFont(Font value) && {
  font = value;
  return std::move(*this);
}
Node&& Node::withMonospacedDigits() && {
  monospacedDigits = true;
  return std::move(*this);
}
Node&& Node::withOpacity(double value) && {
  opacity = value;
  return std::move(*this);
}
Node&& Node::withControlSize(ControlSize size) && {
  controlSize = size;
  return std::move(*this);
}
// Sticky, unlike the modifiers that overwrite: disabled(true).disabled(false) stays disabled.
Node&& Node::disabled(bool value) && {
  isDisabled = isDisabled || value;
  return std::move(*this);
}
Node&& Node::withTransition(Transition value) && {
  transition = value;
  return std::move(*this);
}
Node&& Node::animated() && {
  animatesChanges = true;
  return std::move(*this);
}
Node&& Node::liveFigure() && {
  isLiveFigure = true;
  return std::move(*this);
}
// Held through a pointer because a Node cannot contain a Node by value. Copies of this node share
// the overlay, and a second call replaces the first.
Node&& Node::overlay(Node node, Alignment alignment) && {
  overlayNode = std::make_shared<Node>(std::move(node));
  overlayAlignment = alignment;
  return std::move(*this);
}

namespace {

Node leaf(NodeKind kind, std::string value = {}) {
  Node node;
  node.kind = kind;
  node.text = std::move(value);
  return node;
}

Node stack(NodeKind kind, std::vector<Node> children, double spacing) {
  Node node = leaf(kind);
  node.children = std::move(children);
  node.spacing = spacing;
  return node;
}

// Calls `visit` on every node of the tree until it returns true.
bool visitAll(const Node& node, const std::function<bool(const Node&)>& visit) {
  // Parents come before their descendants; a true result returns through every level of the
  // recursion and ends the walk.
  if (visit(node)) return true;
  for (const Node& child : node.children) {
    if (visitAll(child, visit)) return true;
  }
  for (const auto& row : node.gridRows) {
    for (const Node& cell : row) {
      if (visitAll(cell, visit)) return true;
    }
  }
  if (node.tableModel) {
    for (const auto& row : node.tableModel->rows) {
      for (const Node& cell : row) {
        if (visitAll(cell, visit)) return true;
      }
    }
  }
  // The overlay comes last, so a match in the content beneath it is found first.
  return node.overlayNode && visitAll(*node.overlayNode, visit);
}

// Stops at the first match in walk order; null when nothing matches.
const Node* findMatching(const Node& root, const std::function<bool(const Node&)>& matches) {
  const Node* found = nullptr;
  visitAll(root, [&](const Node& node) {
    if (!matches(node)) return false;
    found = &node;
    return true;
  });
  return found;
}

}  // namespace

Node vstack(HorizontalAlignment alignment, double spacing, std::vector<Node> children) {
  Node node = stack(NodeKind::vstack, std::move(children), spacing);
  node.horizontalAlignment = alignment;
  return node;
}

Node hstack(VerticalAlignment alignment, double spacing, std::vector<Node> children) {
  Node node = stack(NodeKind::hstack, std::move(children), spacing);
  node.verticalAlignment = alignment;
  return node;
}

Node text(std::string value) { return leaf(NodeKind::text, std::move(value)); }

Node button(std::string title, std::function<void()> action) {
  Node node = leaf(NodeKind::button, std::move(title));
  node.action = std::move(action);
  return node;
}

Node symbol(std::string name) { return leaf(NodeKind::symbol, std::move(name)); }
Node circle() { return leaf(NodeKind::circle); }
Node spacer() { return leaf(NodeKind::spacer); }
Node progress() { return leaf(NodeKind::progress); }

Node groupBox(std::string title, Node content) {
  Node node = leaf(NodeKind::groupBox, std::move(title));
  node.children.push_back(std::move(content));
  return node;
}

// Cells go into gridRows, not children, so code that walks only the children misses them. The row
// spacing is kept in `spacing`.
Node grid(double columnSpacing, double rowSpacing, std::vector<std::vector<Node>> rows) {
  Node node = leaf(NodeKind::grid);
  node.columnSpacing = columnSpacing;
  node.spacing = rowSpacing;
  node.gridRows = std::move(rows);
  return node;
}

// Copies of the node share this one model.
Node table(TableModel model) {
  Node node = leaf(NodeKind::table);
  node.tableModel = std::make_shared<TableModel>(std::move(model));
  return node;
}

// The symbol is a child node, so findFirst can reach it. Title and description are plain fields of
// this node, which findText does not match.
Node contentUnavailable(std::string title, std::string symbolName, std::string description) {
  Node node = leaf(NodeKind::contentUnavailable, std::move(title));
  node.detail = std::move(description);
  node.children.push_back(symbol(std::move(symbolName)));
  return node;
}

const Node* findText(const Node& root, const std::string& value) {
  return findMatching(root, [&](const Node& node) { return node.kind == NodeKind::text && node.text == value; });
}

// Takes the first button with exactly this title, even a disabled one; a later enabled button of
// the same title is not considered.
const Node* findButton(const Node& root, const std::string& title) {
  return findMatching(root, [&](const Node& node) { return node.kind == NodeKind::button && node.text == title; });
}

const Node* findFirst(const Node& root, NodeKind kind) {
  return findMatching(root, [&](const Node& node) { return node.kind == kind; });
}

std::vector<const Node*> findAll(const Node& root, NodeKind kind) {
  std::vector<const Node*> found;
  visitAll(root, [&](const Node& node) {
    if (node.kind == kind) found.push_back(&node);
    // Returning false keeps the walk going through the whole tree.
    return false;
  });
  return found;
}

bool pressButton(const Node& root, const std::string& title) {
  const Node* target = findButton(root, title);
  if (!target || target->isDisabled || !target->action) return false;
  const auto action = target->action;  // the action may rebuild the tree that holds it
  action();
  return true;
}

// With the order a, b (both ascending), a click on b gives b, a; a second click gives b
// descending, then a.
std::vector<SortKey> sortOrderAfterClickingColumn(const TableModel& model, std::size_t column) {
  std::vector<SortKey> order = model.sortOrder;
  if (column >= model.columns.size() || model.columns[column].sortKey.empty()) return order;
  const std::string& key = model.columns[column].sortKey;
  if (!order.empty() && order.front().key == key) {
    order.front().ascending = !order.front().ascending;
    return order;
  }
  // Drops the key's older entry before it goes to the front, so it is not listed twice.
  std::erase_if(order, [&](const SortKey& each) { return each.key == key; });
  order.insert(order.begin(), SortKey{key, true});
  return order;
}

}  // namespace platform::macos::ui
