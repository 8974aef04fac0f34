#include "updater/signature.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "updater/semver.h"

namespace tevara::updater {
namespace {

constexpr std::size_t kKeyIdBytes = 8;

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits at "\n"; a "\r" before it is dropped.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A public key's mark: "Ed" only, as minisign has it.
bool valid_key_mark(const std::vector<std::uint8_t>& b) {
  return b.size() >= 2 && b[0] == 'E' && b[1] == 'd';
}

// A signature's mark: "Ed" (over the bytes) or "ED" (over their digest).
bool valid_signature_mark(const std::vector<std::uint8_t>& b) {
  return b.size() >= 2 && b[0] == 'E' && (b[1] == 'd' || b[1] == 'D');
}

}  // namespace

Result<std::string> signature_file_text(std::string_view signature) {
  if (sodium_init() < 0) return fail(Code::signature_unavailable);
  const auto file = base64_decode(signature);
  if (!file) return fail(Code::bad_signature_encoding);
  return std::string(as_text(*file));
}

Result<std::optional<std::string>> verify_signature_file(std::span<const std::uint8_t> bytes,
                                                         std::string_view signature_file,
                                                         std::string_view pubkey) {
  if (sodium_init() < 0) return fail(Code::signature_unavailable);

  // 1. The public key.
  const auto key_file = base64_decode(pubkey);
  if (!key_file) return fail(Code::bad_public_key);
  const std::vector<std::string_view> key_lines = lines(as_text(*key_file));
  if (key_lines.size() < 2) return fail(Code::bad_public_key);
  const auto key = base64_decode(key_lines[1]);
  if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      !valid_key_mark(*key)) {
    return fail(Code::bad_public_key);
  }

  // 2. The signature file.
  const std::vector<std::string_view> sig_lines = lines(signature_file);
  if (sig_lines.size() < 4) return fail(Code::bad_signature_encoding);
  const auto sig = base64_decode(sig_lines[1]);
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !valid_signature_mark(*sig)) {
    return fail(Code::bad_signature_encoding);
  }
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!sig_lines[2].starts_with(kTrusted)) return fail(Code::bad_signature_encoding);
  const std::string_view trusted = sig_lines[2].substr(kTrusted.size());
  const auto global = base64_decode(sig_lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail(Code::bad_signature_encoding);

  // 3. The key ids.
  if (!std::equal(sig->begin() + 2, sig->begin() + 2 + kKeyIdBytes, key->begin() + 2)) {
    return fail(Code::wrong_key);
  }

  // 4. The signature over the bytes or their digest, then the global signature.
  const std::uint8_t* public_key = key->data() + 2 + kKeyIdBytes;
  const std::uint8_t* sig_bytes = sig->data() + 2 + kKeyIdBytes;
  int verified;
  if ((*sig)[1] == 'D') {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), public_key);
  } else {
    verified = crypto_sign_verify_detached(sig_bytes, bytes.data(), bytes.size(), public_key);
  }
  if (verified != 0) return fail(Code::signature_mismatch);
  std::vector<std::uint8_t> global_message(sig_bytes, sig_bytes + crypto_sign_BYTES);
  global_message.insert(global_message.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), global_message.data(), global_message.size(),
                                  public_key) != 0) {
    return fail(Code::signature_mismatch);
  }

  // 5. The signed version.
  for (std::string_view rest = trusted;;) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with("version:")) {
      return std::optional<std::string>(std::string(field.substr(8)));
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return std::optional<std::string>{};
}

Status check_signed_version(const std::optional<std::string>& signed_version,
                            bool require_signed_version, std::string_view expected_version) {
  if (!signed_version) {
    if (require_signed_version) return fail(Code::unsigned_version);
    return {};
  }
  std::string_view a = *signed_version;
  std::string_view b = expected_version;
  while (a.starts_with('v')) a.remove_prefix(1);
  while (b.starts_with('v')) b.remove_prefix(1);
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  const bool same = va && vb ? *va == *vb : *signed_version == expected_version;
  if (!same) return fail(Code::signed_version_mismatch);
  return {};
}

Status verify_update_signature(std::span<const std::uint8_t> bytes, std::string_view signature,
                               std::string_view pubkey, bool require_signed_version,
                               std::string_view expected_version) {
  const Result<std::string> file = signature_file_text(signature);
  if (!file) return file.error();
  const Result<std::optional<std::string>> signed_version =
      verify_signature_file(bytes, *file, pubkey);
  if (!signed_version) return signed_version.error();
  return check_signed_version(*signed_version, require_signed_version, expected_version);
}

}  // namespace tevara::updater
