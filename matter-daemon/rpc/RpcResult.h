#pragma once
// Result codes of the RPC layer. Method handlers return them (0: taken, the handler answers
// itself; anything else is answered as an RpcError of origin 0 with that code), the transport
// and the manager's send operations return them. The error origins of RpcError are here too.

#include <cstdint>

namespace rpc {

using RpcResult = std::uint32_t;

namespace result {
inline constexpr RpcResult ok = 0;
// The transport could not do what was asked (no peer, a failed write, socket or bind); the
// failure is logged where it arose.
inline constexpr RpcResult transportFailed = 1;
inline constexpr RpcResult serviceNotFound = 2;
inline constexpr RpcResult methodNotFound = 3;
// The method message could not be decoded or is not valid.
inline constexpr RpcResult invalidRequest = 4;
inline constexpr RpcResult noMemory = 5;
inline constexpr RpcResult encodingFailed = 6;
// No response handler took the answer.
inline constexpr RpcResult noResponseHandler = 8;
inline constexpr RpcResult invalidMessageType = 9;
}  // namespace result

namespace origin {
inline constexpr std::uint32_t rpcLayer = 0;
inline constexpr std::uint32_t service = 2;
}  // namespace origin

// The process's exit status when a fixed capacity (service or method table) is exceeded.
inline constexpr int kCapacityExceededExitStatus = 5;

}  // namespace rpc
