#include "lib/page_caller.h"

#include "lib/url/url.h"

namespace tevara {

std::string address_origin(std::string_view address, const AssetOrigin& assets) {
  std::optional<url::Url> parsed = url::parse(address);
  if (!parsed) return {};
  if (std::string origin = parsed->origin(); origin != "null") return origin;
  // The URL standard gives no tuple origin to a scheme of the shell's own.
  if (assets.has_own_scheme() && assets.is_origin_of(*parsed)) return assets.serialization();
  return {};
}

std::string page_caller(std::optional<std::string_view> origin_header,
                        std::optional<std::string_view> referer_header, const AssetOrigin& assets) {
  if (origin_header) {
    std::string origin = address_origin(*origin_header, assets);
    return origin == *origin_header ? origin : std::string();
  }
  return referer_header ? address_origin(*referer_header, assets) : std::string();
}

}  // namespace tevara
