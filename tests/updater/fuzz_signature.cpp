// The minisign parser and verifier. A key made at start signs one installer
// (both the legacy and the pre-hashed form); the input replaces the installer
// bytes and the signature file. Whatever the input, an accepted signature
// means the very installer and the very trusted comment that were signed.
//
// Input: one mode byte, then the installer bytes and the signature file
// (base64-encoded by the target, or as given when bit 1 of the mode is set)
// separated by the first "\n--\n".
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "updater/signature.h"

namespace {

constexpr std::string_view kInstaller = "MZ tevara-setup 0.4.0";
constexpr std::string_view kComment = "timestamp:1765000000\tfile:tevara-setup.exe\tversion:0.4.0";
constexpr std::string_view kSeparator = "\n--\n";

std::string base64(const std::uint8_t* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64(std::string_view text) {
  return base64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

struct Keys {
  std::string pubkey;  // base64 of the public-key file
};

const Keys& keys() {
  static const Keys k = [] {
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk;
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    const std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
    std::string key = "Ed" + key_id + std::string(pk.begin(), pk.end());
    Keys out;
    out.pubkey = base64("untrusted comment: minisign public key\n" + base64(key) + "\n");
    // The seed corpus: the signature files of kInstaller, written once when
    // TEVARA_FUZZ_WRITE_SEEDS names a folder.
    if (const char* folder = std::getenv("TEVARA_FUZZ_WRITE_SEEDS")) {
      for (const bool hashed : {false, true}) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        const auto* file = reinterpret_cast<const std::uint8_t*>(kInstaller.data());
        std::array<std::uint8_t, crypto_sign_BYTES> sig;
        if (hashed) {
          crypto_generichash(digest.data(), digest.size(), file, kInstaller.size(), nullptr, 0);
          crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
        } else {
          crypto_sign_detached(sig.data(), nullptr, file, kInstaller.size(), sk.data());
        }
        std::string global_message(sig.begin(), sig.end());
        global_message += kComment;
        std::array<std::uint8_t, crypto_sign_BYTES> global;
        crypto_sign_detached(global.data(), nullptr,
                             reinterpret_cast<const std::uint8_t*>(global_message.data()),
                             global_message.size(), sk.data());
        const std::string block =
            std::string("E") + (hashed ? "D" : "d") + key_id + std::string(sig.begin(), sig.end());
        const std::string signature_file = "untrusted comment: signature from tevara\n" +
                                           base64(block) +
                                           "\ntrusted comment: " + std::string(kComment) + "\n" +
                                           base64(global.data(), global.size()) + "\n";
        const std::string seed_text = std::string(1, '\0') + std::string(kInstaller) +
                                      std::string(kSeparator) + signature_file;
        const std::string path = std::string(folder) + (hashed ? "/prehashed" : "/legacy");
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
          std::fwrite(seed_text.data(), 1, seed_text.size(), f);
          std::fclose(f);
        }
      }
    }
    return out;
  }();
  return k;
}

// The trusted comment as the verifier reads it: the text after
// "trusted comment: " on the third line, without trailing carriage returns.
std::string_view trusted_comment(std::string_view file) {
  for (int line = 0; line < 2; ++line) {
    const std::size_t nl = file.find('\n');
    if (nl == std::string_view::npos) return {};
    file.remove_prefix(nl + 1);
  }
  file = file.substr(0, file.find('\n'));
  while (!file.empty() && file.back() == '\r') file.remove_suffix(1);
  constexpr std::string_view kPrefix = "trusted comment: ";
  return file.starts_with(kPrefix) ? file.substr(kPrefix.size()) : std::string_view{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = rest.find(kSeparator);
  if (cut == std::string_view::npos) return 0;
  const std::string_view installer = rest.substr(0, cut);
  const std::string_view signature_part = rest.substr(cut + kSeparator.size());
  const std::string signature = (mode & 2) ? std::string(signature_part) : base64(signature_part);
  const bool require_version = mode & 1;
  const std::string_view expected = (mode & 4) ? "v0.4.0" : "0.4.0";

  const tevara::Status verified = tevara::updater::verify_update_signature(
      {reinterpret_cast<const std::uint8_t*>(installer.data()), installer.size()}, signature,
      keys().pubkey, require_version, expected);
  if (!verified) return 0;
  if (installer != kInstaller) {
    std::fprintf(stderr, "broken: a modified installer was accepted\n");
    std::abort();
  }
  std::string file(signature_part);
  if (mode & 2) {
    std::vector<std::uint8_t> decoded(signature_part.size());
    std::size_t length = 0;
    if (sodium_base642bin(decoded.data(), decoded.size(), signature_part.data(),
                          signature_part.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
      std::fprintf(stderr, "broken: a signature that is not base64 was accepted\n");
      std::abort();
    }
    file.assign(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(length));
  }
  if (trusted_comment(file) != kComment) {
    std::fprintf(stderr, "broken: a modified trusted comment was accepted\n");
    std::abort();
  }
  return 0;
}
