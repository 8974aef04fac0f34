// A request's head, framed by Boost.Beast's parser: the limits the parser
// runs with, the checks it does not make itself, and the facts the bridge
// decides on before any of the body is read.
#pragma once

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/options.h"
#include "lib/route.h"

namespace tevara::bridge {

// The parser of one request. Its body type holds only a chunked body; a body
// of known length is read past the parser, straight into its RequestBody.
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The head limit and the body limit of `options`.
void apply_limits(RequestParser& parser, const BridgeOptions& options);

struct RequestHead {
  std::string_view method;  // as sent
  std::string_view target;
  // The last field of each name, any letter case.
  std::optional<std::string_view> origin, token, host;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool keep_alive = true;
  bool expects_continue = false;  // "Expect: 100-continue"
  bool is_head = false;           // method HEAD: the answer carries no body
  bool is_options = false;
  bool has_body() const { return chunked || (content_length && *content_length > 0); }
};

// The checks on a complete head that the parser does not make (line lengths,
// field count, version): the status that refuses it (414, 431 or 505), or 0
// with `head` filled in. Views into the parser's message.
std::uint16_t read_head(const RequestParser& parser, const BridgeOptions& options,
                        RequestHead& head);

// The answer to a parser error while framing: 413 for a body over the limit
// (including a declared length too large to count, seen in `head_bytes`,
// the unparsed head), 431 for a head over its limits, else 400.
std::uint16_t framing_status(const boost::system::error_code& ec, std::string_view head_bytes);

// The request as an endpoint sees it (without its body).
BridgeRequest make_request(const RequestParser& parser);

}  // namespace tevara::bridge
