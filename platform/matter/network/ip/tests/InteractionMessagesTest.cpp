// Report data as a device may send it: a list chunked over messages is put back together, and
// malformed reports are refused rather than half taken; invoke requests a device starts.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/network/ip/InteractionMessages.h"

namespace matter::ip::im {
namespace {

using tlv::anonymousTag;
using tlv::contextTag;
using tlv::ElementType;

// A report data message with one attribute data of 1/6/`attribute`: the whole value `items` as a
// list, or with `appended` one item on a list index of null.
Bytes reportData(uint32_t attribute, std::vector<uint64_t> items, bool appended, bool moreChunks) {
  // The containers nest as message, array of reports, one report, its attribute data, and within
  // that the path and the value. Each must be closed before the next sibling is written.
  tlv::TLVWriter w;
  w.startContainer(anonymousTag(), ElementType::kStructure);
  w.startContainer(contextTag(1), ElementType::kArray);
  w.startContainer(anonymousTag(), ElementType::kStructure);
  w.startContainer(contextTag(1), ElementType::kStructure);
  w.putUnsigned(contextTag(0), 5);
  w.startContainer(contextTag(1), ElementType::kList);
  w.putUnsigned(contextTag(2), 1);
  w.putUnsigned(contextTag(3), 6);
  w.putUnsigned(contextTag(4), attribute);
  // The null index marks the value as one more item for the list. Without it the value replaces
  // the whole attribute.
  if (appended) w.putNull(contextTag(5));
  w.endContainer();
  if (appended) {
    // Only the first item is used when appending, and at() throws if there is none.
    w.putUnsigned(contextTag(2), items.at(0));
  } else {
    w.startContainer(contextTag(2), ElementType::kArray);
    for (uint64_t item : items) w.putUnsigned(anonymousTag(), item);
    w.endContainer();
  }
  // These three close the attribute data, the report and the array, so that the flag below lands
  // in the message itself.
  w.endContainer();
  w.endContainer();
  w.endContainer();
  w.putBoolean(contextTag(3), moreChunks);
  w.endContainer();
  Bytes out;
  w.finalize(out);
  return out;
}

std::vector<uint64_t> items(const AttributeReport& report) {
  tlv::TLVReader r;
  r.init(report.tlv);
  std::vector<uint64_t> out;
  // Expected lists never hold 99, so a value that is no array fails the comparison instead of
  // passing as an empty list.
  if (!r.next(ElementType::kArray, anonymousTag()).ok() || !r.enterContainer().ok()) return {99};
  uint64_t item = 0;
  while (r.next().ok() && r.get(item).ok()) out.push_back(item);
  return out;
}

TEST(InteractionMessagesTest, AListChunkedOverMessagesIsPutBackTogether) {
  std::vector<AttributeReport> reports;
  Report report;
  // The same reports vector goes through all three calls, since an appended item joins the list
  // already there: {1, 2}, then {1, 2, 3}, then {1, 2, 3, 4}.
  ASSERT_TRUE(decodeReportData(reportData(0xFFFB, {1, 2}, false, true), report, reports).ok());
  EXPECT_TRUE(report.moreChunks);
  ASSERT_TRUE(decodeReportData(reportData(0xFFFB, {3}, true, true), report, reports).ok());
  ASSERT_TRUE(decodeReportData(reportData(0xFFFB, {4}, true, false), report, reports).ok());
  EXPECT_FALSE(report.moreChunks);
  // The appended items must not become reports of their own.
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4}), items(reports[0]));
  EXPECT_EQ(0xFFFBu, reports[0].path.attribute);
}

TEST(InteractionMessagesTest, MalformedReportsAreRefused) {
  std::vector<AttributeReport> reports;
  Report report;
  // reports is still empty here, so there is no list for the item to join.
  EXPECT_EQ(Error(kInvalidMessage), decodeReportData(reportData(0xFFFB, {3}, true, false), report, reports))
      << "an item of a list never started";
  const Bytes whole = reportData(0, {1}, false, false);
  // Tries each length short of the whole message. Even the longest lacks the end of the outer
  // structure, so none may decode.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Cleared so that no pass can build on what an earlier one left behind.
    reports.clear();
    EXPECT_FALSE(decodeReportData(std::span(whole).first(cut), report, reports).ok());
  }
  InvokeResult result;
  // A well-formed message of another kind, refused because it carries no invoke responses.
  EXPECT_EQ(Error(kInvalidMessage), decodeInvokeResponse(encodeStatusResponse(0), result)) << "no responses";
}

Bytes hex(const char* text) {
  Bytes out;
  // Takes two digits a pass, so "1524000118" gives five bytes. A lone last digit is ignored, and
  // p[1] is read only when p[0] is not the terminator.
  for (const char* p = text; p[0] && p[1]; p += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return out;
}

TEST(InteractionMessagesTest, InvokeRequestsAsADeviceSendsThemAreTakenOrRefused) {
  const Bytes fields = hex("1524000118");  // {0: 1}
  struct Row {
    const char* why;
    Bytes payload;
    bool ok;
    // How many commands the decoder must count, which can be more than it keeps: the row with two
    // expects 2, but the path and fields of the first.
    size_t commands;
    bool timed;
  } rows[] = {
      {"one command with fields", encodeInvokeRequest({0, 0x29, 0}, fields, false), true, 1, false},
      {"a timed one", encodeInvokeRequest({0, 0x29, 0}, fields, true), true, 1, true},
      {"two commands: the first is kept",
       hex("15280028013602153700240000240129240200183501240001181815370024000024012924020418181824FF0B18"), true, 2,
       false},
      {"no command id (a wildcard path)", hex("152800280136021537002400002401291818181824FF0B18"), false, 0, false},
      {"no commands", hex("1528002801360218" "24FF0B18"), false, 0, false},
      {"a status response", encodeStatusResponse(0), false, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    InvokeRequest request;
    ASSERT_EQ(row.ok, decodeInvokeRequest(row.payload, request).ok());
    // After a refusal the contents of the request are not looked at.
    if (!row.ok) continue;
    EXPECT_EQ(row.commands, request.commands);
    EXPECT_EQ(row.timed, request.timed);
    EXPECT_EQ((std::tuple<uint16_t, uint32_t, uint32_t>{0, 0x29, 0}),
              std::tuple(request.path.endpoint, request.path.cluster, request.path.command));
    // The fields must come back as the same standalone bytes, whether the row was encoded here or
    // written out by hand.
    EXPECT_EQ(fields, request.fields);
  }
  const Bytes whole = encodeInvokeRequest({0, 0x29, 0}, fields, false);
  // As for reports, each shortened form of a valid request must be refused.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    InvokeRequest request;
    EXPECT_FALSE(decodeInvokeRequest(std::span(whole).first(cut), request).ok());
  }
  uint16_t window = 0;
  // Encoding and decoding must agree on the window, starting from 0 so that 1000 can only come
  // from the message.
  ASSERT_TRUE(decodeTimedRequest(encodeTimedRequest(1000), window).ok());
  EXPECT_EQ(1000, window);
  EXPECT_FALSE(decodeTimedRequest(hex("1524FF0B18"), window).ok()) << "no window";
}

}  // namespace
}  // namespace matter::ip::im
