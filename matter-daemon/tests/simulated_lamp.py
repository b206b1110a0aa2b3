"""The simulated lamp that matter-sim-fixture writes, as the independent Python peer pairs it
through norvo-matterd: decoding indications, and a pairing that accepts the attestation which
waits for the peer's verdict. Shared by the daemon's tests and its benchmarks."""

import NorvoMatter_pb2 as pb
from norvo_rpc_peer import INDICATION, INDICATIONS, SERVICE_ID, request_envelope

ATTESTATION_RESULT = 19


def indication(envelope):
    """(method id, decoded message) of an indication envelope."""
    message = getattr(pb, INDICATIONS[envelope.method_id]).FromString(envelope.payload)
    return envelope.method_id, message


def pair(peer, node, code, new_id, timeout=30.0):
    """Pairs the lamp as `node` with ICD registration over `peer`, accepting its attestation;
    `new_id()` gives each request's message id. Returns the indications (method id, message) and
    the pairing's final answer; raises TimeoutError when it does not end within `timeout`."""
    def accept_attestation(envelope):
        if envelope.type == INDICATION and envelope.method_id == ATTESTATION_RESULT:
            verdict = pb.AttestationVerdictRequest(pairing_id=node, accept=True)
            peer.send(request_envelope(new_id(), SERVICE_ID, 19, verdict.SerializeToString()))

    request = pb.PairRequest(node_id=node, setup_code=code, icd_registration=True)
    answer, seen = peer.call(2, request, message_id=new_id(), timeout=timeout,
                             on_envelope=accept_attestation)
    # The verdict's own answer is no indication.
    return [indication(e) for e in seen if e.type == INDICATION], answer
