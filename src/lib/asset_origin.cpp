#include "lib/asset_origin.h"

#include <optional>

namespace tevara {

std::string AssetOrigin::serialization() const {
  std::string out(scheme);
  out += "://";
  out += host;
  return out;
}

std::string AssetOrigin::address(std::string_view path) const {
  return serialization() + std::string(path);
}

bool AssetOrigin::is_host_of(const url::Url& address) const {
  const url::Host& record = address.host_record();
  // A special scheme gives a lower-cased domain, read without its trailing
  // dots; a custom scheme gives an opaque host, compared exactly.
  if (record.kind == url::HostKind::kDomain) return record.dns_name() == host;
  return record.kind == url::HostKind::kOpaque && record.domain == host;
}

bool AssetOrigin::is_origin_of(const url::Url& address) const {
  if (address.scheme() != scheme || address.port_number()) return false;
  // The start page never carries credentials; an address that does is not ours.
  if (!address.username().empty() || !address.password().empty()) return false;
  // The host as written, not as resolved: "tevara.localhost." is another origin.
  return is_host_of(address) && address.host_record().domain == host;
}

bool AssetOrigin::is_origin_of(std::string_view address) const {
  const std::optional<url::Url> parsed = url::parse(address);
  return parsed && is_origin_of(*parsed);
}

bool AssetOrigin::has_own_scheme() const {
  return scheme != "http" && scheme != "https";
}

}  // namespace tevara
