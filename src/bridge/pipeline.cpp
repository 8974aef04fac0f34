#include "bridge/pipeline.h"

#include "lib/url/encoding.h"
#include "lib/url/internal.h"

namespace tevara::bridge {
namespace {

using url::detail::ascii_lower;

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool name_is(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_lower(name[i]) != lower[i]) return false;
  }
  return true;
}

// The value of the last field of that name (any letter case), as received.
const std::string* last_header(const RawRequest& request, std::string_view lower_name) {
  const std::string* found = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (name_is(name, lower_name)) found = &value;
  }
  return found;
}

bool is_options(std::string_view method) {
  return name_is(method, "options");
}

void add_cross_origin_headers(BridgeResponse& response, const std::string& origin) {
  response.headers.reserve(response.headers.size() + 6);
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.headers.emplace_back("Access-Control-Allow-Headers", "content-type, x-tevara-token");
  response.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  response.headers.emplace_back("Access-Control-Max-Age", "600");
  response.headers.emplace_back("Vary", "Origin");
}

}  // namespace

std::string percent_decode(std::string_view text) {
  // "+" never takes part in a "%XY" escape, so it can become a space first.
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return url::to_well_formed_utf8(url::percent_decode(spaced));
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  const url::FormFields fields = url::parse_form_urlencoded(query);
  return {fields.begin(), fields.end()};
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

Admission admit(const RawRequest& head, const AccessState& access) {
  const AccessState::Snapshot state = access.snapshot();
  Admission admission;
  const std::string* origin = last_header(head, "origin");
  if (origin == nullptr || !state.allowed_origin || *origin != *state.allowed_origin) {
    admission.refusal = json_error(403, "forbidden");
    return admission;
  }
  admission.origin = *origin;
  if (is_options(head.method)) return admission;
  const std::string* token = last_header(head, "x-tevara-token");
  if (token == nullptr || !constant_time_equal(*token, state.token)) {
    admission.refusal = json_error(403, "forbidden");
    add_cross_origin_headers(*admission.refusal, admission.origin);
  }
  return admission;
}

BridgeResponse respond(RawRequest raw, const std::string& origin, BridgeHost& host) {
  BridgeResponse response;
  if (is_options(raw.method)) {
    response.status = 204;
  } else {
    BridgeRequest request;
    const std::size_t question = raw.target.find('?');
    request.path = raw.target.substr(0, question);
    if (question != std::string::npos) {
      request.query = parse_query(std::string_view(raw.target).substr(question + 1));
    }
    for (auto& [name, value] : raw.headers) {
      std::string lower = std::move(name);
      for (char& c : lower) c = ascii_lower(c);
      request.headers.insert_or_assign(std::move(lower), std::move(value));
    }
    request.method = std::move(raw.method);
    for (char& c : request.method) c = ascii_upper(c);
    request.body = std::move(raw.body);
    response = route(request, host);
  }
  add_cross_origin_headers(response, origin);
  return response;
}

BridgeResponse handle_request(RawRequest request, const AccessState& access, BridgeHost& host) {
  Admission admission = admit(request, access);
  if (admission.refusal) return std::move(*admission.refusal);
  return respond(std::move(request), admission.origin, host);
}

}  // namespace tevara::bridge
