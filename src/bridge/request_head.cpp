#include "bridge/request_head.h"

#include <boost/beast/http/error.hpp>

#include "bridge/query.h"
#include "lib/ascii.h"

namespace tevara::bridge {
namespace http = boost::beast::http;

namespace {

std::string_view view(boost::beast::string_view s) {
  return {s.data(), s.size()};
}

// Whether a head holds a Content-Length of only digits whose value is over
// the body limit (a number the parser refuses as too large to count).
bool declares_too_much(std::string_view head) {
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !ascii_iequals(line.substr(0, colon), "content-length"))
      continue;
    line.remove_prefix(colon + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    while (line.size() > 1 && line.front() == '0') line.remove_prefix(1);
    if (line.empty() || line.find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (line.size() > 7) return true;  // 8 MiB has seven digits
    std::uint64_t n = 0;
    for (const char c : line) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > kMaxBodyBytes) return true;
  }
  return false;
}

}  // namespace

void apply_limits(RequestParser& parser, const BridgeOptions& options) {
  parser.header_limit(static_cast<std::uint32_t>(options.max_head_bytes));
  parser.body_limit(kMaxBodyBytes);
}

std::uint16_t read_head(const RequestParser& parser, const BridgeOptions& options,
                        RequestHead& head) {
  const auto& message = parser.get();
  if (message.version() != 10 && message.version() != 11) return 505;
  head.method = view(message.method_string());
  head.target = view(message.target());
  // "METHOD SP target SP HTTP/1.1 CRLF"
  if (head.method.size() + head.target.size() + 12 > options.max_line_bytes) return 414;
  std::size_t count = 0;
  for (const auto& field : message) {
    if (++count > options.max_header_count) return 431;
    const std::string_view name = view(field.name_string());
    const std::string_view value = view(field.value());
    // "name: value CRLF"
    if (name.size() + value.size() + 4 > options.max_line_bytes) return 431;
    if (ascii_iequals(name, "origin")) {
      head.origin = value;
    } else if (ascii_iequals(name, "x-tevara-token")) {
      head.token = value;
    } else if (ascii_iequals(name, "host")) {
      head.host = value;
    } else if (ascii_iequals(name, "expect") && ascii_iequals(value, "100-continue")) {
      head.expects_continue = true;
    }
  }
  if (const auto length = parser.content_length()) head.content_length = *length;
  head.chunked = parser.chunked();
  head.keep_alive = parser.keep_alive();
  head.is_head = ascii_iequals(head.method, "head");
  head.is_options = ascii_iequals(head.method, "options");
  return 0;
}

std::uint16_t framing_status(const boost::system::error_code& ec, std::string_view head_bytes) {
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::bad_content_length && declares_too_much(head_bytes)) return 413;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  return 400;
}

BridgeRequest make_request(const RequestParser& parser) {
  const auto& message = parser.get();
  BridgeRequest request;
  request.method = ascii_uppercase(view(message.method_string()));
  const std::string_view target = view(message.target());
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = parse_query(target.substr(question + 1));
  for (const auto& field : message) {
    request.headers.insert_or_assign(ascii_lowercase(view(field.name_string())),
                                     std::string(view(field.value())));
  }
  return request;
}

}  // namespace tevara::bridge
