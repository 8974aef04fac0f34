#include "lib/server_address.h"

#include <cstdint>

#include "lib/manifest.h"

namespace tevara {
namespace {

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `text[i]` and its length in bytes; an
// ill-formed byte reads as itself with length 1 (never white space).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return {0xFFFD, 1};
  if (length == 1) return {lead, 1};
  char32_t c = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  return {c, length};
}

std::string_view trim_white_space(std::string_view text) {
  // Leading.
  while (!text.empty()) {
    auto [c, length] = decode_at(text, 0);
    if (!is_white_space(c)) break;
    text.remove_prefix(length);
  }
  // Trailing: step back to the start of the last code point.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto [c, length] = decode_at(text, start);
    if (start + length != text.size() || !is_white_space(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

bool has_usable_host(const url::Url& address) {
  const url::HostKind kind = address.host_record().kind;
  return kind != url::HostKind::kNone && kind != url::HostKind::kEmpty;
}

}  // namespace

bool is_loopback_host(const url::Host& host) {
  switch (host.kind) {
    case url::HostKind::kDomain:
      return host.domain == "localhost";
    case url::HostKind::kIpv4:
      return (host.ipv4 >> 24) == 127;
    case url::HostKind::kIpv6:
      return host.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    default:
      return false;
  }
}

Result<std::string> normalize_server_url(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return fail(Code::empty);

  std::string candidate;
  if (trimmed.find("://") != std::string_view::npos) {
    candidate = trimmed;
  } else {
    candidate = "https://" + std::string(trimmed);
    // A bare loopback host is a server on this device, reached over http.
    if (auto secure = url::parse(candidate); secure && is_loopback_host(secure->host_record())) {
      candidate = "http://" + std::string(trimmed);
    }
  }

  std::optional<url::Url> address = url::parse(candidate);
  if (!address) return fail(Code::invalid);
  if (!has_usable_host(*address)) return fail(Code::invalid);
  if (!address->username().empty() || !address->password().empty()) return fail(Code::invalid);
  if (address->scheme() == "http") {
    if (!is_loopback_host(address->host_record())) return fail(Code::not_secure);
  } else if (address->scheme() != "https") {
    return fail(Code::invalid);
  }

  std::string path = address->pathname();
  while (!path.empty() && path.back() == '/') path.pop_back();
  return address->origin() + path;
}

std::optional<std::string> default_server_url() {
  Result<std::string> address = normalize_server_url(manifest().default_server_url);
  if (!address) return std::nullopt;
  return std::move(address).value();
}

std::optional<std::string> effective_server_url(const AppConfig& config) {
  if (config.server_url) return config.server_url;
  return default_server_url();
}

std::optional<std::string> server_origin(std::string_view address) {
  std::optional<url::Url> parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  std::string origin = parsed->origin();
  if (origin == "null") return std::nullopt;
  return origin;
}

}  // namespace tevara
