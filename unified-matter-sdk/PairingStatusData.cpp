/*
 * Converts pairing reports between bytes and typed records. The writer appends fields to a buffer,
 * and buildPairingStatusData runs a reader over such bytes, with parse choosing the record by
 * kind. The layout has no field tags, so the order and width of the calls are the format, and a
 * change on one side needs the same change on the other. A report that ends too early gives null,
 * never a partly filled record.
 */
#include "unified-matter-sdk/PairingStatusData.h"

#include <stdexcept>

namespace unified {
namespace {

// Reads the layout PairingReportWriter writes; throws std::out_of_range past the end.
class ReportReader {
 public:
  // Keeps only a view, so the report's bytes must outlive the reader. The records hold copies and
  // do not depend on them afterwards.
  explicit ReportReader(std::span<const uint8_t> data) : data_(data) {}
  uint8_t u8() { return static_cast<uint8_t>(integer(1)); }
  uint16_t u16() { return static_cast<uint16_t>(integer(2)); }
  uint32_t u32() { return static_cast<uint32_t>(integer(4)); }
  uint64_t u64() { return integer(8); }
  Bytes bytes() {
    const size_t length = u16();
    auto view = take(length);
    return Bytes(view.begin(), view.end());
  }
  std::string text() {
    Bytes raw = bytes();
    return std::string(raw.begin(), raw.end());
  }

 private:
  std::span<const uint8_t> take(size_t length) {
    // offset_ never passes the end, so the subtraction cannot wrap, whereas offset_ + length
    // could. With 5 bytes, offset 3 and a 4-byte read, 2 < 4 throws and the offset stays put.
    if (data_.size() - offset_ < length) throw std::out_of_range("pairing report too short");
    auto view = data_.subspan(offset_, length);
    offset_ += length;
    return view;
  }
  uint64_t integer(size_t width) {
    uint64_t value = 0;
    auto view = take(width);
    // The lowest byte comes first: 34 12 reads as 0x1234. Each byte is widened to 64 bits before
    // the shift, because shifting an int by 32 or more is undefined.
    for (size_t i = 0; i < width; ++i) value |= uint64_t{view[i]} << (8 * i);
    return value;
  }

  std::span<const uint8_t> data_;
  size_t offset_ = 0;
};

// The node id comes from the caller, not from the report's bytes.
template <typename Record>
std::shared_ptr<Record> recordFor(uint64_t nodeId) {
  auto record = std::make_shared<Record>();
  record->nodeId = nodeId;
  return record;
}

std::shared_ptr<const PairingStatusData> parse(uint8_t kind, uint64_t nodeId, ReportReader& in) {
  switch (kind) {
    case kPairingComplete: {
      auto r = recordFor<PairingProgressData>(nodeId);
      r->stage = in.u8();
      r->transportType = in.u8();
      r->text = in.text();
      return r;
    }
    case kCommissioningStatus: {
      auto r = recordFor<PairingProgressData>(nodeId);
      r->stage = in.u8();
      r->completedStage = in.u8();
      return r;
    }
    case kScanFailure: {
      auto r = recordFor<PairingProgressData>(nodeId);
      r->stage = in.u8();
      return r;
    }
    case kCommissioningInfo: {
      auto r = recordFor<CommissioningInfoData>(nodeId);
      // A field that the record does not keep must still be read, or every later field would start
      // one byte early.
      in.u8();  // stage
      // Each cluster takes three bytes, and the order of this list is their order in the report.
      for (auto* cluster : {&r->wifi, &r->thread, &r->ethernet}) {
        cluster->endpoint = in.u16();
        cluster->minConnectionTime = in.u8();
      }
      r->vendorId = in.u16();
      r->productId = in.u16();
      r->breadcrumb = in.u64();
      r->recommendedFailSafeTime = in.u16();
      r->regulatoryLocation = in.u8();
      r->locationCapability = in.u8();
      r->requiresUtc = in.u8() != 0;
      r->requiresTimeZone = in.u8() != 0;
      r->requiresDefaultNtp = in.u8() != 0;
      r->requiresTrustedTimeSource = in.u8() != 0;
      r->maxTimeZoneListSize = in.u8();
      r->maxDstOffsetListSize = in.u8();
      return r;  // the ICD management information that follows is not carried
    }
    case kFabricCheck: {
      auto r = recordFor<FabricCheckData>(nodeId);
      r->stage = in.u8();
      r->pairingId = in.u64();
      r->existingNodeId = in.u64();
      return r;
    }
    case kWiFiScanResult:
    case kThreadScanResult: {
      auto r = recordFor<NetworkScanData>(nodeId);
      in.u8();  // stage
      r->networkingStatus = in.u8();
      r->debugText = in.text();
      const uint8_t listType = in.u8();
      const uint8_t count = in.u8();
      // The list type in the report, not the kind, decides which list is filled. An empty scan
      // gives a list with no entries, while a type other than 0 or 1 leaves both lists unset.
      if (listType == 1) {
        r->wifiNetworks.emplace();
        for (uint8_t i = 0; i < count; ++i) {
          NetworkScanData::WiFiNetwork n;
          n.security = in.u8();
          n.ssid = in.bytes();
          n.bssid = in.bytes();
          n.channel = in.u16();
          n.band = in.u8();
          // Signal strength travels as an unsigned byte: 196 becomes -60.
          n.rssi = static_cast<int8_t>(in.u8());
          r->wifiNetworks->push_back(std::move(n));
        }
      } else if (listType == 0) {
        r->threadNetworks.emplace();
        for (uint8_t i = 0; i < count; ++i) {
          NetworkScanData::ThreadNetwork n;
          n.panId = in.u16();
          n.extendedPanId = in.u64();
          n.networkName = in.text();
          n.channel = in.u16();
          n.version = in.u8();
          n.extendedAddress = in.bytes();
          n.rssi = static_cast<int8_t>(in.u8());
          n.lqi = in.u8();
          r->threadNetworks->push_back(std::move(n));
        }
      }
      return r;
    }
    case kAttestationResult: {
      auto r = recordFor<AttestationResultData>(nodeId);
      in.u8();  // stage
      // The pointer travels as a 64-bit integer, so it has meaning only in the process that wrote
      // it. The record does not own the device.
      r->device = reinterpret_cast<void*>(static_cast<uintptr_t>(in.u64()));
      r->result = in.u16();
      return r;
    }
    // Reads nothing, so this kind gets its record even from an empty report.
    case kICDRegistrationInfoRequired:
      return recordFor<IcdStatusData>(nodeId);
    case kICDRegistrationComplete:
    case kICDStayActiveComplete: {
      // Both kinds share one layout. The last 32-bit value is the counter for a completed
      // registration and the promised duration for stay-active, and the other field stays 0.
      auto r = recordFor<IcdStatusData>(nodeId);
      in.u8();  // stage
      r->fabricIndex = in.u8();
      r->icdNodeId = in.u64();
      (kind == kICDRegistrationComplete ? r->icdCounter : r->promisedActiveDurationMs) = in.u32();
      return r;
    }
    case kUserActionRequired:
    case kCustomFlow: {
      auto r = recordFor<PayloadRefusedData>(nodeId);
      in.u8();  // stage
      r->vendorId = in.u16();
      r->productId = in.u16();
      return r;
    }
    // Kinds without a record, such as kPairingFailed, give the same null as a report that is too
    // short, so callers cannot tell the two apart by the result.
    default:
      return nullptr;
  }
}

}  // namespace

PairingReportWriter& PairingReportWriter::integer(uint64_t value, int width) {
  // The cast keeps the low 8 bits of each shifted value, so 0x1234 at width 2 is stored as 34 12,
  // as the reader expects.
  for (int i = 0; i < width; ++i) data_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

PairingReportWriter& PairingReportWriter::bytes(std::span<const uint8_t> value) {
  // The length must fit its 16-bit prefix. Of 70000 bytes only the first 65535 are written, so
  // prefix and contents still agree and the following fields stay readable.
  const size_t length = std::min<size_t>(value.size(), UINT16_MAX);
  u16(static_cast<uint16_t>(length));
  data_.insert(data_.end(), value.begin(), value.begin() + static_cast<ptrdiff_t>(length));
  return *this;
}

// The length is taken from the string's size, so zero bytes inside the text are kept.
PairingReportWriter& PairingReportWriter::text(const std::string& value) {
  return bytes(std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
}

std::shared_ptr<const PairingStatusData> buildPairingStatusData(uint8_t kind, uint64_t nodeId,
                                                               std::span<const uint8_t> reportData) {
  ReportReader in(reportData);
  try {
    return parse(kind, nodeId, in);
  } catch (const std::out_of_range&) {
    // Only running past the end is turned into null; other exceptions, such as a failed
    // allocation, reach the caller.
    return nullptr;
  }
}

}  // namespace unified
