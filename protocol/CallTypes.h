#pragma once
// The shapes in which a call travels through the service layers: a streaming request and
// response (what the router hands over and takes back), and a single-message request and
// response. A rejected call is a thrown RpcError, never a value of these types.
//
// Thread safety: plain values.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/CallCancellation.h"

namespace protocol {

// Request or response metadata: (key, value) pairs in arrival order.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// What a service operation may learn about its call. Owned by the call; valid until the call
// has been answered.
struct CallContext {
  std::string path;  // "/VMAgent/GetIPAddress"
  std::string peer;  // the transport's description of the caller
  // Cancelled on the service executor when the caller gives up or the server's shutdown
  // period has run out; never null.
  std::shared_ptr<CallCancellation> cancellation = std::make_shared<CallCancellation>();
};

template <class Message>
struct StreamingRequest {
  Metadata metadata;
  // The request messages read off the stream. A unary method needs exactly one; the transport
  // stops reading after the second, since nothing beyond it can change the answer.
  std::vector<Message> messages;
};

template <class Message>
struct StreamingResponse {
  Metadata initialMetadata;
  std::vector<Message> messages;
  Metadata trailingMetadata;
};

template <class Message>
struct SingleRequest {
  Metadata metadata;
  Message message;
};

template <class Message>
struct SingleResponse {
  Metadata initialMetadata;
  Message message;
  Metadata trailingMetadata;
};

}  // namespace protocol
