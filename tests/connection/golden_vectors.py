#!/usr/bin/env python3
"""Computes the handshake's golden vectors independently of the C++ code.

Standard library only: hashlib and hmac, HKDF as in RFC 5869, and X25519 as the
Montgomery-ladder formula of RFC 7748. Every label and layout is taken from
docs/protocol.md ("Keys and sealing"), not from the C++ sources.

    python3 tests/connection/golden_vectors.py > tests/connection/data/golden_vectors.json

The C++ tests read the JSON and compare QuinCrypto's results with it.
"""

import hashlib
import hmac
import json
import struct
import sys

# Labels (docs/protocol.md, "Labels").
KEY_ID_LABEL = b"qn-key-identifier"
KNOWN_KEY_TRANSCRIPT = b"qn-known-keys-hsv1"
PAIRING_TRANSCRIPT = b"qn-pairing-hsv1"
MAC_ROLE = b"qn-mac"
VIEWER_ROLE = b"qn-vwr"
COMMITMENT_LABEL = b"qn-pair-commit"
PAIRING_KEY_INFO = b"qn-pair-hkdf"
CODE_LABEL = b"qn-pin-code"
WRAP_INFO = b"qn-wrap-hkdf"
MAC_TO_VIEWER_INFO = b"qn-chan-m2v"
VIEWER_TO_MAC_INFO = b"qn-chan-v2m"
MAC_TO_VIEWER_DIRECTION = 0x6D327631  # "m2v1"
VIEWER_TO_MAC_DIRECTION = 0x76326D31  # "v2m1"

# --- X25519, RFC 7748 section 5 -------------------------------------------------
P = 2**255 - 19
A24 = 121665


def decode_scalar(k: bytes) -> int:
    b = bytearray(k)
    b[0] &= 248
    b[31] &= 127
    b[31] |= 64
    return int.from_bytes(b, "little")


def decode_u(u: bytes) -> int:
    b = bytearray(u)
    b[31] &= 127
    return int.from_bytes(b, "little") % P


def x25519(k: bytes, u: bytes) -> bytes:
    k_int = decode_scalar(k)
    x1 = decode_u(u)
    x2, z2, x3, z3 = 1, 0, x1, 1
    swap = 0
    for t in reversed(range(255)):
        k_t = (k_int >> t) & 1
        swap ^= k_t
        if swap:
            x2, x3 = x3, x2
            z2, z3 = z3, z2
        swap = k_t
        a = (x2 + z2) % P
        aa = a * a % P
        b = (x2 - z2) % P
        bb = b * b % P
        e = (aa - bb) % P
        c = (x3 + z3) % P
        d = (x3 - z3) % P
        da = d * a % P
        cb = c * b % P
        x3 = (da + cb) ** 2 % P
        z3 = x1 * (da - cb) ** 2 % P
        x2 = aa * bb % P
        z2 = e * (aa + A24 * e) % P
    if swap:
        x2, x3 = x3, x2
        z2, z3 = z3, z2
    return (x2 * pow(z2, P - 2, P) % P).to_bytes(32, "little")


def x25519_public(k: bytes) -> bytes:
    return x25519(k, (9).to_bytes(32, "little"))


# --- HKDF-SHA-256, RFC 5869 -------------------------------------------------------
def hkdf(ikm: bytes, salt: bytes, info: bytes, length: int = 32) -> bytes:
    prk = hmac.new(salt if salt else b"\x00" * 32, ikm, hashlib.sha256).digest()
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


# --- The protocol's derivations ---------------------------------------------------
def key_id(key: bytes) -> str:
    return hashlib.sha256(KEY_ID_LABEL + key).digest()[:12].hex()


def transcript(label, viewer_id, mac_id, viewer_eph, mac_eph, viewer_nonce, mac_nonce) -> bytes:
    h = hashlib.sha256(label)
    for field in (viewer_id.upper().encode(), mac_id.upper().encode(), viewer_eph, mac_eph, viewer_nonce, mac_nonce):
        h.update(struct.pack(">I", len(field)) + field)
    return h.digest()


def proof(key: bytes, role: bytes, transcript_bytes: bytes) -> bytes:
    return hmac.new(key, role + transcript_bytes, hashlib.sha256).digest()


def commitment(ephemeral: bytes, nonce: bytes) -> bytes:
    return hashlib.sha256(COMMITMENT_LABEL + ephemeral + nonce).digest()


def pairing_code(pairing_key: bytes) -> str:
    m = hmac.new(pairing_key, CODE_LABEL, hashlib.sha256).digest()
    return "%06d" % (struct.unpack(">I", m[:4])[0] % 1_000_000)


def channel_nonce(direction: int, counter: int) -> bytes:
    return struct.pack(">IQ", direction, counter)


def main() -> None:
    # Fixed inputs. The ephemeral private keys are Alice's and Bob's of RFC 7748 section 6.1.
    key = bytes(range(0x00, 0x20))
    viewer_id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301"
    mac_id = "7C9E6679-7425-40DE-944B-E07FC1F90AE7"
    mac_private = bytes.fromhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
    viewer_private = bytes.fromhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")
    viewer_nonce = bytes(range(0xA0, 0xC0))
    mac_nonce = bytes(range(0xC0, 0xE0))

    mac_public = x25519_public(mac_private)
    viewer_public = x25519_public(viewer_private)
    shared = x25519(mac_private, viewer_public)
    assert shared == x25519(viewer_private, mac_public)
    # RFC 7748 section 6.1's published values guard the formula above.
    assert mac_public.hex() == "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"
    assert viewer_public.hex() == "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"
    nine = (9).to_bytes(32, "little")
    assert x25519(nine, nine).hex() == "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"

    known = transcript(KNOWN_KEY_TRANSCRIPT, viewer_id, mac_id, viewer_public, mac_public, viewer_nonce, mac_nonce)
    pairing = transcript(PAIRING_TRANSCRIPT, viewer_id, mac_id, viewer_public, mac_public, viewer_nonce, mac_nonce)
    pairing_key = hkdf(shared, pairing, PAIRING_KEY_INFO)
    ikm = shared + key
    # A key whose code is below 100000, to pin the leading zeros.
    index = 0
    while pairing_code(hashlib.sha256(b"code-search-%d" % index).digest())[0] != "0":
        index += 1
    low_key = hashlib.sha256(b"code-search-%d" % index).digest()

    vectors = {
        "inputs": {
            "key": key.hex(),
            "viewerID": viewer_id,
            "macID": mac_id,
            "macEphemeralPrivate": mac_private.hex(),
            "viewerEphemeralPrivate": viewer_private.hex(),
            "viewerNonce": viewer_nonce.hex(),
            "macNonce": mac_nonce.hex(),
        },
        "outputs": {
            "keyID": key_id(key),
            "macEphemeralPublic": mac_public.hex(),
            "viewerEphemeralPublic": viewer_public.hex(),
            "sharedSecret": shared.hex(),
            "knownKeyTranscript": known.hex(),
            "pairingTranscript": pairing.hex(),
            "macProof": proof(key, MAC_ROLE, known).hex(),
            "viewerProof": proof(key, VIEWER_ROLE, known).hex(),
            "commitment": commitment(viewer_public, viewer_nonce).hex(),
            "pairingKey": pairing_key.hex(),
            "pairingCode": pairing_code(pairing_key),
            "wrappingKey": hkdf(pairing_key, b"", WRAP_INFO).hex(),
            "macToViewerKey": hkdf(ikm, known, MAC_TO_VIEWER_INFO).hex(),
            "viewerToMacKey": hkdf(ikm, known, VIEWER_TO_MAC_INFO).hex(),
            "macToViewerNonce0": channel_nonce(MAC_TO_VIEWER_DIRECTION, 0).hex(),
            "viewerToMacNonce1": channel_nonce(VIEWER_TO_MAC_DIRECTION, 1).hex(),
            "lowCodeKey": low_key.hex(),
            "lowCode": pairing_code(low_key),
        },
    }
    json.dump(vectors, sys.stdout, indent=2, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
