#pragma once
// The debug window's content: the service unit's state with Start, Stop and Restart, the guest's
// system memory figures and a sortable table of its processes' resident sizes. It refreshes its
// model every 2 s while on screen and stops when it leaves the screen.
//
// Only on the main loop.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host-app/app/DebugWindowModel.h"
#include "platform/macos/appkit/HostingController.h"
#include "platform/macos/appkit/ui/Node.h"

namespace norvo::app {

class DebugWindowView final : public platform::macos::DeclarativeView,
                              public std::enable_shared_from_this<DebugWindowView> {
 public:
  // A view with a fresh model over `environment`; it redraws on every change of the model.
  static std::shared_ptr<DebugWindowView> create(DebugWindowModel::Environment environment);

  const std::shared_ptr<DebugWindowModel>& model() const { return model_; }

  platform::macos::ui::Node body() override;
  // Starts the refresh loop.
  void appear() override;
  // Cancels the refresh loop.
  void disappear() override;

 private:
  DebugWindowView() = default;

  platform::macos::ui::Node serviceSection() const;
  // The memory figures and the process table, or the placeholder while there are none.
  void appendMemorySections(std::vector<platform::macos::ui::Node>& sections) const;

  std::shared_ptr<DebugWindowModel> model_;
};

// A byte count as the window shows it: memory style, KB to TB; counts beyond the largest signed
// 64-bit value show as that value.
std::string formatByteCount(std::uint64_t count);

}  // namespace norvo::app
