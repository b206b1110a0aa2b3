/*
 * Turns the debug model's current state into a node tree: the service box, then an error line if
 * there is one, then the memory figures and the process table. Data goes one way: the model
 * reports a change, the view invalidates itself, and body() reads the model afresh. Button presses
 * and new sort orders go back as calls on the model, which lead to the next change. appear() and
 * disappear() bound the refresh loop. The callbacks given out here hold the view or the model
 * weakly, so they don't extend its life.
 */
#include "host-app/app/DebugWindowView.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "platform/macos/appkit/ui/ByteCountFormat.h"

namespace norvo::app {

using namespace platform::macos::ui;
using platform::macos::Color;
using platform::macos::ControlSize;

namespace {

// `a - b`, or 0 when b is larger.
std::uint64_t differenceOrZero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

Node secondaryLabel(std::string value) { return text(std::move(value)).withForeground(Color::secondary); }

// Monospaced digits keep a figure's width steady while its digits change from one refresh to the
// next.
Node figure(std::uint64_t bytes) { return text(formatByteCount(bytes)).withMonospacedDigits(); }

Frame fullWidthLeading() {
  Frame frame;
  frame.maxWidth = infinity;
  frame.alignment = Alignment::leading;
  return frame;
}

}  // namespace

// The formatter takes a signed count, so the value is capped before the cast: 2^63 is shown as
// 2^63 - 1 instead of turning negative.
std::string formatByteCount(std::uint64_t count) {
  constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
  return formatMemoryByteCount(static_cast<std::int64_t>(std::min(count, largest)));
}

std::shared_ptr<DebugWindowView> DebugWindowView::create(DebugWindowModel::Environment environment) {
  auto view = std::shared_ptr<DebugWindowView>(new DebugWindowView());
  // The view has to exist before its model, because the model's change callback needs a pointer to
  // it. That pointer is weak: a strong one would close a cycle from view to model to callback and
  // back, and neither would be freed.
  view->model_ = DebugWindowModel::create(std::move(environment), [weak = std::weak_ptr(view)] {
    if (auto self = weak.lock()) self->invalidate();
  });
  return view;
}

void DebugWindowView::appear() { model_->startRefreshing(); }

void DebugWindowView::disappear() { model_->stopRefreshing(); }

Node DebugWindowView::body() {
  std::vector<Node> sections;
  sections.push_back(serviceSection());
  // An error doesn't replace the memory sections; whatever report the model still holds stays
  // visible below it.
  if (model_->errorMessage()) sections.push_back(text(*model_->errorMessage()).withForeground(Color::red));
  appendMemorySections(sections);

  Frame filling;
  filling.maxWidth = infinity;
  filling.maxHeight = infinity;
  filling.alignment = Alignment::topLeading;
  // The spinner stays in the tree and only its opacity switches between 0 and 1, which leaves a
  // node to fade. As an overlay it takes no room from the sections.
  Node loading = progress()
                     .withControlSize(ControlSize::small)
                     .withPadding(16)
                     .withOpacity(model_->isLoading() ? 1 : 0)
                     .animated()
                     .liveFigure();
  return vstack(HorizontalAlignment::leading, 12, std::move(sections))
      .withPadding(16)
      .withFrame(filling)
      .overlay(std::move(loading), Alignment::topTrailing);
}

Node DebugWindowView::serviceSection() const {
  // A missing status is a third state, gray and "Unknown", so that a unit not yet asked about
  // isn't shown as stopped.
  const auto& status = model_->serviceStatus();
  const Color color = !status ? Color::gray : status->isActive ? Color::green : Color::red;
  const char* label = !status ? "Unknown" : status->isActive ? "Running" : "Stopped";
  Frame dot;
  dot.width = 10;
  dot.height = 10;

  // While an action runs, all three buttons are disabled and a small spinner follows them.
  const bool busy = model_->isServiceActionInProgress();
  std::vector<Node> controls{hstack(VerticalAlignment::center, 6, {circle().withForeground(color).withFrame(dot), secondaryLabel(label)}),
                             spacer()};
  // Shown as Stop, Start, Restart; each sends the action of its index in serviceActions.
  for (std::size_t index : {1u, 0u, 2u}) {
    // The button's callback may outlast the model, so it locks a weak pointer and does nothing
    // once the model is gone.
    std::weak_ptr<DebugWindowModel> weak = model_;
    controls.push_back(button(DebugWindowModel::serviceActions[index].title, [weak, index] {
                         if (auto model = weak.lock()) model->startServiceAction(index);
                       }).disabled(busy));
  }
  if (busy) controls.push_back(progress().withControlSize(ControlSize::small));

  std::vector<Node> rows{hstack(VerticalAlignment::center, 12, std::move(controls))};
  if (const auto& result = model_->serviceActionResult()) {
    rows.push_back(hstack(VerticalAlignment::center, 4,
                          {symbol(result->success ? "checkmark.circle.fill" : "xmark.circle.fill")
                               .withForeground(result->success ? Color::green : Color::red),
                           secondaryLabel(result->message).withFont(Font::caption)})
                       .withTransition(Transition::opacityAndMoveFromTop));
  }
  return groupBox("Norvo Service", vstack(HorizontalAlignment::leading, 8, std::move(rows)).withFrame(fullWidthLeading()));
}

void DebugWindowView::appendMemorySections(std::vector<Node>& sections) const {
  const auto& usage = model_->memoryUsage();
  // Without a report there is nothing to compute from; the placeholder stands in for both boxes.
  if (!usage) {
    sections.push_back(contentUnavailable("No data", "chart.bar", "Fetching memory usage from the VM…"));
    return;
  }

  const vm::GuestMemoryUsage::System& system = usage->system;
  // With 2048 bytes of swap and 512 free this gives 1536. If the guest reports more free than
  // total, the result is 0 rather than an unsigned wrap to a huge number.
  const std::uint64_t swapUsed = differenceOrZero(system.swapTotalBytes, system.swapFreeBytes);
  std::vector<std::vector<Node>> figures;
  figures.push_back({secondaryLabel("Total"), figure(system.totalBytes)});
  figures.push_back({secondaryLabel("Available"), figure(system.availableBytes)});
  // Used is counted against available memory, not free memory: 8 GB in total with 6 GB available
  // shows 2 GB, however little is free.
  figures.push_back({secondaryLabel("Used"), figure(differenceOrZero(system.totalBytes, system.availableBytes))});
  figures.push_back({secondaryLabel("Free"), figure(system.freeBytes)});
  figures.push_back({secondaryLabel("Buffers"), figure(system.buffersBytes)});
  figures.push_back({secondaryLabel("Cached"), figure(system.cachedBytes)});
  figures.push_back({secondaryLabel("Swap"),
                     text(formatByteCount(swapUsed) + " / " + formatByteCount(system.swapTotalBytes)).withMonospacedDigits()});

  TableModel table;
  // The second string of a column is its sort key and has to be one that sortProcesses knows; it
  // ignores other keys, so a misspelt one would leave the rows unsorted.
  table.columns = {{"PID", "pid", 60, 70, 90}, {"Name", "name", {}, {}, {}}, {"RSS", "rssBytes", 120, 140, 180}};
  for (const auto& process : model_->processes()) {
    table.rows.push_back({text(std::to_string(process.pid)).withMonospacedDigits(),
                          text(process.name.empty() ? "(unknown)" : process.name), figure(process.rssBytes)});
  }
  // The rows above come from the model already in this order, so the table is told the order and
  // doesn't have to sort them.
  table.sortOrder = model_->sortOrder();
  table.onSortOrderChange = [weak = std::weak_ptr(model_)](std::vector<SortKey> order) {
    if (auto model = weak.lock()) model->setSortOrder(std::move(order));
  };
  table.minHeight = 240;

  const std::string processesTitle = "Per-process RSS (" + std::to_string(model_->processes().size()) + ")";
  // The figures change on every refresh; the placeholder's going marks their arrival.
  sections.push_back(groupBox("System memory", grid(16, 6, std::move(figures)).withFrame(fullWidthLeading())).liveFigure());
  // The namespace is spelled out because the local variable `table` hides the function of that
  // name.
  sections.push_back(groupBox(processesTitle, platform::macos::ui::table(std::move(table))).liveFigure());
}

}  // namespace norvo::app
