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
// A few handshakes run at once, each on a thread of its own and each waiting for its Sigma3 only as
// long as the node's retransmissions of it can take. A Sigma1 that can be refused is refused at
// once and holds nothing; a copy of the Sigma1 of a handshake under way (the same initiator
// random) is left to that handshake; when the bound is reached the oldest handshake gives way.
//
// Thread safety: safe for concurrent use. accept() never blocks (callable on the exchange
// manager's I/O thread). The exchange manager must outlive the responder.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/matter/network/ip/CaseInitiator.h"
#include "platform/matter/network/ip/CaseMessages.h"
#include "platform/matter/network/ip/ExchangeManager.h"
#include "platform/matter/network/ip/ExchangeThreads.h"

namespace matter::ip {

class CaseResponder {
 public:
  // Handshakes under way at once.
  static constexpr size_t kMaxHandshakes = 8;

  // Told, on the handshake's thread, of each session a node set up with us.
  using Established = std::function<void(const SessionPeer& node, SessionHandle session)>;

  // How long a handshake waits for its Sigma3 unless told otherwise: as long as the node keeps
  // retransmitting it to us (it times them by the parameters our Sigma2 gives).
  static Milliseconds defaultSigma3Wait();

  explicit CaseResponder(ExchangeManager& manager, Established established = {},
                         Milliseconds sigma3Wait = defaultSigma3Wait());
  // Ends the handshakes under way (their sessions go) and joins their threads.
  ~CaseResponder();
  CaseResponder(const CaseResponder&) = delete;
  CaseResponder& operator=(const CaseResponder&) = delete;

  // Answers as this controller on `fabric` from now on (over `key`, which its nocKey points at),
  // replacing what was given before for the same root and fabric id.
  void addFabric(const FabricCredentials& fabric, std::shared_ptr<const crypto::P256Keypair> key);
  // Takes an exchange a peer started with Sigma1. A malformed Sigma1 or one naming none of our
  // fabrics is refused at once; a copy of the Sigma1 of a handshake under way is dropped; else the
  // handshake starts on a thread of its own, the oldest one under way giving way when
  // kMaxHandshakes run already.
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
  struct Handshake {
    uint64_t serial = 0;
    CaseRandom random{};         // the initiator's, from its Sigma1
    SessionHandle session = 0;   // the unsecured session it runs on
  };
  // Reads the Sigma1 of `request` and picks the fabric (and its CASE keys) its destination id
  // names; refuses the exchange (and returns respond()'s error) when it cannot.
  Error admit(Exchange& exchange, const Message& request, Sigma1& sigma1, std::optional<Fabric>& fabric,
              CaseFabric& keys);

  ExchangeManager& manager_;
  const Established established_;
  const Milliseconds sigma3Wait_;
  std::mutex mutex_;
  std::vector<Fabric> fabrics_;  // Protected by mutex_
  std::list<Handshake> live_;    // Protected by mutex_: the handshakes under way, oldest first
  uint64_t nextSerial_ = 1;      // Protected by mutex_
  bool stopping_ = false;        // Protected by mutex_
  // Room for the handshakes under way and as many that gave way and are ending.
  ExchangeThreads threads_{2 * kMaxHandshakes};  // last: joined before what the threads use goes
};

}  // namespace matter::ip
