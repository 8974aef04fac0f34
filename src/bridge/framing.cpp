// Framing by Boost.Beast's HTTP/1.1 parser, fed by hand: the bridge decides
// when bytes are read, how many are held and what happens after the head.
#include "bridge/framing.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>

#include "lib/url/internal.h"

namespace tevara::bridge {
namespace http = boost::beast::http;
using url::detail::ascii_lower;

struct RequestFramer::Parser {
  http::request_parser<http::string_body> beast;
  // Scan state of the head's line lengths, so that a head arriving a byte at
  // a time is scanned once.
  std::size_t scanned = 0;
  std::size_t line_start = 0;
  bool first_line = true;
  std::size_t head_bytes = 0;  // of the head, already taken by the parser
};

namespace {

bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Whether the head declares, in some Content-Length field, a body over the
// cap, including a number too large for the parser.
bool declares_too_much(std::string_view head) {
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !iequals(line.substr(0, colon), "content-length")) {
      continue;
    }
    const std::string_view value = trim_ows(line.substr(colon + 1));
    if (value.empty()) continue;
    bool digits = true;
    for (const char c : value) digits = digits && c >= '0' && c <= '9';
    if (!digits) continue;
    std::string_view significant = value;
    while (significant.size() > 1 && significant.front() == '0') significant.remove_prefix(1);
    if (significant.size() > 7) return true;  // 8 MiB has seven digits
    std::uint64_t n = 0;
    std::from_chars(significant.data(), significant.data() + significant.size(), n);
    if (n > kMaxBodyBytes) return true;
  }
  return false;
}

const char* reason(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 502:
      return "Bad Gateway";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

}  // namespace

RequestFramer::RequestFramer(const HeadLimits& limits) : limits_(limits) {
  reset();
}

RequestFramer::~RequestFramer() = default;

void RequestFramer::reset() {
  parser_ = std::make_unique<Parser>();
  parser_->beast.header_limit(static_cast<std::uint32_t>(limits_.max_head_bytes));
  parser_->beast.body_limit(kMaxBodyBytes);
  request_ = RawRequest{};
  info_ = RequestHeadInfo{};
  phase_ = Phase::kHead;
  error_status_ = 0;
}

RequestFramer::Step RequestFramer::error(std::uint16_t status) {
  phase_ = Phase::kFailed;
  error_status_ = status;
  return {Event::kError, 0};
}

RequestFramer::Step RequestFramer::parse(std::string_view input) {
  switch (phase_) {
    case Phase::kHead:
      return head_step(input);
    case Phase::kHeadDone:
      // The caller must decide on the head first.
      return {Event::kHead, 0};
    case Phase::kBody:
      return body_step(input);
    case Phase::kDone:
      return {Event::kComplete, 0};
    case Phase::kFailed:
      break;
  }
  return {Event::kError, 0};
}

RequestFramer::Step RequestFramer::head_step(std::string_view input) {
  Parser& p = *parser_;
  // Line lengths, over the bytes not yet scanned.
  for (; p.scanned < input.size(); ++p.scanned) {
    if (input[p.scanned] != '\n') continue;
    if (p.scanned - p.line_start + 1 > limits_.max_line_bytes) {
      return error(p.first_line ? 414 : 431);
    }
    p.first_line = false;
    p.line_start = p.scanned + 1;
  }
  if (input.size() - p.line_start > limits_.max_line_bytes) {
    return error(p.first_line ? 414 : 431);
  }

  boost::system::error_code ec;
  const std::size_t used = p.beast.put(boost::asio::buffer(input.data(), input.size()), ec);
  if (ec == http::error::need_more) {
    // The parser may have taken a complete request line already.
    p.scanned -= used;
    p.line_start -= std::min(used, p.line_start);
    p.head_bytes += used;
    if (p.head_bytes + input.size() - used >= limits_.max_head_bytes) return error(431);
    return {Event::kNeedMore, used};
  }
  if (ec) {
    if (ec == http::error::body_limit || declares_too_much(input)) {
      return error(413);
    }
    if (ec == http::error::header_limit) return error(431);
    return error(400);
  }
  if (!p.beast.is_header_done()) return {Event::kNeedMore, used};

  auto& message = p.beast.get();
  if (message.version() != 10 && message.version() != 11) return error(505);
  std::size_t count = 0;
  for (const auto& field : message) {
    if (++count > limits_.max_header_count) return error(431);
    const std::string_view name(field.name_string().data(), field.name_string().size());
    const std::string_view value(field.value().data(), field.value().size());
    if (iequals(name, "expect") && iequals(value, "100-continue")) info_.expects_continue = true;
    request_.headers.emplace_back(name, value);
  }
  const auto method = message.method_string();
  request_.method.assign(method.data(), method.size());
  const auto target = message.target();
  request_.target.assign(target.data(), target.size());

  if (const auto length = p.beast.content_length()) info_.content_length = *length;
  info_.chunked = p.beast.chunked();
  info_.keep_alive = p.beast.keep_alive();
  info_.is_head = iequals(request_.method, "head");
  phase_ = Phase::kHeadDone;
  return {Event::kHead, used};
}

void RequestFramer::begin_body() {
  if (phase_ == Phase::kHeadDone) phase_ = parser_->beast.is_done() ? Phase::kDone : Phase::kBody;
}

RequestFramer::Step RequestFramer::body_step(std::string_view input) {
  auto& beast = parser_->beast;
  std::size_t used = 0;
  while (!beast.is_done() && used < input.size()) {
    boost::system::error_code ec;
    const std::size_t n =
        beast.put(boost::asio::buffer(input.data() + used, input.size() - used), ec);
    used += n;
    if (ec == http::error::need_more) break;
    if (ec) return error(ec == http::error::body_limit ? 413 : 400);
    if (n == 0) break;
  }
  if (!beast.is_done()) return {Event::kNeedMore, used};
  request_.body = std::move(beast.get().body());
  phase_ = Phase::kDone;
  return {Event::kComplete, used};
}

std::string serialize_response(const BridgeResponse& response, bool head_only, bool close) {
  std::string out;
  std::size_t size = 64 + response.body.size();
  for (const auto& [name, value] : response.headers) size += name.size() + value.size() + 4;
  out.reserve(size);
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += reason(response.status);
  out += "\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (response.status != 204) {
    out += "Content-Length: ";
    out += std::to_string(response.body.size());
    out += "\r\n";
  }
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!head_only) out += response.body;
  return out;
}

std::string framing_answer(std::uint16_t status) {
  BridgeResponse response;
  response.status = status;
  return serialize_response(response, false, true);
}

}  // namespace tevara::bridge
