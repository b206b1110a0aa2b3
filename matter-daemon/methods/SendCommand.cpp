// Method 4: invoke one command on a device; answered with the command's response fields.

#include <pb_encode.h>

#include "matter-daemon/DecodedRequest.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/RequestFields.h"
#include "matter-daemon/proto/nanopb/NorvoMatter.pb.h"
#include "matter-daemon/rpc/Log.h"

namespace matterd {
namespace {

// Writes the byte list of `*arg` (a const unified::Bytes) as the field.
bool encodeBytes(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
  // nanopb hands the callback its `arg` as an untyped pointer, so whoever sets this callback must
  // point `arg` at a `unified::Bytes` that is still alive when the message is encoded.
  const auto* bytes = static_cast<const unified::Bytes*>(*arg);
  // A callback field has to write its own tag, then `pb_encode_string` adds the length and the
  // bytes. An empty list is therefore still sent, as a tag with length 0.
  return pb_encode_tag_for_field(stream, field) &&
         pb_encode_string(stream, bytes->data(), bytes->size());
}

}  // namespace

rpc::RpcResult NorvoMatterService::handleSendCommand(std::span<const std::uint8_t> payload,
                                                     const rpc::RpcHeader& header) {
  const DecodedRequest<NorvoMatter_SendCommandRequest> request(
      NorvoMatter_SendCommandRequest_fields, payload);
  const NorvoMatter_SendCommandRequest& message = request.message();
  if (!request.ok()) return refuseUndecodable(request);
  if (!message.has_path) {
    return refuseRequest("SendCommand needs the command's path (path)");
  }
  unified::CommandPathData command;
  command.endpoint = message.path.endpoint;
  command.cluster = message.path.cluster;
  command.id = message.path.id;
  command.data = bytesOf(message.fields);
  command.value = message.has_timed_invoke_timeout_ms ? message.timed_invoke_timeout_ms : 0;
  unified::SendCommandConfig config;
  config.nodeId = message.node_id;
  config.commands.push_back(std::move(command));
  config.timedRequest = message.has_timed_invoke_timeout_ms;
  config.responseTimeoutMs = 0;

  using Results = std::vector<unified::CommandPathData>;
  adapter_->sendCommand(
      &facade_, &config,
      answerWithResult<Results>(header,
                                [this, header](const Results& results) {
                                  if (results.size() != 1) {
                                    rpc::logWarn(kLogTag,
                                                 "SendCommand: Expected exactly one command in "
                                                 "response, got %zu",
                                                 results.size());
                                    respondStatus(header, matter::errors::kInternal);
                                    return;
                                  }
                                  // A command the device refused answers with its own status.
                                  if (respondIfError(header, results.front().status)) {
                                    return;
                                  }
                                  NorvoMatter_SendCommandResponse answer =
                                      NorvoMatter_SendCommandResponse_init_zero;
                                  answer.response.funcs.encode = encodeBytes;
                                  answer.response.arg =
                                      const_cast<unified::Bytes*>(&results.front().data);
                                  respondMessage(header, NorvoMatter_SendCommandResponse_fields,
                                                 &answer);
                                }),
      0);
  return rpc::result::ok;
}

}  // namespace matterd
