#pragma once
// Answers the operational (CASE) session set-ups that nodes of our fabrics start towards this
// controller: a Sigma1 names one of our fabrics and us by its destination id; we answer with
// Sigma2 (our certificates and signature, encrypted, and our session parameters), check the
// node's Sigma3 (its NOC chained to that fabric's root, on that fabric, its signature), add the
// secure session and end with a success status report. A Sigma1 asking for resumption gets a
// full Sigma2: no resumption state is kept. Every failure ends the exchange with a failure status
// report (NoSharedTrustRoots for a destination id we do not know, InvalidParameter otherwise) and
// adds no session.
//
// Thread safety: safe for concurrent use. Handshakes run one at a time on a thread of its own;
// accept() only queues and never blocks (callable on the exchange manager's I/O thread). The
// exchange manager must outlive the responder.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/matter/network/ip/CaseInitiator.h"
#include "platform/matter/network/ip/ExchangeManager.h"
#include "platform/matter/network/ip/WorkQueue.h"

namespace matter::ip {

class CaseResponder {
 public:
  explicit CaseResponder(ExchangeManager& manager);
  // Drops the handshakes still queued, ends the one under way within a moment, and joins.
  ~CaseResponder();
  CaseResponder(const CaseResponder&) = delete;
  CaseResponder& operator=(const CaseResponder&) = delete;

  // Answers as this controller on `fabric` from now on (over `key`, which its nocKey points at),
  // replacing what was given before for the same root and fabric id.
  void addFabric(const FabricCredentials& fabric, std::shared_ptr<const crypto::P256Keypair> key);
  // Takes an exchange a peer started with Sigma1 and queues the handshake; when too many wait
  // already, the exchange is dropped (the peer tries again).
  void accept(std::unique_ptr<Exchange> exchange, Message sigma1);
  // Runs one handshake on the calling thread (never the I/O thread) and sets `session` to the new
  // secure session. kNotFound when the destination id names none of our fabrics, kInvalidMessage
  // for a malformed or unexpected message, kCertificateNotTrusted for the node's certificates or
  // signature, kAccessDenied when the node refused us, kTimeout when it went quiet.
  Error respond(Exchange& exchange, const Message& sigma1, SessionHandle& session);

 private:
  struct Fabric {
    FabricCredentials credentials;
    std::shared_ptr<const crypto::P256Keypair> key;  // what credentials.nocKey points at
  };
  // Waits for the exchange's next message until `timeout` or until the responder stops.
  Error receive(Exchange& exchange, Message& out);

  ExchangeManager& manager_;
  std::mutex mutex_;
  std::vector<Fabric> fabrics_;  // Protected by mutex_
  size_t queued_ = 0;            // Protected by mutex_: handshakes waiting or under way
  bool stopping_ = false;        // Protected by mutex_
  WorkQueue worker_;             // last: joined first, before what its work uses goes
};

}  // namespace matter::ip
