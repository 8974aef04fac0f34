// A URL parsed by the basic URL parser of the WHATWG URL Standard (no base).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevara::url {

enum class HostKind { kNone, kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

struct Host {
  HostKind kind = HostKind::kNone;
  std::string domain;  // kDomain: ASCII lower-case; kOpaque: the opaque host text
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};

  // The host serialiser: dotted decimal, bracketed compressed IPv6, or the text.
  std::string serialize() const;

  // A domain as a name resolver reads it: without its trailing dots.
  // "tevara.localhost." is a domain of its own to the URL Standard (another
  // origin), yet engines resolve it as "tevara.localhost". Empty for a host
  // that is not a domain.
  std::string_view dns_name() const;
};

class Url {
 public:
  // Components as the standard's API exposes them.
  std::string href() const;
  std::string origin() const;  // "null" for an opaque origin
  std::string protocol() const;  // "https:"
  const std::string& scheme() const { return scheme_; }  // "https"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;  // hostname plus ":port" when there is a port
  std::string hostname() const;
  std::string port() const;  // "" when there is none
  std::string pathname() const;
  std::string search() const;  // "" or "?..."
  std::string hash() const;  // "" or "#..."

  bool is_special() const;
  bool has_host() const { return host_.kind != HostKind::kNone; }
  const Host& host_record() const { return host_; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  Host host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // segments; one element when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser without a base URL; nullopt on failure.
std::optional<Url> parse(std::string_view input);

// Default port of a special scheme, or nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace tevara::url
