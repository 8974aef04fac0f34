#include "bridge/response.h"

#include <charconv>
#include <iterator>

namespace tevara::bridge {
namespace {

const char* reason(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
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
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

void append_number(std::string& out, std::uint64_t n) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof(digits), n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// The cross-origin block, in its order.
struct CrossOriginField {
  const char* name;
  const char* value;  // null: the origin
};
constexpr CrossOriginField kCrossOrigin[] = {
    {"Access-Control-Allow-Origin", nullptr},
    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "content-type, x-tevara-token"},
    {"Access-Control-Allow-Private-Network", "true"},
    {"Access-Control-Max-Age", "600"},
    {"Vary", "Origin"},
};

// The block's bytes for `origin`: the last origin's are kept (it changes
// only when the shop's server does). One per thread that answers.
const std::string& cross_origin_bytes(std::string_view origin) {
  thread_local std::string made_for;
  thread_local std::string bytes;
  if (bytes.empty() || made_for != origin) {
    made_for.assign(origin);
    bytes.clear();
    for (const CrossOriginField& field : kCrossOrigin) {
      bytes += field.name;
      bytes += ": ";
      bytes += field.value ? std::string_view(field.value) : origin;
      bytes += "\r\n";
    }
  }
  return bytes;
}

}  // namespace

void add_cross_origin_headers(BridgeResponse& response, const std::string& origin) {
  response.headers.reserve(response.headers.size() + std::size(kCrossOrigin));
  for (const CrossOriginField& field : kCrossOrigin) {
    response.headers.emplace_back(field.name, field.value ? field.value : origin);
  }
}

std::string serialize_response(const BridgeResponse& response, bool head_only, bool close,
                               std::optional<std::string_view> origin) {
  const std::string* block = origin ? &cross_origin_bytes(*origin) : nullptr;
  std::string out;
  std::size_t size = 64 + response.body.size() + (block ? block->size() : 0);
  for (const auto& [name, value] : response.headers) size += name.size() + value.size() + 4;
  out.reserve(size);
  out += "HTTP/1.1 ";
  append_number(out, response.status);
  out += ' ';
  out += reason(response.status);
  out += "\r\n";
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (block) out += *block;
  if (response.status != 204 && response.status >= 200) {
    out += "Content-Length: ";
    append_number(out, response.body.size());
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
