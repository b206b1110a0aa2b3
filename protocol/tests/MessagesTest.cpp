/*
 * Pins down how the protocol's messages behave on the wire and in comparisons: exact encodings,
 * presence, unknown and repeated fields, malformed input and hashing. Helpers build wire bytes,
 * parse them and print them as spaced hex, so a failed comparison is readable. In the byte strings
 * a key is the field number times eight plus the wire type: 0x0A is field 1 as length-delimited
 * data, 0x10 is field 2 as a varint.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "protocol/Messages.h"
#include "protocol/ServiceAction.h"

namespace {

// Takes numbers and not a string literal, so a zero byte such as the one in 0A 00 stays in the
// data instead of ending it.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string hex(const std::string& data) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Reading as unsigned char keeps bytes from 0x80 up from becoming negative indexes: 0xC8 gives
  // digits[12] and digits[8], "C8".
  for (unsigned char c : data) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

template <class M>
M decoded(const std::string& wire) {
  M message;
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed parse is
  // recorded and the test goes on.
  EXPECT_TRUE(message.ParseFromString(wire)) << hex(wire);
  return message;
}

TEST(MessagesTest, DefaultMessagesEncodeToNothingAndDecodeFromNothing) {
  EXPECT_EQ("", GetIPAddressResponse().SerializeAsString());
  EXPECT_EQ("", GetMemoryUsageResponse().SerializeAsString());
  EXPECT_EQ("", SystemMemoryUsage().SerializeAsString());
  EXPECT_EQ("", ProcessMemoryUsage().SerializeAsString());
  EXPECT_EQ("", ControlServiceRequest().SerializeAsString());
  EXPECT_EQ("", ControlServiceResponse().SerializeAsString());
  EXPECT_EQ("", GetServiceStatusRequest().SerializeAsString());
  EXPECT_EQ("", GetServiceStatusResponse().SerializeAsString());
  EXPECT_EQ("", CheckHealthRequest().SerializeAsString());
  EXPECT_EQ("", CheckHealthResponse().SerializeAsString());
  EXPECT_EQ(ControlServiceRequest(), decoded<ControlServiceRequest>(""));
  EXPECT_EQ(GetMemoryUsageResponse(), decoded<GetMemoryUsageResponse>(""));
}

TEST(MessagesTest, EncodingsOfFixedExamples) {
  CheckHealthResponse healthy;
  healthy.set_healthy(true);
  healthy.set_status_code(200);
  ControlServiceResponse failed;
  failed.set_exit_code(-1);
  ControlServiceRequest restart;
  restart.set_action(SERVICE_ACTION_RESTART);
  ControlServiceRequest whitespaceName;
  whitespaceName.set_service_name(" ");
  GetMemoryUsageResponse zeroSystem;
  zeroSystem.mutable_system();
  GetMemoryUsageResponse twoProcesses;
  twoProcesses.add_processes()->set_pid(1);
  twoProcesses.add_processes()->set_name("b");

  // 200 needs two varint bytes: its low seven bits, 0x48, with the continuation bit give C8, and
  // the remaining 1 gives 01. The value -1 is sign-extended to 64 bits, which fills ten groups of
  // seven bits. In the last row each process is its own field 2 record, of length 2 and then 3,
  // holding just the field that was set.
  struct Row {
    const char* what;
    const google::protobuf::Message& message;
    std::string expected;
  } rows[] = {
      {"healthy 200", healthy, "08 01 10 C8 01"},
      {"negative int32 takes ten bytes", failed, "18 FF FF FF FF FF FF FF FF FF 01"},
      {"action alone", restart, "10 03"},
      {"whitespace counts as text", whitespaceName, "0A 01 20"},
      {"present all-zero system", zeroSystem, "0A 00"},
      {"processes one record each, in order", twoProcesses, "12 02 08 01 12 03 12 01 62"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.expected, hex(row.message.SerializeAsString()));
  }
}

TEST(MessagesTest, UnrecognisedActionsLandInTheFieldAndEncodeBackUnchanged) {
  struct Row {
    const char* what;
    std::string wire;
    int number;
  } rows[] = {
      {"seven", bytes({0x10, 0x07}), 7},
      {"minus one, ten value bytes",
       bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto request = decoded<ControlServiceRequest>(row.wire);
    EXPECT_EQ(row.number, protocol::serviceActionNumber(request.action()));
    EXPECT_FALSE(protocol::isRecognizedServiceAction(request.action()));
    // The enum field itself holds the number, so nothing is left over as unknown bytes.
    EXPECT_EQ("", protocol::unknownFieldBytes(request));
    EXPECT_EQ(hex(row.wire), hex(request.SerializeAsString()));
  }
  // Zero is the field's default and so is not written.
  ControlServiceRequest unspecified;
  unspecified.set_action(SERVICE_ACTION_UNSPECIFIED);
  EXPECT_EQ("", unspecified.SerializeAsString());
}

TEST(MessagesTest, SystemPresenceIsKeptAndCompared) {
  GetMemoryUsageResponse present;
  present.mutable_system();
  EXPECT_TRUE(present.has_system());
  present.clear_system();
  EXPECT_EQ("", present.SerializeAsString());

  const auto fromEmptyRecord = decoded<GetMemoryUsageResponse>(bytes({0x0A, 0x00}));
  const auto fromNothing = decoded<GetMemoryUsageResponse>("");
  EXPECT_TRUE(fromEmptyRecord.has_system());
  EXPECT_FALSE(fromNothing.has_system());
  // Reading an absent submessage gives its default instance, hence 0 and not a failure.
  EXPECT_EQ(0u, fromNothing.system().total_bytes());
  EXPECT_FALSE(fromNothing.has_system()) << "reading system must not make it present";
  EXPECT_FALSE(fromEmptyRecord == fromNothing);
}

TEST(MessagesTest, UnknownFieldsFollowTheKnownOnesAndTakePartInEquality) {
  // 98 06 is the varint 24 + 6 * 128 = 792 = 99 * 8 + 0, so field 99 as a varint, here with value
  // 1. It arrives before url and is written back after it.
  const auto request = decoded<CheckHealthRequest>(bytes({0x98, 0x06, 0x01, 0x0A, 0x01, 0x61}));
  EXPECT_EQ("a", request.url());
  EXPECT_EQ("98 06 01", hex(protocol::unknownFieldBytes(request)));
  EXPECT_EQ("0A 01 61 98 06 01", hex(request.SerializeAsString()));

  CheckHealthRequest sameUrl;
  sameUrl.set_url("a");
  EXPECT_FALSE(request == sameUrl);
  EXPECT_TRUE(request == CheckHealthRequest(request)) << "a copy keeps the unknown bytes";

  // Unknown bytes that look like a known field are still not that field.
  CheckHealthRequest mimic;
  ASSERT_TRUE(protocol::setUnknownFieldBytes(mimic, bytes({0x0A, 0x01, 0x61})));
  EXPECT_EQ(sameUrl.SerializeAsString(), mimic.SerializeAsString());
  EXPECT_FALSE(mimic == sameUrl);

  // A known field number with the wrong wire type is kept as unknown bytes.
  const auto wrongType = decoded<CheckHealthRequest>(bytes({0x08, 0x05}));
  // 08 is field 1 as a varint, while url is length-delimited.
  EXPECT_EQ("", wrongType.url());
  EXPECT_EQ("08 05", hex(protocol::unknownFieldBytes(wrongType)));

  // 0A 05 announces five bytes that are missing, so the call returns false, and the unknown bytes
  // set earlier are gone as well.
  EXPECT_FALSE(protocol::setUnknownFieldBytes(mimic, bytes({0x0A, 0x05})));
  EXPECT_EQ("", protocol::unknownFieldBytes(mimic));
}

TEST(MessagesTest, UnknownBytesOfNestedMessagesTakePartInEquality) {
  GetMemoryUsageResponse a;
  GetMemoryUsageResponse b;
  a.add_processes()->set_pid(1);
  b.add_processes()->set_pid(1);
  EXPECT_TRUE(a == b);
  ASSERT_TRUE(protocol::setUnknownFieldBytes(*b.mutable_processes(0), bytes({0x98, 0x06, 0x01})));
  EXPECT_FALSE(a == b);
}

TEST(MessagesTest, RepeatedOccurrences) {
  // A later occurrence of a singular field replaces the earlier one. Records of a repeated field
  // are appended in wire order, pid 7 before pid 3.
  const auto lastWins = decoded<CheckHealthRequest>(bytes({0x0A, 0x01, 0x61, 0x0A, 0x01, 0x62}));
  EXPECT_EQ("b", lastWins.url());
  const auto appended = decoded<GetMemoryUsageResponse>(
      bytes({0x12, 0x02, 0x08, 0x07, 0x12, 0x02, 0x08, 0x03}));
  ASSERT_EQ(2, appended.processes_size());
  EXPECT_EQ(7u, appended.processes(0).pid());
  EXPECT_EQ(3u, appended.processes(1).pid());
}

TEST(MessagesTest, MalformedInputFailsTheWholeDecode) {
  // C3 opens a two-byte UTF-8 sequence that 28 cannot continue; 0A 05 announces five bytes but one
  // follows; FF and 98 have the continuation bit set with nothing after them; 0F is field 1 with
  // wire type 7, which does not exist.
  struct Row {
    const char* what;
    std::string wire;
  } rows[] = {
      {"invalid UTF-8 in a string", bytes({0x0A, 0x02, 0xC3, 0x28})},
      {"length past the end", bytes({0x0A, 0x05, 0x61})},
      {"varint past the end", bytes({0x10, 0xFF})},
      {"invalid wire type", bytes({0x0F, 0x00})},
      {"key past the end", bytes({0x98})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ControlServiceRequest request;
    EXPECT_FALSE(request.ParseFromString(row.wire));
  }
}

TEST(MessagesTest, HashAgreesWithEquality) {
  ControlServiceRequest a;
  a.set_service_name("norvo-vesk");
  a.set_action(SERVICE_ACTION_STOP);
  ControlServiceRequest b = a;
  ControlServiceRequest c = a;
  ASSERT_TRUE(protocol::setUnknownFieldBytes(c, bytes({0x98, 0x06, 0x01})));
  std::unordered_set<ControlServiceRequest> set{a};
  EXPECT_TRUE(set.contains(b));
  // c differs from a only in its unknown bytes. Its hash is not compared, since unequal values may
  // share one; the set's equality check must still tell them apart.
  EXPECT_FALSE(set.contains(c));
  EXPECT_EQ(std::hash<ControlServiceRequest>{}(a), std::hash<ControlServiceRequest>{}(b));
}

TEST(MessagesTest, NamesAndDescription) {
  EXPECT_EQ("GetIPAddressResponse", GetIPAddressResponse::descriptor()->full_name());
  const auto* field = SystemMemoryUsage::descriptor()->FindFieldByNumber(6);
  EXPECT_EQ("swap_total_bytes", field->name());
  EXPECT_EQ("swapTotalBytes", field->json_name());
  EXPECT_EQ("NorvoVeskGuestAgentProtocol.CheckHealthRequest",
            protocol::diagnosticDescription(CheckHealthRequest()));
  CheckHealthRequest secret;
  secret.set_url("http://secret");
  // The url's content must stay out of the description, which names the type.
  EXPECT_EQ(std::string::npos, protocol::diagnosticDescription(secret).find("secret"));
}

}  // namespace
