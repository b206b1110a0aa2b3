/*
 * Connects the status menu to the application state. Before the menu is shown, its entries are
 * refreshed from the state's current values; chosen entries come back through performAction() as
 * selectors. Separately, changes of the server state drive a pulse of the status item's button,
 * which runs as its own coroutine and shares only a cancel flag with the delegate. The debug
 * window is created on demand and dropped when it closes.
 */
#include "host-app/app/MenuDelegate.h"

#include <any>
#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "host-app/app/AppDelegate.h"
#include "platform/macos/appkit/AnimationContext.h"
#include "platform/macos/appkit/Application.h"
#include "platform/macos/appkit/Workspace.h"
#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/network/URL.h"
#include "host-app/runtime/Hop.h"

namespace norvo::app {

using boost::asio::awaitable;
using platform::macos::ActionSender;
using platform::macos::Application;
using platform::macos::URL;
using platform::macos::Workspace;

// Shared by the delegate, which sets the flag, and the coroutine, which reads it between
// animations. Each pulse has its own, so cancelling one can't stop a later one.
struct MenuDelegate::PulseTask {
  bool cancelled = false;
};

namespace {

// The application delegate, when the application's delegate is one.
std::shared_ptr<AppDelegate> applicationDelegate() {
  return std::dynamic_pointer_cast<AppDelegate>(Application::shared()->delegate());
}

void openURL(const char* text) {
  if (auto url = URL::parse(text)) Workspace::shared().open(*url);
}

}  // namespace

std::shared_ptr<MenuDelegate> MenuDelegate::create(std::shared_ptr<AppState> appState, Environment environment) {
  // The wiring below needs shared and weak pointers to the delegate, which don't exist inside its
  // constructor; hence this second phase.
  auto delegate = std::shared_ptr<MenuDelegate>(new MenuDelegate(std::move(appState), std::move(environment)));

  StatusMenu::Targets targets;
  targets.commands = delegate;
  if (auto appDelegate = applicationDelegate()) targets.updater = appDelegate->updaterController();
  targets.application = Application::shared();
  delegate->statusMenu_ = std::make_unique<StatusMenu>(
      std::move(targets), versionText(platform::macos::Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString")),
      delegate->preferences_.getDebugWindowEnabled());
  delegate->menu()->setDelegate(delegate);

  // Applied once by hand in case the server is starting already. Running the rule again for an
  // unchanged state does nothing, so an extra notification is harmless.
  delegate->applyPulseRule();
  delegate->observationTask_ = delegate->appState_->serverState().observe(
      [weak = std::weak_ptr(delegate)](const ServerState&) {
        if (auto self = weak.lock()) self->applyPulseRule();
      });
  return delegate;
}

MenuDelegate::MenuDelegate(std::shared_ptr<AppState> appState, Environment environment)
    : appState_(std::move(appState)),
      environment_(std::move(environment)),
      preferences_(vm::preferences()),
      logger_(platform::macos::mainBundleIdentifier(), "MenuDelegate") {}

MenuDelegate::~MenuDelegate() {
  // The coroutine co-owns the task and may be in the middle of an animation, so it is told to end
  // rather than destroyed.
  if (statusItemPulsingTask_) statusItemPulsingTask_->cancelled = true;
}

void MenuDelegate::menuNeedsUpdate(platform::macos::Menu& /*menu*/) {
  statusMenu_->refresh(StatusMenuInputs{appState_->serverState().get(), appState_->warnings().get(),
                                        appState_->availableNetworkInterfaces().get(),
                                        appState_->selectedNetworkInterfaceId().get()});
}

bool MenuDelegate::performAction(std::string_view selector, ActionSender sender) {
  using Selectors = StatusMenu::Selectors;
  if (selector == Selectors::openWebApp) {
    openWebApp();
  } else if (selector == Selectors::openMobileApp) {
    openMobileApp();
  } else if (selector == Selectors::copyIP) {
    copyIP();
  } else if (selector == Selectors::showAboutPanel) {
    showAboutPanel();
  } else if (selector == Selectors::openDebugWindow) {
    openDebugWindow();
  } else if (selector == Selectors::interfaceSelected) {
    const auto* item = sender.menuItem();
    // An entry that carries no interface id does nothing.
    if (const auto* id = item ? std::any_cast<std::string>(&item->representedObject()) : nullptr) {
      appState_->selectNetworkInterface(*id);
    }
  } else {
    return false;
  }
  return true;
}

void MenuDelegate::openWebApp() { openURL(webAppURL); }

void MenuDelegate::openMobileApp() {
  const auto app = URL::parse(mobileAppURL);
  // The app's own URL is used only if some installed application can open it; otherwise the store
  // page opens.
  openURL(app && Workspace::shared().urlForApplicationToOpen(*app) ? mobileAppURL : mobileAppStoreURL);
}

void MenuDelegate::copyIP() { appState_->copyIPAddress(); }

void MenuDelegate::showAboutPanel() {
  auto application = Application::shared();
  application->activate(true);
  application->orderFrontStandardAboutPanel();
}

void MenuDelegate::openDebugWindow() {
  if (!statusMenu_->hasDebugItem()) return;
  if (!debugWindowController_) {
    // A copy, so that the stored environment stays as it was for the next window.
    DebugWindowModel::Environment environment = environment_.debugWindow;
    // The machine is looked up at each call rather than captured once, so the window follows a
    // machine that is made or replaced later. The state is held weakly, so an open window doesn't
    // keep it alive.
    environment.currentMachine = [state = std::weak_ptr(appState_), guestOf = environment_.debugGuestOf]()
        -> std::shared_ptr<DebugWindowGuest> {
      const auto appState = state.lock();
      if (!appState || !guestOf) return nullptr;
      const auto& machine = appState->vm().get();
      return machine ? guestOf(machine) : nullptr;
    };
    debugWindowController_ = DebugWindowController::makeWithNewWindow(std::move(environment));
    // Dropping the controller on close makes the next request build a fresh window and model;
    // while the window is open, a request only brings it to the front.
    debugWindowController_->setOnClose([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->debugWindowController_.reset();
    });
  }
  debugWindowController_->window()->makeKeyAndOrderFront();
  Application::shared()->activate(true);
}

// Keeps one rule: a current pulse task exists exactly while the server is starting.
void MenuDelegate::applyPulseRule() {
  if (!appState_->serverState().get().isStarting()) {
    // The pointer is cleared along with the cancelling, so that a later start finds none and
    // begins a new pulse.
    if (auto task = std::exchange(statusItemPulsingTask_, nullptr)) task->cancelled = true;
    return;
  }
  // Changes within the starting phase arrive here too and must not start a second pulse.
  if (statusItemPulsingTask_) return;
  statusItemPulsingTask_ = std::make_shared<PulseTask>();
  vm::startTask(Application::shared()->mainExecutor(), pulse(statusItemPulsingTask_), logger_, "status item pulse");
}

awaitable<void> MenuDelegate::pulse(std::shared_ptr<PulseTask> task) {
  std::shared_ptr<platform::macos::Button> button;
  {
    // Only the button is kept, so the pulse never holds the delegate or what it owns.
    const auto appDelegate = applicationDelegate();
    if (appDelegate && appDelegate->statusItem()) button = appDelegate->statusItem()->button();
  }
  if (!button) co_return;

  auto& animations = platform::macos::AnimationContext::shared();
  const platform::macos::AnimationGroup step{std::chrono::seconds(1), platform::macos::TimingFunction::easeInEaseOut};
  // One round takes two seconds: one to fade to 0.4 and one to return to 1.0. The flag is checked
  // after each half, so a cancelled pulse ends within about a second.
  while (!task->cancelled) {
    co_await animations.asyncRunAnimationGroup(step, [&] { button->setAlphaValue(0.4); }, boost::asio::use_awaitable);
    if (task->cancelled) break;
    co_await animations.asyncRunAnimationGroup(step, [&] { button->setAlphaValue(1.0); }, boost::asio::use_awaitable);
  }
  // A pulse cancelled after the first half leaves the button at 0.4; this makes it fully opaque
  // again.
  button->setAlphaValue(1.0);
}

}  // namespace norvo::app
