// The host parser: IPv6 in brackets, opaque hosts of non-special URLs, and
// domains (to ASCII, then IPv4 when the domain ends in a number).
#include "lib/url/internal.h"

namespace tevara::url {

std::string Host::serialize() const {
  switch (kind) {
    case HostKind::kIpv4:
      return detail::serialize_ipv4(ipv4);
    case HostKind::kIpv6: {
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
      // "[" + std::string at -O3.
      std::string out = "[";
      out += detail::serialize_ipv6(ipv6);
      out += ']';
      return out;
    }
    case HostKind::kDomain:
    case HostKind::kOpaque:
      return domain;
    case HostKind::kNone:
    case HostKind::kEmpty:
      return {};
  }
  return {};
}

std::string_view Host::dns_name() const {
  if (kind != HostKind::kDomain) return {};
  std::string_view name = domain;
  while (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

namespace detail {

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // An ASCII domain without a label starting "xn--" only needs lower-casing.
  bool needs_uts46 = !is_ascii(domain);
  for (std::size_t start = 0; !needs_uts46 && start <= domain.size();) {
    if (starts_with_ignoring_ascii_case(domain.substr(start), "xn--")) needs_uts46 = true;
    const std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string result;
  if (needs_uts46) {
    std::optional<std::string> converted = uts46_to_ascii(domain);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  } else {
    result = ascii_lowercase(domain);
  }
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

std::optional<Host> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  Host host;
  host.domain = percent_encode(input, EncodeSet::kC0Control);
  host.kind = host.domain.empty() ? HostKind::kEmpty : HostKind::kOpaque;
  return host;
}

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    host.kind = HostKind::kIpv6;
    host.ipv6 = *address;
    return host;
  }
  if (is_opaque) return parse_opaque_host(input);
  // The decoded bytes are read as UTF-8 with replacement characters.
  const std::string domain = to_well_formed_utf8(percent_decode(input));
  std::optional<std::string> ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) {
    std::optional<std::uint32_t> address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    host.kind = HostKind::kIpv4;
    host.ipv4 = *address;
    return host;
  }
  host.kind = HostKind::kDomain;
  host.domain = std::move(*ascii_domain);
  return host;
}

}  // namespace detail
}  // namespace tevara::url
