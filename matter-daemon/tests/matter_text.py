"""How the test peer shows the daemon's messages to a person: codes in hex with their names,
every field with its zero or default value, byte fields in hex and Matter TLV decoded beside its
bytes; and how it reads hex byte fields of requests typed as JSON. Independent of the daemon's
code: the names come from the documented tables."""

import base64
import json
import struct

from google.protobuf import json_format

# Error codes of the RPC layer (origin 0).
RPC_ERRORS = {
    1: "TransportFailed", 2: "ServiceNotFound", 3: "MethodNotFound", 4: "InvalidRequest",
    5: "NoMemory", 6: "EncodingFailed", 8: "NoResponseHandler", 9: "InvalidMessageType",
}

# The Matter stack's error codes (origin 2, and the status fields of indications).
STACK_ERRORS = {
    0x00: "Success", 0x03: "Incorrect state", 0x0B: "No memory", 0x19: "Buffer too small",
    0x1A: "Duplicate entry", 0x1C: "Uninitialized", 0x2D: "Not Implemented",
    0x2F: "Invalid argument", 0x31: "Not connected", 0x32: "Timeout",
    0x4A: "CA certificate not found", 0x50: "Unsupported certificate format",
    0x57: "Certificate not trusted", 0x86: "Valid time value is not available",
    0x92: "Request cannot be processed or fulfilled", 0x9F: "Persisted storage failed",
    0xA0: "Value not found in the persisted storage", 0xA5: "Access denied",
    0xAC: "Internal error", 0xAD: "Open file failed", 0xAE: "Read from file failed",
    0xD8: "Not Found", 0xDB: "Busy", 0x110: "Address not found",
}

# Interaction-model statuses a device answers; the stack's code is 0x500 + status.
IM_STATUSES = {
    0x01: "Failure", 0x7D: "InvalidSubscription", 0x7E: "UnsupportedAccess",
    0x7F: "UnsupportedEndpoint", 0x80: "InvalidAction", 0x81: "UnsupportedCommand",
    0x85: "InvalidCommand", 0x86: "UnsupportedAttribute", 0x87: "ConstraintError",
    0x88: "UnsupportedWrite", 0x89: "ResourceExhausted", 0x8B: "NotFound",
    0x8C: "UnreportableAttribute", 0x8D: "InvalidDataType", 0x8F: "UnsupportedRead",
    0x92: "DataVersionMismatch", 0x94: "Timeout", 0x9C: "Busy", 0x9D: "AccessRestricted",
    0xC3: "UnsupportedCluster", 0xC5: "NoUpstreamSubscription", 0xC6: "NeedsTimedInteraction",
    0xC7: "UnsupportedEvent", 0xC8: "PathsExhausted", 0xC9: "TimedRequestMismatch",
    0xCA: "FailsafeRequired", 0xCB: "InvalidInState", 0xCC: "NoCommandResponse",
    0xCF: "DynamicConstraintError", 0xD0: "AlreadyExists", 0xD1: "InvalidTransportType",
}

COMMISSIONING_STAGES = [
    "Error", "SecurePairing", "ReadCommissioningInfo", "ArmFailSafe", "ScanNetworks",
    "NeedsNetworkCredentials", "AttestationVerification", "SendOpCertSigningRequest",
    "GenerateNOCChain", "SendNOC", "ICDGetRegistrationInfo", "ICDRegistration",
    "WiFiNetworkSetup", "ThreadNetworkSetup", "NetworkEnable", "FindOperational",
    "SendComplete", "Cleanup",
]

ATTESTATION_RESULTS = {
    0: "Success", 101: "PaaNotFound", 102: "PaaExpired", 105: "PaaFormatInvalid",
    200: "PaiExpired", 201: "PaiSignatureInvalid", 202: "PaiRevoked", 203: "PaiFormatInvalid",
    205: "PaiVendorIdMismatch", 208: "PaiAndDacRevoked", 300: "DacExpired",
    301: "DacSignatureInvalid", 302: "DacRevoked", 303: "DacFormatInvalid",
    305: "DacVendorIdMismatch", 306: "DacProductIdMismatch", 500: "AttestationSignatureInvalid",
    501: "AttestationElementsMalformed", 502: "AttestationNonceMismatch",
    503: "AttestationSignatureInvalidFormat", 600: "CertificationDeclarationNoKeyId",
    601: "CertificationDeclarationNoCertificateFound",
    602: "CertificationDeclarationInvalidSignature", 603: "CertificationDeclarationInvalidFormat",
    604: "CertificationDeclarationInvalidVendorId", 605: "CertificationDeclarationInvalidProductId",
    606: "CertificationDeclarationInvalidPAA", 800: "InvalidArgument",
}

TRANSPORT_TYPES = ["Undefined", "UDP", "BLE", "TCP", "Wi-Fi PAF", "NFC"]

OTA_DOWNLOAD_PROTOCOLS = ["BDXSynchronous", "BDXAsynchronous", "HTTPS", "VendorSpecific"]

# Fields (by JSON name) that carry a stack error code, and those that carry Matter TLV.
CODE_FIELDS = {"status", "cause"}
TLV_FIELDS = {"fields", "value", "data", "response"}


def stack_error_name(code):
    if 0x500 < code <= 0x5FF and code - 0x500 in IM_STATUSES:
        return IM_STATUSES[code - 0x500]
    return STACK_ERRORS.get(code, "Unknown error")


def code_text(code, names=stack_error_name):
    """"0x32 Timeout"."""
    return "0x%X %s" % (code, names(code))


def error_text(error):
    """An envelope's RpcError as "{origin: 2, code: 0x588 UnsupportedWrite}"."""
    if error.origin == 0:
        name = RPC_ERRORS.get(error.code, "unknown")
    else:
        name = stack_error_name(error.code)
    return "{origin: %d, code: 0x%X %s}" % (error.origin, error.code, name)


# ---- Matter TLV -------------------------------------------------------------------------------

class TlvError(ValueError):
    pass


def _tag(control, data, at):
    """(tag text or None, next offset) for the tag form of `control`."""
    form = control >> 5
    sizes = [0, 1, 2, 4, 2, 4, 6, 8]
    size = sizes[form]
    if at + size > len(data):
        raise TlvError("truncated tag")
    raw = data[at:at + size]
    at += size
    if form == 0:
        return None, at
    if form == 1:
        return str(raw[0]), at
    return "0x" + raw[::-1].hex(), at


def _element(data, at):
    """(tag, decoded text, next offset) of the element at `at`."""
    if at >= len(data):
        raise TlvError("truncated element")
    control = data[at]
    kind = control & 0x1F
    tag, at = _tag(control, data, at + 1)

    def take(size):
        nonlocal at
        if at + size > len(data):
            raise TlvError("truncated value")
        at += size
        return data[at - size:at]

    if kind <= 0x07:
        size = 1 << (kind & 3)
        value = int.from_bytes(take(size), "little", signed=kind <= 0x03)
        return tag, str(value), at
    if kind in (0x08, 0x09):
        return tag, "true" if kind == 0x09 else "false", at
    if kind == 0x0A:
        return tag, repr(struct.unpack("<f", take(4))[0]), at
    if kind == 0x0B:
        return tag, repr(struct.unpack("<d", take(8))[0]), at
    if 0x0C <= kind <= 0x13:
        length = int.from_bytes(take(1 << (kind & 3)), "little")
        raw = take(length)
        if kind <= 0x0F:
            return tag, '"%s"' % raw.decode("utf-8", "replace"), at
        return tag, "h'%s'" % raw.hex(), at
    if kind == 0x14:
        return tag, "null", at
    if kind in (0x15, 0x16, 0x17):
        members = []
        while True:
            if at >= len(data):
                raise TlvError("unterminated container")
            if data[at] == 0x18:
                at += 1
                break
            member_tag, text, at = _element(data, at)
            members.append(text if member_tag is None else "%s: %s" % (member_tag, text))
        opening, closing = {0x15: "{}", 0x16: "[]", 0x17: "[]"}[kind]
        return tag, opening + ", ".join(members) + closing, at
    raise TlvError("unknown element type 0x%02x" % kind)


def tlv_text(data):
    """The TLV elements of `data` in a readable form ("{0: true, 1: 5}"); a reason when they
    cannot be read."""
    try:
        parts, at = [], 0
        while at < len(data):
            tag, text, at = _element(data, at)
            parts.append(text if tag is None else "%s: %s" % (tag, text))
        return ", ".join(parts)
    except TlvError as error:
        return "not TLV: %s" % error


# ---- Messages ---------------------------------------------------------------------------------

def _shown(message, value):
    """The JSON value of `message` (as MessageToDict gives it) with names and hex put in."""
    descriptor = message.DESCRIPTOR
    for field in descriptor.fields:
        name = field.json_name
        if name not in value:
            continue
        item = getattr(message, field.name)
        if field.type == field.TYPE_MESSAGE:
            if field.label == field.LABEL_REPEATED:
                value[name] = [_shown(m, v) for m, v in zip(item, value[name])]
            else:
                value[name] = _shown(item, value[name])
        elif field.type == field.TYPE_BYTES:
            value[name] = (item.hex() + " = " + tlv_text(item)) if name in TLV_FIELDS and item else item.hex()
        elif name in CODE_FIELDS and field.type == field.TYPE_UINT32:
            value[name] = code_text(item)
        elif field.type == field.TYPE_ENUM:
            value[name] = ([_enum_text(field, v) for v in item] if field.label == field.LABEL_REPEATED
                           else _enum_text(field, item))
    return value


def _enum_text(field, number):
    """"6 AttestationVerification": the number with its name from the documented table, else
    from the protocol's enum."""
    tables = {"stage": dict(enumerate(COMMISSIONING_STAGES)), "attestationResult": ATTESTATION_RESULTS,
              "transportType": dict(enumerate(TRANSPORT_TYPES)),
              "protocolsSupported": dict(enumerate(OTA_DOWNLOAD_PROTOCOLS))}
    names = tables.get(field.json_name)
    if names is None:
        named = field.enum_type.values_by_number.get(number)
        names = {number: named.name} if named is not None else {}
    return "%d %s" % (number, names.get(number, "unknown"))


def message_text(message):
    """One line of JSON: every field (zero and default values included), names beside codes,
    byte fields in hex, TLV decoded."""
    value = json_format.MessageToDict(message, including_default_value_fields=True,
                                      use_integers_for_enums=True)
    return json.dumps(_shown(message, value), ensure_ascii=False)


def parse_request(value, message):
    """Fills `message` from the JSON value `value` (a dict), byte fields given in hex. Raises
    json_format.ParseError naming what is wrong."""
    return json_format.ParseDict(_hex_to_base64(value, message.DESCRIPTOR), message)


def _hex_to_base64(value, descriptor):
    if not isinstance(value, dict):
        return value
    converted = dict(value)
    for field in descriptor.fields:
        for key in {field.json_name, field.name}:
            if key not in converted:
                continue
            item = converted[key]
            if field.type == field.TYPE_BYTES:
                def to_base64(text):
                    try:
                        return base64.b64encode(bytes.fromhex(text)).decode()
                    except (TypeError, ValueError):
                        raise json_format.ParseError("%s takes hex digits in pairs, not %r" % (key, text))
                converted[key] = ([to_base64(t) for t in item] if field.label == field.LABEL_REPEATED
                                  else to_base64(item))
            elif field.type == field.TYPE_MESSAGE:
                if field.label == field.LABEL_REPEATED and isinstance(item, list):
                    converted[key] = [_hex_to_base64(v, field.message_type) for v in item]
                else:
                    converted[key] = _hex_to_base64(item, field.message_type)
    return converted
