#include "lib/page_caller.h"

#include "lib/url/url.h"

namespace tevara {

std::string page_caller(std::optional<std::string_view> origin_header,
                        std::optional<std::string_view> referer_header) {
  if (origin_header) return std::string(*origin_header);
  if (!referer_header) return {};
  std::optional<url::Url> referer = url::parse(*referer_header);
  if (!referer || !referer->has_host() || referer->hostname().empty()) return {};
  if (!referer->username().empty() || !referer->password().empty()) return {};
  return referer->scheme() + "://" + referer->host();
}

}  // namespace tevara
