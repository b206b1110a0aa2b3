// The registry of awaited answers.

#include <gtest/gtest.h>

#include "matter-daemon/rpc/tests/TestSupport.h"
#include "matter-daemon/rpc/ResponseHandler.h"

namespace rpc::test {
namespace {

// Two entries share id 4. The newer one is asked first, and its result 7 comes back unchanged, yet
// both entries are removed. Id 5 must be left alone.
TEST(ResponseHandlerTest, NewestEntryTakesTheAnswerAndAllEntriesForItsIdGo) {
  LogCapture log;
  ResponseHandler responses;
  std::vector<std::string> calls;
  auto recorder = [&](std::string name, RpcResult outcome) {
    // The name and outcome are captured by copy because they are parameters of recorder and end
    // with its call, while the returned function runs later.
    return [&calls, name, outcome](std::span<const std::uint8_t> payload) {
      calls.push_back(name + ":" + std::to_string(payload.size()));
      return outcome;
    };
  };
  responses.add(4, recorder("older", 0));
  responses.add(5, recorder("other", 0));
  responses.add(4, recorder("newer", 7));
  const Bytes payload{1, 2};

  EXPECT_EQ(responses.handle(4, payload), 7U);
  EXPECT_EQ(responses.handle(4, payload), 8U) << "both entries for 4 are gone";
  EXPECT_EQ(responses.handle(5, {}), 0U);
  EXPECT_EQ(calls, (std::vector<std::string>{"newer:2", "other:0"}));
  EXPECT_TRUE(log.containsText("[error - ResponseHandler] No handler found for messageId 4"));
}

// 8 is the one result that means an entry did not take the answer. It is reported like a missing
// entry, but the entry stays, so the second call reaches it again and gets 0.
TEST(ResponseHandlerTest, DecliningEntryStaysForALaterAnswer) {
  LogCapture log;
  ResponseHandler responses;
  int calls = 0;
  responses.add(
      3, [&](std::span<const std::uint8_t>) { return ++calls == 1 ? RpcResult{8} : RpcResult{0}; });
  EXPECT_EQ(responses.handle(3, {}), 8U);
  EXPECT_TRUE(log.containsText("No handler found for messageId 3"));
  EXPECT_EQ(responses.handle(3, {}), 0U);
  EXPECT_EQ(calls, 2);
}

// Removing id 2 is checked while 1 and 3 are still registered; clear then has to drop both.
TEST(ResponseHandlerTest, RemoveAndClearDropEntries) {
  LogCapture log;
  ResponseHandler responses;
  auto taken = [](std::span<const std::uint8_t>) { return RpcResult{0}; };
  responses.add(1, taken);
  responses.add(2, taken);
  responses.add(3, taken);
  responses.remove(2);
  EXPECT_EQ(responses.handle(2, {}), 8U);
  responses.clear();
  EXPECT_EQ(responses.handle(1, {}), 8U);
  EXPECT_EQ(responses.handle(3, {}), 8U);
}

}  // namespace
}  // namespace rpc::test
