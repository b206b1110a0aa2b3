/*
 * Builds the status menu's items once, in the constructor, and afterwards changes them in place
 * from a snapshot of the state. The constructor fixes the order of the entries. refresh() rewrites
 * the status, error and address lines, then leaves the parts of varying length to
 * rebuildWarnings() and rebuildInterfaces(). Warnings are replaced on each refresh and find their
 * place by the error line; the interface list is remembered and replaced only when it or the
 * selection differs.
 */
#include "host-app/app/StatusMenu.h"

#include <utility>
#include <variant>

#include "platform/macos/appkit/Image.h"

namespace norvo::app {

using platform::macos::Color;
using platform::macos::ControlState;
using platform::macos::Image;
using platform::macos::Menu;
using platform::macos::MenuItem;

namespace {

// With the default empty selector and target the item carries no command, as for the two entries
// that only open a submenu.
std::shared_ptr<MenuItem> item(std::string title, const char* symbolName = nullptr,
                               std::weak_ptr<platform::macos::ActionTarget> target = {}, std::string selector = {},
                               std::string key = {}) {
  auto made = MenuItem::create(std::move(title), std::move(selector), std::move(key));
  if (symbolName != nullptr) made->setImage(Image::systemSymbol(symbolName));
  made->setTarget(std::move(target));
  return made;
}

std::shared_ptr<MenuItem> disabledItem(std::string title) {
  auto made = MenuItem::create(std::move(title));
  made->setEnabled(false);
  return made;
}

// A symbol drawn in one palette colour; none when the system lacks the symbol.
std::optional<Image> tintedSymbol(const char* name, Color color) {
  auto symbol = Image::systemSymbol(name);
  if (!symbol) return std::nullopt;
  return symbol->withPaletteColors({color});
}

// Starting is the fall-through case here and in titleFor, so a new case of the state would show as
// yellow "Starting..." until both handle it.
Color colorFor(const ServerState& state) {
  if (state.isRunning()) return Color::green;
  if (state.isError()) return Color::red;
  return Color::yellow;
}

const char* titleFor(const ServerState& state) {
  if (state.isRunning()) return "Running";
  if (state.isError()) return "Error";
  return "Starting...";
}

std::string trimmed(const std::string& text) {
  constexpr const char* whiteSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(whiteSpace);
  // Empty or all-blank text must leave here: substr would throw when given npos as its start.
  if (first == std::string::npos) return {};
  // For " 1.2\n" the first kept index is 1 and the last is 3, so the length is 3 - 1 + 1 = 3 and
  // "1.2" remains.
  return text.substr(first, text.find_last_not_of(whiteSpace) - first + 1);
}

}  // namespace

std::string versionText(const std::optional<platform::macos::PropertyValue>& shortVersion) {
  if (shortVersion) {
    // A property of another type gives null here and ends as "Unknown", like a missing one.
    if (const auto* text = std::get_if<std::string>(&*shortVersion)) {
      if (std::string version = trimmed(*text); !version.empty()) return "Version: " + version;
    }
  }
  return "Version: Unknown";
}

StatusMenu::StatusMenu(Targets targets, std::string versionLine, bool withDebugItem)
    : targets_(std::move(targets)), menu_(Menu::create()) {
  // Refers to the member, since the parameter of the same content has already been moved from.
  const auto& commands = targets_.commands;
  statusItem_ = disabledItem("Starting...");
  statusItem_->setImage(tintedSymbol("circle.fill", Color::yellow));
  errorDetailsItem_ = disabledItem("");
  // The hidden line still holds its place in the menu, because warnings are positioned relative to
  // it.
  errorDetailsItem_->setHidden(true);
  openWebAppItem_ = item("Open Norvo Web App", "safari", commands, Selectors::openWebApp);
  openMobileAppItem_ = item("Open Norvo Mobile App", "arrow.up.forward.app", commands, Selectors::openMobileApp);

  networkMenu_ = Menu::create("Network");
  networkItem_ = item("Network", "network");
  ipItem_ = item("IP: Unavailable", nullptr, commands, Selectors::copyIP, "c");
  ipItem_->setImage(Image::systemSymbol("doc.on.doc", "Copy IP Address"));
  ipItem_->setEnabled(false);
  interfacesMenu_ = Menu::create("Network Interface");
  interfacesItem_ = item("Network Interface");
  networkMenu_->addItem(ipItem_);
  networkMenu_->addItem(MenuItem::separator());
  networkMenu_->addItem(interfacesItem_);
  interfacesItem_->setSubmenu(interfacesMenu_);
  networkItem_->setSubmenu(networkMenu_);

  versionItem_ = disabledItem(std::move(versionLine));
  checkForUpdatesItem_ = item("Check for Updates...", nullptr, targets_.updater, Selectors::checkForUpdates);
  aboutItem_ = item("About", "info.circle", commands, Selectors::showAboutPanel);
  // Without the debug item the pointer stays null, which is what hasDebugItem() reports and what
  // keeps it out of the menu below.
  if (withDebugItem) openDebugWindowItem_ = item("Open Debug window", "ladybug", commands, Selectors::openDebugWindow);
  auto quitItem = item("Quit", "xmark", targets_.application, Selectors::terminate, "q");

  for (const auto& entry : {statusItem_, errorDetailsItem_, MenuItem::separator(), openWebAppItem_, openMobileAppItem_,
                            MenuItem::separator(), networkItem_, MenuItem::separator(), versionItem_,
                            checkForUpdatesItem_, MenuItem::separator(), aboutItem_}) {
    menu_->addItem(entry);
  }
  if (openDebugWindowItem_) menu_->addItem(openDebugWindowItem_);
  menu_->addItem(std::move(quitItem));
}

void StatusMenu::refresh(const StatusMenuInputs& inputs) {
  const ServerState& state = inputs.serverState;
  openWebAppItem_->setEnabled(state.isRunning());
  statusItem_->setTitle(titleFor(state));
  statusItem_->setImage(tintedSymbol("circle.fill", colorFor(state)));
  if (state.isError()) {
    errorDetailsItem_->setTitle(state.errorMessage());
    errorDetailsItem_->setHidden(false);
  } else {
    // The old message stays in the hidden item; the next error replaces it before the line is
    // shown again.
    errorDetailsItem_->setHidden(true);
  }
  rebuildWarnings(inputs.warnings);

  // Depends on the address alone, not on the case: a starting or failed server with a known
  // address can still have it copied.
  if (const auto address = state.ipAddress()) {
    ipItem_->setTitle("IP: " + *address);
    ipItem_->setEnabled(true);
  } else {
    ipItem_->setTitle("IP: Unavailable");
    ipItem_->setEnabled(false);
  }

  // The remembered list has no value before the first refresh, so that one builds the submenu even
  // for an empty list and no selection.
  if (!lastKnownInterfaces_ || *lastKnownInterfaces_ != inputs.availableNetworkInterfaces ||
      lastKnownSelectedId_ != inputs.selectedNetworkInterfaceId) {
    lastKnownInterfaces_ = inputs.availableNetworkInterfaces;
    lastKnownSelectedId_ = inputs.selectedNetworkInterfaceId;
    rebuildInterfaces(inputs.availableNetworkInterfaces, inputs.selectedNetworkInterfaceId);
  }
}

void StatusMenu::rebuildWarnings(const std::vector<std::string>& warnings) {
  // The old lines must leave the menu before the vector is cleared, as it is the only record of
  // which entries are warnings.
  for (const auto& warning : warningItems_) menu_->removeItem(*warning);
  warningItems_.clear();
  // With the error line at index 1, warning A goes in at 2; B then also goes in at 2 and pushes A
  // to 3, so the menu shows the last warning first. The error line is never removed, so its index
  // exists.
  for (const std::string& text : warnings) {
    auto line = disabledItem(text);
    line->setImage(tintedSymbol("exclamationmark.triangle.fill", Color::yellow));
    // Each goes directly below the error line, above the ones inserted before it.
    menu_->insertItem(line, *menu_->indexOfItem(*errorDetailsItem_) + 1);
    warningItems_.push_back(std::move(line));
  }
}

void StatusMenu::rebuildInterfaces(const std::vector<vm::NetworkInterface>& interfaces,
                                   const std::optional<std::string>& selected) {
  interfacesMenu_->removeAllItems();
  if (interfaces.empty()) {
    interfacesMenu_->addItem(disabledItem("No interfaces available"));
    // The placeholder is disabled and carries no command, so it cannot be chosen as an interface.
    return;
  }
  for (const auto& interface : interfaces) {
    auto entry = item(interface.displayName, nullptr, targets_.commands, Selectors::interfaceSelected);
    // The id travels with the entry, so the command does not have to find the interface by its
    // displayed title.
    entry->setRepresentedObject(interface.id);
    // No selection equals no id, and a selected id absent from the list matches none, so in both
    // cases every entry is off.
    entry->setState(selected == interface.id ? ControlState::on : ControlState::off);
    interfacesMenu_->addItem(std::move(entry));
  }
}

}  // namespace norvo::app
