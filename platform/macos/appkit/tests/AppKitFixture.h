#pragma once
// A fresh set of AppKit objects on a main loop of the test's own, for each test.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/macos/appkit/Action.h"
#include "platform/macos/appkit/AppKitTesting.h"
#include "platform/macos/appkit/Application.h"

namespace platform::macos {

class AppKitFixture : public ::testing::Test {
 protected:
  AppKitFixture() {
    resetAppKitForTesting();
    Application::shared()->attachMainLoop(loop);
  }
  ~AppKitFixture() override { resetAppKitForTesting(); }

  // Runs the main loop until `done` holds or `limit` passes; returns whether it holds. The limit
  // only bounds a failing wait, so it is generous: a loaded machine must not fail a passing test.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (loop.stopped()) loop.restart();
      loop.run_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  boost::asio::io_context loop;
};

// An action target that records the selectors it receives; it answers only `answers`.
class RecordingTarget final : public ActionTarget {
 public:
  explicit RecordingTarget(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  bool performAction(std::string_view selector, ActionSender sender) override {
    for (const std::string& each : answers_) {
      if (each == selector) {
        received.emplace_back(selector);
        lastSender = sender;
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> received;
  std::optional<ActionSender> lastSender;

 private:
  std::vector<std::string> answers_;
};

}  // namespace platform::macos
