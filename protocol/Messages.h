#pragma once
// What the host-to-guest messages offer beyond the generated code: value equality and hashing
// that take the unknown-field bytes into account, access to those bytes, and the diagnostic
// description that never shows a field value.
//
// Thread safety: messages are plain values; these functions keep no state and may run on any
// thread, as long as no other thread writes the messages they read.

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <google/protobuf/empty.pb.h>

#include "protocol/vm_agent.pb.h"

namespace protocol {

// The ten messages of vm_agent.proto (not google.protobuf.Empty, which the runtime owns).
template <class M>
concept VMAgentMessage =
    std::same_as<M, GetIPAddressResponse> || std::same_as<M, GetMemoryUsageResponse> ||
    std::same_as<M, SystemMemoryUsage> || std::same_as<M, ProcessMemoryUsage> ||
    std::same_as<M, ControlServiceRequest> || std::same_as<M, ControlServiceResponse> ||
    std::same_as<M, GetServiceStatusRequest> || std::same_as<M, GetServiceStatusResponse> ||
    std::same_as<M, CheckHealthRequest> || std::same_as<M, CheckHealthResponse>;

// True when both messages have the same type, equal fields (sub-messages compared the same way,
// an absent `system` unequal to a present all-zero one, enums by number) and byte-identical
// unknown-field bytes at every level.
bool messagesEqual(const google::protobuf::Message& a, const google::protobuf::Message& b);

// A hash over the message's encoding: its known fields in field-number order, then its unknown
// bytes. Equal messages (messagesEqual) hash alike.
std::size_t messageHash(const google::protobuf::Message& message);

// The raw bytes of every field that decoding did not interpret, in the order read. A new message
// has none. The runtime keeps each value and its order; a varint that arrived in a longer than
// necessary form is given back in its shortest form.
std::string unknownFieldBytes(const google::protobuf::Message& message);

// Replaces the message's unknown-field bytes. Returns false, leaving them empty, when `bytes` is
// not a sequence of whole wire-format fields.
bool setUnknownFieldBytes(google::protobuf::Message& message, std::string_view bytes);

// "NorvoVeskGuestAgentProtocol." followed by the message's full name; never a field value.
std::string diagnosticDescription(const google::protobuf::Message& message);

}  // namespace protocol

// The messages live in the global namespace (the schema declares no package), so their
// operators do too, for argument-dependent lookup.
template <protocol::VMAgentMessage M>
bool operator==(const M& a, const M& b) {
  return protocol::messagesEqual(a, b);
}

template <protocol::VMAgentMessage M>
struct std::hash<M> {
  std::size_t operator()(const M& message) const { return protocol::messageHash(message); }
};
