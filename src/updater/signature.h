// Minisign signatures of update installers.
//
// Public key (base64 of a minisign public-key file): an untrusted comment line,
// then the base64 of "Ed" + 8-byte key id + 32-byte Ed25519 public key.
// Signature file (as minisign writes it; the release manifest carries its
// base64): an untrusted comment line; the base64 of a 2-byte algorithm mark
// ("Ed": over the bytes, "ED": over their BLAKE2b-512 digest), the key id and
// the 64-byte signature; "trusted comment: " and its text; the base64 of the
// global signature over signature + text.
//
// The updater and the root install helper both check with these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tevara::updater {

// The signature file's text from its base64. Failure: "bad_signature_encoding".
Result<std::string> signature_file_text(std::string_view signature);

// Checks the signature file `signature_file` (its text) over `bytes` against
// `pubkey`. On success: the signed version, the trusted comment's first
// "version:" field (fields are separated by TAB), none without one.
// Failures: "bad_public_key", "bad_signature_encoding", "wrong_key",
// "signature_mismatch".
Result<std::optional<std::string>> verify_signature_file(std::span<const std::uint8_t> bytes,
                                                         std::string_view signature_file,
                                                         std::string_view pubkey);

// The rule for the signed version: it must name `expected_version` (leading
// "v" characters dropped on both sides, then equal as semantic versions, or
// the same text when either is none); without one the check fails only when
// `require_signed_version` is set. Failures: "signed_version_mismatch",
// "unsigned_version".
Status check_signed_version(const std::optional<std::string>& signed_version,
                            bool require_signed_version, std::string_view expected_version);

// Checks `signature` (the base64 of a signature file) over `bytes` against
// `pubkey`, then its signed version: the three functions above in turn.
Status verify_update_signature(std::span<const std::uint8_t> bytes, std::string_view signature,
                               std::string_view pubkey, bool require_signed_version,
                               std::string_view expected_version);

}  // namespace tevara::updater
