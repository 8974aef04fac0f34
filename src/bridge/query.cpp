#include "bridge/query.h"

#include "lib/url/encoding.h"

namespace tevara::bridge {

std::map<std::string, std::string> parse_query(std::string_view query) {
  const url::FormFields fields = url::parse_form_urlencoded(query);
  return {fields.begin(), fields.end()};
}

}  // namespace tevara::bridge
