// Arbitrary bytes, cut into segments at points chosen by the input, through
// the bridge's framing and pipeline the way one session takes them: Beast's
// parser up to the end of the head, the head checks, admission, the body
// (a declared length taken as it is, a chunked one through the parser), the
// answer, and on with the bytes left (pipelining) until the framing fails
// or an answer closes the connection. The first four bytes of the input
// choose the cut points.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "bridge/admission.h"
#include "bridge/bridge.h"
#include "bridge/request_head.h"
#include "bridge/response.h"
#include "bridge/routes.h"
#include "recording_services.h"

namespace {

using namespace tevara;
using namespace tevara::bridge;
namespace http = boost::beast::http;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr std::uint16_t kPort = 17891;

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_framing_status(std::uint16_t status) {
  return status == 400 || status == 413 || status == 414 || status == 431 || status == 505;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const AccessState access(kToken, "https://shop.example.com");
  // Printer names that the answers must escape; a staged update.
  static const auto services = [] {
    auto recording = std::make_shared<testing::RecordingServices>();
    recording->set_printers({"Receipt \"A\"", "\\\\S\\R\x01"});
    recording->set_staged("1.2.0");
    return recording;
  }();
  static const Routes routes = testing::RecordingServices::services(services);
  std::uint32_t seed = 0x9E3779B9u;
  for (std::size_t i = 0; i < 4 && i < size; ++i) seed = seed * 31 + data[i];
  const std::string_view stream(
      reinterpret_cast<const char*>(data) + std::min<std::size_t>(4, size),
      size - std::min<std::size_t>(4, size));
  const auto next_cut = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return 1 + seed % 64;
  };

  BridgeOptions options;
  options.max_line_bytes = 512;
  options.max_head_bytes = 2048;
  options.max_header_count = 16;
  std::string buffered;
  std::size_t offset = 0;
  // More bytes from the stream; false at its end.
  const auto more = [&] {
    if (offset >= stream.size()) return false;
    const std::size_t n = std::min<std::size_t>(next_cut(), stream.size() - offset);
    buffered.append(stream.substr(offset, n));
    offset += n;
    return true;
  };
  // Feeds the parser until `done`; false when the stream ends first, or on an
  // error (then `status` is the framing answer).
  const auto feed = [&](RequestParser& parser, auto done, std::uint16_t& status) {
    while (!done()) {
      boost::system::error_code ec;
      const std::size_t used = parser.put(boost::asio::buffer(buffered), ec);
      check(used <= buffered.size());
      if (ec && ec != http::error::need_more) {
        status = framing_status(ec, buffered);
        check(is_framing_status(status));
        return false;
      }
      buffered.erase(0, used);
      if (done()) break;
      if ((used == 0 || ec == http::error::need_more) && !more()) return false;
    }
    return true;
  };

  for (;;) {
    RequestParser parser;
    apply_limits(parser, options);
    std::uint16_t status = 0;
    if (!feed(
            parser, [&] { return parser.is_header_done(); }, status))
      break;
    RequestHead head;
    status = read_head(parser, options, head);
    if (status != 0) {
      check(is_framing_status(status));
      check(!framing_answer(status).empty());
      break;
    }
    check(static_cast<std::size_t>(std::distance(parser.get().begin(), parser.get().end())) <=
          options.max_header_count);
    if (head.content_length) check(*head.content_length <= kMaxBodyBytes);
    Admission admission = admit(head, access, kPort);
    if (admission.refusal) {
      check(admission.refusal->status == 403);
      serialize_response(*admission.refusal, head.is_head, true);
      break;
    }
    if (head.is_options) {
      serialize_response(preflight(admission.origin), false, true);
      if (head.has_body() || !head.keep_alive) break;
      continue;
    }
    RequestBody body;
    if (head.chunked) {
      if (!feed(
              parser, [&] { return parser.is_done(); }, status))
        break;
      body = RequestBody(std::move(parser.get().body()));
    } else if (head.content_length && *head.content_length > 0) {
      const std::size_t length = *head.content_length;
      while (buffered.size() < length && more()) {
      }
      if (buffered.size() < length) break;
      body = RequestBody(length);
      std::copy_n(buffered.data(), length, body.data());
      buffered.erase(0, length);
    }
    check(body.size() <= kMaxBodyBytes);
    BridgeRequest request = make_request(parser);
    request.body = std::move(body);
    Routed routed = dispatch(routes, request);
    const BridgeResponse response = routed.later ? routed.later(false) : routed.response;
    check(response.status >= 200 && response.status < 600);
    const std::string bytes =
        serialize_response(response, head.is_head, !head.keep_alive, admission.origin);
    check(bytes.starts_with("HTTP/1.1 "));
    if (!head.keep_alive) break;
  }
  return 0;
}
