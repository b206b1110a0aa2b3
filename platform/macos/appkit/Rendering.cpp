#include "platform/macos/appkit/Rendering.h"

#include <algorithm>
#include <cstdio>

#include "platform/macos/appkit/HostingController.h"
#include "platform/macos/appkit/MainThread.h"

namespace platform::macos {
namespace {

std::string indent(std::size_t depth) { return std::string(depth * 2, ' '); }

std::string keyName(const std::string& key) {
  if (key == "\r") return "Return";
  if (key == "\x1b") return "Escape";
  return key;
}

// Numbers restart at 1 in each submenu and are appended to the parent's path. For Open, a
// separator, a hidden item and Tools, the paths are 1 for Open and 2 for Tools, and the first item
// under Tools is 2.1.
void renderMenuInto(const Menu& menu, const std::string& prefix, std::size_t depth, std::vector<std::string>& lines) {
  int number = 0;
  for (const auto& item : menu.items()) {
    if (item->isHidden()) continue;
    if (item->isSeparatorItem()) {
      lines.push_back(indent(depth) + "   ----");
      continue;
    }
    const std::string path = prefix + std::to_string(++number);
    lines.push_back(indent(depth) + path + "  " + renderMenuItem(*item));
    if (item->submenu()) renderMenuInto(*item->submenu(), path + ".", depth + 1, lines);
  }
}

using Lines = std::vector<std::string>;

// The node's lines joined into one, for a row.
std::string inlineText(const ui::Node& node, const RenderOptions& form) {
  std::string joined;
  for (const std::string& line : renderNode(node, form)) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (!joined.empty()) joined += "  ";
    joined += line.substr(start);
  }
  return joined;
}

// Rows of cells as lines with each column padded to its widest cell.
Lines alignedColumns(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length. Columns new to `widths` start at 0 and the existing widths are
    // kept.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  Lines lines;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Two spaces separate the columns. A cell of 3 characters in a column 9 wide gets 9 - 3 + 2
      // = 8 spaces; the last cell of a row gets none, so lines carry no trailing padding.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> cellTexts(const std::vector<ui::Node>& row, const RenderOptions& form) {
  std::vector<std::string> cells;
  for (const ui::Node& cell : row) cells.push_back(inlineText(cell, form));
  return cells;
}

Lines renderTable(const ui::TableModel& model, const RenderOptions& form) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header;
  for (const ui::TableColumn& column : model.columns) {
    std::string title = column.title;
    if (!model.sortOrder.empty() && !column.sortKey.empty() && model.sortOrder.front().key == column.sortKey) {
      title += model.sortOrder.front().ascending ? " ^" : " v";
    }
    header.push_back(title);
  }
  rows.push_back(header);
  const std::size_t shown = std::min(model.rows.size(), form.tableRows.value_or(model.rows.size()));
  for (std::size_t i = 0; i < shown; ++i) rows.push_back(cellTexts(model.rows[i], form));
  Lines lines = alignedColumns(rows);
  if (shown < model.rows.size()) {
    lines.push_back("... " + std::to_string(model.rows.size() - shown) + " more rows not shown" +
                    (form.hiddenRowsHint.empty() ? "" : "; " + form.hiddenRowsHint));
  }
  return lines;
}

void appendIndented(Lines& lines, const Lines& more, std::size_t depth) {
  for (const std::string& line : more) lines.push_back(indent(depth) + line);
}

Lines renderNodeContent(const ui::Node& node, const RenderOptions& form) {
  using ui::NodeKind;
  switch (node.kind) {
    case NodeKind::vstack: {
      Lines lines;
      for (const ui::Node& child : node.children) appendIndented(lines, renderNode(child, form), 0);
      return lines;
    }
    case NodeKind::hstack: {
      std::string row;
      for (const ui::Node& child : node.children) {
        const std::string part = inlineText(child, form);
        if (part.empty()) continue;
        if (!row.empty()) row += "  ";
        row += part;
      }
      return row.empty() ? Lines{} : Lines{row};
    }
    case NodeKind::text: {
      if (node.foreground && *node.foreground != Color::secondary) {
        return {node.text + " (" + std::string(colorName(*node.foreground)) + ")"};
      }
      return {node.text};
    }
    case NodeKind::button: return {"[" + node.text + (node.isDisabled ? " (disabled)]" : "]")};
    case NodeKind::symbol: {
      std::string text = "<" + node.text;
      if (node.foreground) text += " " + std::string(colorName(*node.foreground));
      return {text + ">"};
    }
    case NodeKind::circle: return {"<circle " + std::string(colorName(node.foreground.value_or(Color::gray))) + ">"};
    case NodeKind::spacer: return {};
    case NodeKind::progress: return {"(busy)"};
    case NodeKind::groupBox: {
      Lines lines{"== " + node.text + " =="};
      for (const ui::Node& child : node.children) appendIndented(lines, renderNode(child, form), 1);
      return lines;
    }
    case NodeKind::grid: {
      std::vector<std::vector<std::string>> rows;
      for (const auto& row : node.gridRows) rows.push_back(cellTexts(row, form));
      return alignedColumns(rows);
    }
    case NodeKind::table: return renderTable(*node.tableModel, form);
    case NodeKind::contentUnavailable: {
      const std::string symbolText = node.children.empty() ? std::string{} : inlineText(node.children.front(), form) + " ";
      return {symbolText + node.text, node.detail};
    }
  }
  return {};
}

}  // namespace

// The order is check mark, title, image, key, disabled note and submenu arrow. A checked, disabled
// item "Start" with key "s" gives "✓ Start  [s]  (disabled)".
std::string renderMenuItem(const MenuItem& item) {
  NORVO_ASSERT_MAIN_THREAD();
  std::string line;
  if (item.state() == ControlState::on) line += "✓ ";
  if (item.state() == ControlState::mixed) line += "- ";
  line += item.title();
  if (item.image()) line += "  <" + item.image()->describe() + ">";
  if (!item.keyEquivalent().empty()) line += "  [" + keyName(item.keyEquivalent()) + "]";
  if (!item.isEnabled()) line += "  (disabled)";
  if (item.submenu()) line += "  >";
  return line;
}

std::vector<std::string> renderMenu(const Menu& menu) {
  NORVO_ASSERT_MAIN_THREAD();
  std::vector<std::string> lines;
  renderMenuInto(menu, "", 0, lines);
  return lines;
}

// Each step picks a one-based number at its level: {2, 1} takes the second numbered item, then the
// first in its submenu. An empty path, a number out of range or a step below an item without a
// submenu gives null.
std::shared_ptr<MenuItem> menuItemAtPath(const Menu& menu, const std::vector<int>& path) {
  NORVO_ASSERT_MAIN_THREAD();
  const Menu* level = &menu;
  std::shared_ptr<MenuItem> found;
  for (std::size_t depth = 0; depth < path.size(); ++depth) {
    if (!level) return nullptr;
    found = nullptr;
    int number = 0;
    for (const auto& item : level->items()) {
      // Has to skip the same items as renderMenuInto(), or a printed number would select a
      // different item.
      if (item->isHidden() || item->isSeparatorItem()) continue;
      if (++number == path[depth]) {
        found = item;
        break;
      }
    }
    if (!found) return nullptr;
    // The raw pointer stays valid because the item owns its submenu and the menu above still holds
    // the item.
    level = found->submenu().get();
  }
  return found;
}

std::string renderStatusItem(const StatusItem& item) {
  NORVO_ASSERT_MAIN_THREAD();
  const auto& button = item.button();
  if (!button) return "status item: no button";
  char alpha[16];
  // Two decimals keep the output uniform: 0.5 prints as 0.50.
  std::snprintf(alpha, sizeof alpha, "%.2f", button->alphaValue());
  const std::string image = button->image() ? "image " + button->image()->describe() : "no image";
  return "status item: " + image + ", alpha " + alpha;
}

std::vector<std::string> renderView(const View& view, const RenderOptions& form) {
  NORVO_ASSERT_MAIN_THREAD();
  if (view.alphaValue() == 0) return {};
  if (const auto* hosting = dynamic_cast<const HostingView*>(&view)) return renderNode(hosting->body(), form);
  if (const auto* label = dynamic_cast<const TextField*>(&view)) return {label->stringValue()};
  if (const auto* button = dynamic_cast<const Button*>(&view)) {
    std::string text = "[" + button->title();
    if (!button->keyEquivalent().empty()) text += " (" + keyName(button->keyEquivalent()) + ")";
    if (!button->isEnabled()) text += " (disabled)";
    return {text + "]"};
  }
  std::vector<std::string> lines;
  for (const auto& child : view.subviews()) appendIndented(lines, renderView(*child, form), 0);
  return lines;
}

std::vector<std::string> renderNode(const ui::Node& node, const RenderOptions& form) {
  if (node.opacity == 0 || (form.form == RenderForm::outline && node.isLiveFigure)) return {};
  Lines lines = renderNodeContent(node, form);
  if (node.overlayNode) {
    const std::string overlay = inlineText(*node.overlayNode, form);
    if (!overlay.empty()) lines.insert(lines.begin(), overlay);
  }
  return lines;
}

std::vector<std::string> renderWindow(const Window& window, const RenderOptions& form) {
  NORVO_ASSERT_MAIN_THREAD();
  std::vector<std::string> lines{"window \"" + window.title() + "\"" + (window.isKeyWindow() ? " (key)" : "")};
  appendIndented(lines, renderView(*window.contentView(), form), 1);
  return lines;
}

}  // namespace platform::macos
