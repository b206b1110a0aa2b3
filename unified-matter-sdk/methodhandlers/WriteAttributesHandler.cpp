/*
 * Sends a list of attribute writes to one device as a single request and gathers the answers.
 * OnDeviceConnected encodes the writes and sends them; the write client then calls onResponse for
 * path statuses and onError for a failure of the request, and both only record. onDone gives the
 * one answer and deletes the handler.
 */
#include "unified-matter-sdk/methodhandlers/WriteAttributesHandler.h"

#include "platform/matter/core/Logging.h"

namespace unified {
namespace {

constexpr const char* kModule = "Controller";

}  // namespace

WriteAttributesHandler::WriteAttributesHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                                               WriteResultSlot* resultSlot, const WriteAttributesConfig& config)
    : ConnectedDeviceHandler(context, baseSlot),
      resultSlot_(resultSlot),
      writes_(config.writes),
      timedWriteTimeoutMs_(config.timedWriteTimeoutMs),
      responseTimeoutMs_(config.responseTimeoutMs) {
  nodeId = config.nodeId;
}

matter::Error WriteAttributesHandler::OnDeviceConnected(matter::controller::OperationalDeviceProxy& device) {
  std::optional<uint16_t> timed;
  // Zero leaves the optional empty, so the client gets no timed-write timeout; 500 would pass 500
  // ms.
  if (timedWriteTimeoutMs_ != 0) timed = timedWriteTimeoutMs_;
  client_ = std::make_unique<matter::app::WriteClient>(device.exchangeManager(), static_cast<matter::app::WriteClient::Callback*>(this), timed);
  matter::Error e;
  for (const PathData& write : writes_) {
    // The value in a buffer of this write's own length, read as one element.
    const Bytes value(write.data.begin(), write.data.end());
    matter::tlv::TLVReader reader;
    reader.init(value);
    // Moves the reader onto the value's element before it is put. The first failure leaves the
    // loop, and nothing is sent, not even the writes already put.
    if (e = reader.next(); !e.ok()) break;
    if (e = client_->PutPreencodedAttribute({write.endpoint, write.cluster, write.id}, reader); !e.ok()) break;
  }
  std::optional<uint16_t> timeout;
  if (responseTimeoutMs_ != 0) timeout = responseTimeoutMs_;
  if (e.ok()) e = client_->SendWriteRequest(device.secureSession(), timeout);
  // No onDone is awaited after a failure here: the client goes, and the returned error is the
  // outcome.
  if (!e.ok()) client_.reset();
  return e;
}

void WriteAttributesHandler::onResponse(const matter::app::WriteClient*, const matter::app::ConcreteDataAttributePath& path,
                                        const matter::app::StatusIB& status) {
  const matter::Error error = status.toError();
  if (!error.ok()) {
    MATTER_LOG_ERROR(kModule, "WriteAttributesHandler::OnResponse got error: %s. (EP: 0x%04X, CL: 0x%04X, AT: 0x%04X)",
                     error.text().c_str(), path.endpoint, path.cluster, path.attribute);
  }
  // A path's failure is kept as its result code and does not touch lastError_. Inserting at the
  // front reverses the order of arrival: responses A, B, C end up as C, B, A.
  results_.insert(results_.begin(), PathData{path.endpoint, path.cluster, path.attribute, {}, error.code()});
}

void WriteAttributesHandler::onError(const matter::app::WriteClient*, matter::Error error) {
  MATTER_LOG_ERROR(kModule, "WriteAttributesHandler::OnError %s", error.text().c_str());
  lastError_ = error;
}

void WriteAttributesHandler::onDone(matter::app::WriteClient*) {
  expireSessionsAfterTimeout(lastError_);
  // A request error wins: it alone is reported, and path results gathered before it are dropped.
  if (!lastError_.ok()) {
    reportToBaseSlot(lastError_);
  } else {
    resultSlot_->function()(this, resultSlot_->context(), results_);
  }
  client_.reset();
  delete this;
}

}  // namespace unified
