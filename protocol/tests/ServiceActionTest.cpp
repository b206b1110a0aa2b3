/*
 * Checks the conversion between plain numbers and ServiceAction: a number without a named action
 * survives the round trip, is reported as unrecognised and has an empty name.
 */
#include <gtest/gtest.h>

#include "protocol/ServiceAction.h"

namespace {

using protocol::serviceActionFromNumber;
using protocol::serviceActionNumber;

TEST(ServiceActionTest, FromNumberNeverFails) {
  // The rows cover the four named values, their neighbours 4 and -1, and both ends of a 32-bit
  // int. The lowest is written as a subtraction because the literal 2147483648 does not fit such
  // an int.
  struct Row {
    int number;
    bool recognized;
    const char* name;
  } rows[] = {
      {0, true, "SERVICE_ACTION_UNSPECIFIED"},
      {1, true, "SERVICE_ACTION_START"},
      {2, true, "SERVICE_ACTION_STOP"},
      {3, true, "SERVICE_ACTION_RESTART"},
      {4, false, ""},
      {-1, false, ""},
      {2147483647, false, ""},
      {-2147483647 - 1, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    const ServiceAction action = serviceActionFromNumber(row.number);
    EXPECT_EQ(row.number, serviceActionNumber(action));
    EXPECT_EQ(row.recognized, protocol::isRecognizedServiceAction(action));
    EXPECT_EQ(row.name, protocol::serviceActionName(action));
  }
}

TEST(ServiceActionTest, AllValuesAreTheFourNamedOnesInOrder) {
  const auto all = protocol::allServiceActions();
  ASSERT_EQ(4u, all.size());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(i, serviceActionNumber(all[i]));
  EXPECT_EQ(SERVICE_ACTION_UNSPECIFIED, ControlServiceRequest().action());
  EXPECT_EQ(serviceActionFromNumber(1), SERVICE_ACTION_START);
}

}  // namespace
