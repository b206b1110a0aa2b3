#pragma once
// The handler of getNodeConfig: reads or issues credential material for the host.

#include <cstdint>
#include <string>
#include <vector>

#include "unified-matter-sdk/AdapterRecords.h"
#include "unified-matter-sdk/methodhandlers/MethodHandler.h"

namespace unified {

class VantraExternalDelegateAdapter;

// The request kinds of GetSDKConfigHandler.
enum GetSDKConfigKind : uint8_t {
  kGetICACSR = 0,
  kGetICA = 2,
  kIssueNOC = 3,
  kIssueNOCUsingCSRElement = 4,
  kGetSDKConfigKindNone = 5,  // a request kind above 4: nothing was copied
};

// Answers one node-configuration query: a new intermediate CSR (kind 0), the stored ICAC (2), a
// NOC for a Base64 CSR (3) or for NOCSR elements (4), each as Base64 text through the adapter's
// slot 11. Kind 1 fails with kNotImplemented and other kinds with kInvalidArgument, through the
// common slot. Only on the Matter thread after posting.
class GetSDKConfigHandler final : public MethodHandler {
 public:
  // Copies what `query`'s kind uses.
  GetSDKConfigHandler(VantraUnifiedMatterDelegate* context, VantraExternalDelegateAdapter* adapter,
                      const NodeConfigQuery& query);
  matter::Error Execute() override;
  uint8_t GetType() const override { return kGetSDKConfigHandlerType; }

 private:
  // The Base64 text answering the kind, or the error that ends the request before an answer.
  matter::Error issueFromCsrText(std::string& text, matter::Error& status);
  matter::Error issueFromCsrElements(std::string& text, matter::Error& status);
  void answer(matter::Error status, const std::string& text);

  VantraExternalDelegateAdapter* adapter_;
  uint64_t issuerIndex_ = 0;
  uint8_t kind_ = kGetSDKConfigKindNone;
  uint64_t nodeId_ = 0;
  std::string csr_;  // Base64
  std::vector<uint8_t> nocsrElements_;
  std::vector<uint8_t> expectedNonce_;
};

}  // namespace unified
