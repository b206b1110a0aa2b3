#pragma once
// The Interaction Model messages a controller sends and takes, as TLV: invoke, read, subscribe,
// write and timed requests (invoke and timed requests also as a device sends them); invoke and
// write responses (invoke responses also as the controller answers them), report data (attribute values with their
// paths or statuses, chunked lists put back together) and status and subscribe responses.
// Decoders refuse malformed TLV with kInvalidMessage and never read past their input.
//
// Plain values and functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/network/ip/MessageHeader.h"

namespace matter::ip::im {

using network::AttributePath;
using network::AttributeReport;
using network::CommandPath;
using network::EventReport;

enum Opcode : uint8_t {
  kStatusResponse = 0x01,
  kReadRequest = 0x02,
  kSubscribeRequest = 0x03,
  kSubscribeResponse = 0x04,
  kReportData = 0x05,
  kWriteRequest = 0x06,
  kWriteResponse = 0x07,
  kInvokeRequest = 0x08,
  kInvokeResponse = 0x09,
  kTimedRequest = 0x0A,
};

// Interaction statuses this client names.
inline constexpr uint32_t kSuccess = 0x00;
inline constexpr uint32_t kFailure = 0x01;
inline constexpr uint32_t kInvalidSubscription = 0x7D;
inline constexpr uint32_t kUnsupportedAccess = 0x7E;
inline constexpr uint32_t kInvalidAction = 0x80;
inline constexpr uint32_t kTimeout = 0x94;
inline constexpr uint32_t kBusy = 0x9C;
inline constexpr uint32_t kTimedRequestMismatch = 0xC9;

// `fields` is the command's TLV structure (any tag; empty for none). `timed`: the request follows a
// timed request.
Bytes encodeInvokeRequest(const CommandPath& path, std::span<const uint8_t> fields, bool timed);
// `fabricFiltered` clear: fabric-scoped lists report the entries of every fabric, not only the
// session's.
Bytes encodeReadRequest(const std::vector<AttributePath>& paths, bool fabricFiltered = true);
// A read of every event of every endpoint numbered `minEventNumber` or later.
Bytes encodeEventReadRequest(uint64_t minEventNumber);
// Wildcard ids of a path (kWildcardEndpoint, kWildcardId) are left out, as the wire wants them.
Bytes encodeSubscribeRequest(const network::SubscribeRequest& request);
// `value` is one TLV element (any tag), written as the attribute's data.
Bytes encodeWriteRequest(const AttributePath& path, std::span<const uint8_t> value, bool timed);
Bytes encodeTimedRequest(uint16_t timeoutMs);
Bytes encodeStatusResponse(uint32_t status);

// An invoke's answer: the command's status (kSuccess with response fields, or the device's
// status) and its response fields (a TLV structure under the anonymous tag; empty for none).
struct InvokeResult {
  uint32_t status = kFailure;
  Bytes fields;
};
Error decodeInvokeResponse(std::span<const uint8_t> payload, InvokeResult& out);
Error decodeStatusResponse(std::span<const uint8_t> payload, uint32_t& status);
// The status of the first path of a write response.
Error decodeWriteResponse(std::span<const uint8_t> payload, uint32_t& status);
Error decodeSubscribeResponse(std::span<const uint8_t> payload, uint32_t& subscriptionId, uint16_t& maxInterval);

// An invoke request as a device sends it: the first command's path and fields (a TLV structure
// under the anonymous tag; empty for none), how many commands it carried and its timed flag.
struct InvokeRequest {
  bool timed = false;
  size_t commands = 0;
  CommandPath path;
  Bytes fields;
};
Error decodeInvokeRequest(std::span<const uint8_t> payload, InvokeRequest& out);
Error decodeTimedRequest(std::span<const uint8_t> payload, uint16_t& timeoutMs);
// The answer to an invoke: the response command `path` with its `fields` (one TLV element, any
// tag), or the `status` of the command at `path`.
Bytes encodeInvokeResponse(const CommandPath& path, std::span<const uint8_t> fields);
Bytes encodeInvokeStatusResponse(const CommandPath& path, uint32_t status);

// One report data message. Attribute values are re-encoded under the anonymous tag; the items
// of a list sent one by one (list index null) are appended to the list reported before them.
// Events come with their data re-encoded the same way and their timestamps made absolute.
struct Report {
  std::optional<uint32_t> subscriptionId;
  bool moreChunks = false;
  bool suppressResponse = false;
  std::vector<EventReport> events;
};
// Decodes `payload` and merges its attribute reports into `reports` (a list chunked across
// messages continues the list of the previous one).
Error decodeReportData(std::span<const uint8_t> payload, Report& report, std::vector<AttributeReport>& reports);

}  // namespace matter::ip::im
