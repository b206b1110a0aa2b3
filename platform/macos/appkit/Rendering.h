#pragma once
// The object model as text, one line per visible thing: what the console front end prints and
// what tests compare against.
//
//   renderMenu(menu):
//     1  Running  <circle.fill green>  (disabled)
//        ----
//     2  Open Norvo Web App  <safari>
//     4  Network  <network>  >
//       4.1  IP: 10.0.0.5  <doc.on.doc>  [c]
//       4.2  Network Interface  >
//         4.2.1  ✓ Ethernet
//
// Only visible items are shown and numbered; separators are shown without a number. The numbers
// are the paths that menuItemAtPath() takes.
//
// Thread safety: main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/macos/appkit/Menu.h"
#include "platform/macos/appkit/StatusBar.h"
#include "platform/macos/appkit/View.h"
#include "platform/macos/appkit/Window.h"
#include "platform/macos/appkit/ui/Node.h"

namespace platform::macos {

// One line per visible item of `menu` and of its submenus, indented and numbered as above.
std::vector<std::string> renderMenu(const Menu& menu);
// One line for a menu item alone, without number: "✓ Ethernet", "IP: Unavailable  <doc.on.doc>
// [c]  (disabled)".
std::string renderMenuItem(const MenuItem& item);
// The visible item at a 1-based path such as {4, 2, 1}, counted as renderMenu numbers them;
// null when there is none.
std::shared_ptr<MenuItem> menuItemAtPath(const Menu& menu, const std::vector<int>& path);
// "status item: image MenuBarIcon, alpha 1.00" (or "no image", "no button").
std::string renderStatusItem(const StatusItem& item);

// What a rendering shows: everything, or the outline, which leaves out the nodes marked as live
// figures (Node::liveFigure), so it changes only when buttons, states and messages do.
enum class RenderForm { full, outline };

// A rendering's form, and how many rows of each table it shows at most (the rows left out are
// counted in one line, followed by `hiddenRowsHint` when given).
struct RenderOptions {
  RenderOptions(RenderForm renderForm = RenderForm::full) : form(renderForm) {}  // NOLINT: a form alone converts
  RenderForm form;
  std::optional<std::size_t> tableRows;
  std::string hiddenRowsHint;
};

// The visible content of a retained view tree; declarative content through renderNode.
std::vector<std::string> renderView(const View& view, const RenderOptions& form = {});
// The visible content of a declarative tree: stacks flattened, rows on one line, group boxes as
// headed sections, grids and tables as aligned columns; transparent nodes are left out.
std::vector<std::string> renderNode(const ui::Node& node, const RenderOptions& form = {});
// `window "Debug" (key)` followed by its content, indented.
std::vector<std::string> renderWindow(const Window& window, const RenderOptions& form = {});

}  // namespace platform::macos
