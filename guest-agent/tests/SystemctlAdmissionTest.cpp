#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "guest-agent/SystemctlAdmission.h"

namespace {

using guest_agent::SystemctlAdmission;

// Calls that ask an admission of 2 running and 2 waiting for a ticket on one executor, as the
// service does, and keep what they got until told to hand it back.
class SystemctlAdmissionTest : public ::testing::Test {
 protected:
  struct Call {
    protocol::CallCancellation cancellation;
    std::optional<SystemctlAdmission::Ticket> ticket;
    std::string outcome = "pending";  // "admitted", "refused" once admit() returned
  };

  void ask(Call& call) {
    boost::asio::co_spawn(
        io,
        [this, &call]() -> boost::asio::awaitable<void> {
          std::optional<SystemctlAdmission::Ticket> ticket = co_await admission.admit(call.cancellation);
          call.outcome = ticket ? "admitted" : "refused";
          if (ticket) call.ticket.emplace(std::move(*ticket));
        },
        boost::asio::detached);
    settle();
  }

  void settle() {
    io.restart();
    io.poll();
  }

  std::string outcomes() const {
    std::string all;
    for (const Call& call : calls) all += (all.empty() ? "" : " ") + call.outcome;
    return all;
  }

  // The executor goes first, so that calls still waiting leave the line while it exists.
  SystemctlAdmission admission{2, 2};
  Call calls[6];
  boost::asio::io_context io;
};

TEST_F(SystemctlAdmissionTest, AFewRunABoundedLineWaitsInOrderAndTheRestAreTurnedAway) {
  for (Call& call : calls) ask(call);
  EXPECT_EQ("admitted admitted pending pending refused refused", outcomes());

  calls[0].ticket.reset();
  settle();
  EXPECT_EQ("admitted admitted admitted pending refused refused", outcomes()) << "the first in line";
  calls[1].ticket.reset();
  calls[2].ticket.reset();
  settle();
  EXPECT_EQ("admitted admitted admitted admitted refused refused", outcomes());

  // One ticket is free: a new call gets it at once.
  Call late;
  ask(late);
  EXPECT_EQ("admitted", late.outcome);
}

TEST_F(SystemctlAdmissionTest, ACancelledCallLeavesTheLineAndAnAlreadyCancelledOneNeverJoins) {
  for (Call& call : calls) ask(call);
  calls[2].cancellation.cancel();
  settle();
  EXPECT_EQ("refused", calls[2].outcome);
  Call late;
  ask(late);  // the cancelled call's place in line is free again
  EXPECT_EQ("pending", late.outcome);

  calls[0].ticket.reset();
  settle();
  EXPECT_EQ("admitted", calls[3].outcome) << "the cancelled call's turn went to the next";

  calls[1].ticket.reset();
  settle();
  EXPECT_EQ("admitted", late.outcome);
  Call cancelled;
  cancelled.cancellation.cancel();
  calls[3].ticket.reset();  // a ticket is free, but not for a cancelled call
  ask(cancelled);
  EXPECT_EQ("refused", cancelled.outcome);
}

}  // namespace
