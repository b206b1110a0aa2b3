// The commissioning information as decodeCommissioningInfo takes it from a device's reports:
// absent clusters keep their defaults, the time-synchronization requirements follow the features
// and what is still unset, the fabrics list becomes the device's fabrics, and every malformed value
// fails the whole read.

#include <gtest/gtest.h>

#include <functional>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/network/ip/CommissioneeCommands.h"

namespace matter::ip {
namespace {

using tlv::anonymousTag;
using tlv::contextTag;
using tlv::ElementType;
using Write = std::function<void(tlv::TLVWriter&)>;

// Cluster ids. Every report in these tests is on endpoint 0.
constexpr uint32_t kBasic = 0x28, kGeneral = 0x30, kTimeSync = 0x38, kCredentials = 0x3E, kIcd = 0x46;
// A global attribute: it has the same id in each cluster.
constexpr uint32_t kFeatureMap = 0xFFFC;
constexpr uint32_t kUnsupportedCluster = 0xC3;

// Makes the report of a served attribute, with whatever `write` puts as its value. A `write` that
// puts nothing leaves the value empty, which one of the malformed rows relies on.
im::AttributeReport value(uint32_t cluster, uint32_t attribute, const Write& write) {
  tlv::TLVWriter w;
  write(w);
  im::AttributeReport report;
  report.path = {0, cluster, attribute};
  EXPECT_TRUE(w.finalize(report.tlv).ok());
  return report;
}
im::AttributeReport number(uint32_t cluster, uint32_t attribute, uint64_t n) {
  return value(cluster, attribute, [n](tlv::TLVWriter& w) { w.putUnsigned(anonymousTag(), n); });
}
im::AttributeReport text(uint32_t cluster, uint32_t attribute, std::string s) {
  return value(cluster, attribute, [s](tlv::TLVWriter& w) { w.putString(anonymousTag(), s); });
}
// A served attribute that has no value at the moment. This is not the same as absent(): for the
// time attributes null means still unset and can lead to a requirement, while an absent one leaves
// the defaults.
im::AttributeReport null(uint32_t cluster, uint32_t attribute) {
  return value(cluster, attribute, [](tlv::TLVWriter& w) { w.putNull(anonymousTag()); });
}
// Carries a status and no value, as a device answers for a cluster it does not have.
im::AttributeReport absent(uint32_t cluster, uint32_t attribute) {
  im::AttributeReport report;
  report.path = {0, cluster, attribute};
  report.status = kUnsupportedCluster;
  return report;
}

struct FabricEntry {
  // 65 bytes is the length of an uncompressed P-256 point, the form the fabrics list uses. Rows
  // change it to make a malformed key.
  size_t rootKeyLength = 65;
  // An unset id is left out of the encoded entry altogether, which is how a row makes a fabric
  // without node id.
  std::optional<uint64_t> fabricId, nodeId;
};
// The Fabrics list of `entries`, each root key filled with the entry's fabric id.
im::AttributeReport fabricsList(std::vector<FabricEntry> entries) {
  return value(kCredentials, 1, [entries](tlv::TLVWriter& w) {
    w.startContainer(anonymousTag(), ElementType::kArray);
    for (const FabricEntry& e : entries) {
      w.startContainer(anonymousTag(), ElementType::kStructure);
      // Takes the low byte of the fabric id: fabric 7 gets 65 bytes of 0x07, and an entry without
      // an id gets zeros. These are not points on the curve, so the rows can test the length but
      // not the key itself.
      w.putBytes(contextTag(1), Bytes(e.rootKeyLength, static_cast<uint8_t>(e.fabricId.value_or(0))));
      w.putUnsigned(contextTag(2), 0xFFF1);
      if (e.fabricId) w.putUnsigned(contextTag(3), *e.fabricId);
      if (e.nodeId) w.putUnsigned(contextTag(4), *e.nodeId);
      w.putString(contextTag(5), "");
      // Matter puts the fabric index of a fabric-scoped structure under this tag.
      w.putUnsigned(contextTag(0xFE), 1);
      w.endContainer();
    }
    w.endContainer();
  });
}

// The fields this test looks at, as one line.
std::string render(const network::CommissioningInfo& info) {
  // Comparing the whole line also catches a field that changed though its row does not mention it.
  // Flags print as 0 or 1.
  std::string out = "vendor " + std::to_string(info.vendorId) + " failsafe " +
                    std::to_string(info.recommendedFailSafeTime) + " | icd cip " +
                    std::to_string(info.icd.checkInProtocolSupport) + " lit " + std::to_string(info.icd.isLit) +
                    " idle " + std::to_string(info.icd.idleModeDuration) + " hint " +
                    std::to_string(info.icd.userActiveModeTriggerHint) + " '" +
                    info.icd.userActiveModeTriggerInstruction + "' | time utc " + std::to_string(info.requiresUtc) +
                    " tz " + std::to_string(info.requiresTimeZone) + " ntp " + std::to_string(info.requiresDefaultNtp) +
                    " trusted " + std::to_string(info.requiresTrustedTimeSource) + " sizes " +
                    std::to_string(info.maxTimeZoneListSize) + "/" + std::to_string(info.maxDstOffsetListSize) +
                    " | fabrics";
  // Each fabric prints as id, node id and root key length, all decimal: fabric 7 with node 0x11
  // and a 65-byte key gives "7:17:65". The order is kept, so a decoder that sorted the list would
  // fail.
  for (const auto& f : info.fabrics) {
    out += " " + std::to_string(f.fabricId) + ":" + std::to_string(f.nodeId) + ":" +
           std::to_string(f.rootPublicKey.size());
  }
  return out;
}

TEST(CommissioningInfoTest, AbsentClustersKeepTheirDefaultsAndServedOnesAreRead) {
  // Appends the feature map after the values, so these rows pass only when the requirements are
  // worked out without counting on the features coming first.
  const auto timeSync = [](uint64_t features, std::vector<im::AttributeReport> values) {
    values.push_back(number(kTimeSync, kFeatureMap, features));
    return values;
  };
  struct Row {
    const char* why;
    std::vector<im::AttributeReport> reports;
    std::string expected;
  };
  // The time rows show how requirements follow from features and nulls. Features 0xB (bits 0, 1
  // and 3) with all values null ask for all four. With UTC time and NTP server set, those two drop
  // out and the time zone and trusted source stay. With features 0, the same nulls ask for UTC
  // time alone, and with no feature map at all they ask for nothing.
  const Row rows[] = {
      {"every cluster absent",
       {absent(kBasic, 2), absent(kGeneral, 1), absent(kIcd, kFeatureMap), absent(kIcd, 0), absent(kTimeSync, kFeatureMap),
        absent(kTimeSync, 0), absent(kCredentials, 1)},
       "vendor 0 failsafe 60 | icd cip 0 lit 0 idle 0 hint 0 '' | time utc 0 tz 0 ntp 0 trusted 0 sizes 0/0 | fabrics"},
      {"basic information, the fail-safe and an ICD with check-in and long idle time",
       {number(kBasic, 2, 0xFFF1),
        value(kGeneral, 1,
              [](tlv::TLVWriter& w) {
                w.startContainer(anonymousTag(), ElementType::kStructure);
                // The length the row expects as "failsafe 90", in place of the default 60. The 900
                // after it is not among the fields render() prints.
                w.putUnsigned(contextTag(0), 90);
                w.putUnsigned(contextTag(1), 900);
                w.endContainer();
              }),
        number(kIcd, kFeatureMap, 0x7), number(kIcd, 0, 3600), number(kIcd, 6, 0x4), text(kIcd, 7, "Press it")},
       "vendor 65521 failsafe 90 | icd cip 1 lit 1 idle 3600 hint 4 'Press it' | time utc 0 tz 0 ntp 0 trusted 0 sizes "
       "0/0 | fabrics"},
      {"an ICD without long idle time (short idle time only)",
       {number(kIcd, kFeatureMap, 0x1)},
       "vendor 0 failsafe 60 | icd cip 1 lit 0 idle 0 hint 0 '' | time utc 0 tz 0 ntp 0 trusted 0 sizes 0/0 | fabrics"},
      {"time synchronization with every feature and nothing set",
       timeSync(0xB, {null(kTimeSync, 0), null(kTimeSync, 3), null(kTimeSync, 4), number(kTimeSync, 0x0A, 2),
                      number(kTimeSync, 0x0B, 3)}),
       "vendor 0 failsafe 60 | icd cip 0 lit 0 idle 0 hint 0 '' | time utc 1 tz 1 ntp 1 trusted 1 sizes 2/3 | fabrics"},
      {"time synchronization that has its UTC time and NTP server but no trusted source",
       timeSync(0xB, {number(kTimeSync, 0, 780000000000000), text(kTimeSync, 4, "ntp.example"), null(kTimeSync, 3)}),
       "vendor 0 failsafe 60 | icd cip 0 lit 0 idle 0 hint 0 '' | time utc 0 tz 1 ntp 0 trusted 1 sizes 0/0 | fabrics"},
      {"time synchronization without features: only UTC time is asked for",
       timeSync(0, {null(kTimeSync, 0), null(kTimeSync, 3), null(kTimeSync, 4)}),
       "vendor 0 failsafe 60 | icd cip 0 lit 0 idle 0 hint 0 '' | time utc 1 tz 0 ntp 0 trusted 0 sizes 0/0 | fabrics"},
      {"null time values of a device that does not report the cluster's features",
       {null(kTimeSync, 0), null(kTimeSync, 4)},
       "vendor 0 failsafe 60 | icd cip 0 lit 0 idle 0 hint 0 '' | time utc 0 tz 0 ntp 0 trusted 0 sizes 0/0 | fabrics"},
      {"two fabrics, in the device's order",
       {fabricsList({{65, 7, 0x11}, {65, 3, 0x22}})},
       "vendor 0 failsafe 60 | icd cip 0 lit 0 idle 0 hint 0 '' | time utc 0 tz 0 ntp 0 trusted 0 sizes 0/0 | fabrics "
       "7:17:65 3:34:65"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Fresh for each row, so that defaults are really defaults and not left over from the row
    // before.
    network::CommissioningInfo info;
    ASSERT_TRUE(decodeCommissioningInfo(row.reports, info).ok());
    EXPECT_EQ(row.expected, render(info));
  }
}

TEST(CommissioningInfoTest, AMalformedValueFailsTheReadAndLeavesTheInformationAsItWas) {
  struct Row {
    const char* why;
    im::AttributeReport report;
  };
  // Each row has one fault: a wrong type, a missing member or a value out of range. The range rows
  // sit just past the limit where they can: 0x10000 is the first number beyond 16 bits, 129
  // characters is one over the 128 allowed, and 64 bytes is one short of a root key.
  const Row rows[] = {
      {"a vendor id as text", text(kBasic, 2, "0xFFF1")},
      {"a vendor id beyond 16 bits", number(kBasic, 2, 0x10000)},
      {"an empty value", value(kBasic, 4, [](tlv::TLVWriter&) {})},
      {"a fail-safe structure without its length", value(kGeneral, 1, [](tlv::TLVWriter& w) {
         // Well-formed TLV without members, so the missing length is the only thing that can fail
         // it.
         w.startContainer(anonymousTag(), ElementType::kStructure);
         w.endContainer();
       })},
      {"an ICD feature map as a boolean", value(kIcd, kFeatureMap, [](tlv::TLVWriter& w) { w.putBoolean(anonymousTag(), true); })},
      {"an active mode threshold beyond 16 bits", number(kIcd, 2, 70000)},
      {"a trigger instruction of 129 characters", text(kIcd, 7, std::string(129, 'x'))},
      {"a UTC time as text", text(kTimeSync, 0, "now")},
      {"a default NTP server as a number", number(kTimeSync, 4, 1)},
      {"a trusted time source as text", text(kTimeSync, 3, "source")},
      {"a fabric root key of 64 bytes", fabricsList({{64, 1, 1}})},
      {"a fabric without node id", fabricsList({{65, 1, std::nullopt}})},
      {"a fabrics list that is a number", number(kCredentials, 1, 1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    network::CommissioningInfo info;
    // Neither the default 0 nor the 0xFFF1 of the good report, so a reset and a partial write
    // would both show.
    info.vendorId = 0x1234;
    // The good vendor id comes first on purpose. A decoder that wrote each value straight into
    // `info` would have stored 0xFFF1 by the time it met the bad report, so passing means the
    // result is handed over only after every report was accepted.
    const std::vector<im::AttributeReport> reports = {number(kBasic, 2, 0xFFF1), row.report};
    EXPECT_EQ(kInvalidMessage, decodeCommissioningInfo(reports, info).code());
    EXPECT_EQ(0x1234, info.vendorId) << "unchanged";
  }
}

}  // namespace
}  // namespace matter::ip
