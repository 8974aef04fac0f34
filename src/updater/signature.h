// Minisign signatures of update installers.
//
// Public key (base64 of a minisign public-key file): an untrusted comment line,
// then the base64 of "Ed" + 8-byte key id + 32-byte Ed25519 public key.
// Signature (base64 of a minisign signature file): an untrusted comment line;
// the base64 of a 2-byte algorithm mark ("Ed": over the bytes, "ED": over their
// BLAKE2b-512 digest), the key id and the 64-byte signature; "trusted comment: "
// and its text; the base64 of the global signature over signature + text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lib/result.h"

namespace tevara::updater {

// Checks `signature` over `bytes` against `pubkey`. When the trusted comment
// has a "version:" field (fields are separated by TAB) it must name
// `expected_version`; without one the check fails only when
// `require_signed_version` is set. Failures: "bad_public_key",
// "bad_signature_encoding", "wrong_key", "signature_mismatch",
// "signed_version_mismatch", "unsigned_version".
Status verify_update_signature(std::span<const std::uint8_t> bytes, std::string_view signature,
                               std::string_view pubkey, bool require_signed_version,
                               std::string_view expected_version);

}  // namespace tevara::updater
