// An Interaction Model message as a device could send it, through every decoder the controller
// runs on one: report data (a list continued across two messages included), invoke, write,
// subscribe and status responses, and the invoke and timed requests a device starts. Values a
// decoder accepts must be single TLV elements.

#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "platform/matter/core/Tlv.h"
#include "platform/matter/network/ip/InteractionMessages.h"

namespace {

using namespace matter::ip::im;

void require(bool condition) {
  if (!condition) std::abort();
}

void requireElement(const matter::ip::Bytes& tlv) {
  if (tlv.empty()) return;
  size_t length = 0;
  require(matter::tlv::elementLength(tlv, length).ok() && length == tlv.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> payload(data, size);
  std::vector<AttributeReport> reports;
  Report report;
  if (decodeReportData(payload, report, reports).ok()) {
    (void)decodeReportData(payload, report, reports);  // as the next chunk of the same report
    for (const auto& r : reports) requireElement(r.tlv);
  }
  InvokeResult result;
  if (decodeInvokeResponse(payload, result).ok()) requireElement(result.fields);
  uint32_t status = 0, id = 0;
  uint16_t interval = 0;
  (void)decodeWriteResponse(payload, status);
  (void)decodeSubscribeResponse(payload, id, interval);
  (void)decodeStatusResponse(payload, status);
  InvokeRequest invoke;
  if (decodeInvokeRequest(payload, invoke).ok()) {
    require(invoke.commands >= 1);
    requireElement(invoke.fields);
  }
  (void)decodeTimedRequest(payload, interval);
  return 0;
}
