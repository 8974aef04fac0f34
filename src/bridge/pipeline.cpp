#include "bridge/pipeline.h"

#include <optional>

namespace tevara::bridge {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_replacement(std::string& out) {
  out += "\xEF\xBF\xBD";
}

void add_cross_origin_headers(BridgeResponse& response, const std::string& origin) {
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.headers.emplace_back("Access-Control-Allow-Headers", "content-type, x-tevara-token");
  response.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  response.headers.emplace_back("Access-Control-Max-Age", "600");
  response.headers.emplace_back("Vary", "Origin");
}

}  // namespace

std::string to_valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (Unicode Table 3-7).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      append_replacement(out);
      ++i;
      continue;
    }
    // Take the longest valid prefix; an incomplete one is one replacement.
    std::size_t n = 1;
    while (n < len && i + n < in.size()) {
      const unsigned char b = byte(i + n);
      const bool ok = n == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++n;
    }
    if (n == len) {
      out.append(in.substr(i, len));
    } else {
      append_replacement(out);
    }
    i += n;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return to_valid_utf8(bytes);
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      std::string name = percent_decode(piece.substr(0, eq));
      std::string value =
          eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
      out.insert_or_assign(std::move(name), std::move(value));
    }
    start = end + 1;
  }
  return out;
}

BridgeResponse json_response(std::uint16_t status, std::string body) {
  BridgeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  response.body = std::move(body);
  return response;
}

BridgeResponse json_error(std::uint16_t status, std::string_view code) {
  std::string body = "{\"error\":true,\"code\":\"";
  body += code;
  body += "\"}";
  return json_response(status, std::move(body));
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  // Keep the compiler from turning the loop into an early-exit comparison.
  volatile unsigned char result = diff;
  return result == 0;
}

BridgeResponse handle_request(RawRequest raw, const AccessState& access, BridgeHost& host) {
  BridgeRequest request;
  const std::size_t question = raw.target.find('?');
  request.path = raw.target.substr(0, question);
  const std::string_view query = question == std::string::npos
                                     ? std::string_view()
                                     : std::string_view(raw.target).substr(question + 1);
  for (auto& [name, value] : raw.headers) {
    std::string lower = name;
    for (char& c : lower) c = ascii_lower(c);
    request.headers.insert_or_assign(std::move(lower), std::move(value));
  }
  request.body = std::move(raw.body);
  request.method = std::move(raw.method);
  for (char& c : request.method) c = ascii_upper(c);
  request.query = parse_query(query);

  const AccessState::Snapshot state = access.snapshot();

  const auto origin = request.headers.find("origin");
  if (origin == request.headers.end() || !state.allowed_origin ||
      origin->second != *state.allowed_origin) {
    return json_error(403, "forbidden");
  }

  BridgeResponse response;
  if (request.method == "OPTIONS") {
    response.status = 204;
  } else {
    const auto token = request.headers.find("x-tevara-token");
    if (token == request.headers.end() || !constant_time_equal(token->second, state.token)) {
      response = json_error(403, "forbidden");
    } else {
      response = route(request, host);
    }
  }
  add_cross_origin_headers(response, origin->second);
  return response;
}

}  // namespace tevara::bridge
