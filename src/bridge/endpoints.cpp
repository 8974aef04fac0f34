// The routing table and the six endpoints. Every body is a fixed template.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "bridge/pipeline.h"
#include "escpos/escpos.h"
#include "lib/desktop_object.h"
#include "lib/manifest.h"

namespace tevara::bridge {
namespace {

using Query = std::map<std::string, std::string>;

// One or more decimal digits, optionally after one "+", fitting in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

const std::string* find(const Query& query, const char* name) {
  const auto it = query.find(name);
  return it == query.end() ? nullptr : &it->second;
}

std::optional<std::string> printer_of(const Query& query) {
  const std::string* printer = find(query, "printer");
  if (printer == nullptr) return std::nullopt;
  return *printer;
}

BridgeResponse ok_body() {
  return json_response(200, "{\"ok\":true}");
}

BridgeResponse status_endpoint() {
  const AppManifest& m = manifest();
  std::string body = "{\"ok\":true,\"app\":\"";
  body += m.package_name;
  body += "\",\"version\":\"";
  body += m.version;
  body += "\",\"platform\":\"";
  body += desktop_platform();
  body += "\"}";
  return json_response(200, std::move(body));
}

BridgeResponse printers_endpoint(BridgeHost& host) {
  std::string body = "{\"printers\":[";
  bool first = true;
  for (const std::string& name : host.list_printers()) {
    if (!first) body += ',';
    first = false;
    body += '"';
    for (char c : name) {
      if (c == '\\') {
        body += "\\\\";
      } else if (c == '"') {
        body += "\\\"";
      } else {
        body += c;
      }
    }
    body += '"';
  }
  body += "]}";
  return json_response(200, std::move(body));
}

BridgeResponse update_endpoint(BridgeHost& host) {
  const std::optional<std::string> version = host.staged_update_version();
  if (!version) return json_response(200, "{\"ready\":false}");
  std::string body = "{\"ready\":true,\"version\":\"";
  for (char c : *version) {
    if (c != '\\' && c != '"') body += c;
  }
  body += "\"}";
  return json_response(200, std::move(body));
}

BridgeResponse print_endpoint(const BridgeRequest& request, BridgeHost& host) {
  const Query& query = request.query;
  const std::string* width_text = find(query, "width");
  const std::string* height_text = find(query, "height");
  const auto width = width_text ? parse_number(*width_text) : std::nullopt;
  const auto height = height_text ? parse_number(*height_text) : std::nullopt;
  if (!width || !height) return json_error(400, "bad_request");

  escpos::ReceiptOptions options;
  if (const std::string* cut = find(query, "cut")) options.cut = *cut == "1";
  if (const std::string* drawer = find(query, "drawer")) options.drawer = *drawer == "1";
  if (const std::string* threshold = find(query, "threshold")) {
    const auto value = parse_number(*threshold);
    options.threshold = value && *value <= 255 ? static_cast<std::uint8_t>(*value) : 160;
  }
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(request.body.data());
  auto bytes = escpos::encode_receipt(*width, *height, {pixels, request.body.size()}, options);
  if (!bytes.ok()) return json_error(400, bytes.error());

  const Status printed = host.print_raw(printer_of(query), *bytes);
  if (!printed.ok()) return json_error(502, printed.error());
  return ok_body();
}

BridgeResponse drawer_endpoint(const BridgeRequest& request, BridgeHost& host) {
  const escpos::Bytes bytes = escpos::drawer_only_stream();
  const Status printed = host.print_raw(printer_of(request.query), bytes);
  if (!printed.ok()) return json_error(502, printed.error());
  return ok_body();
}

BridgeResponse install_endpoint(BridgeHost& host) {
  const Status installed = host.install_staged_update();
  if (!installed.ok()) return json_error(409, installed.error());
  return ok_body();
}

}  // namespace

BridgeResponse route(const BridgeRequest& request, BridgeHost& host) {
  const std::string& path = request.path;
  if (request.method == "GET") {
    if (path == "/status") return status_endpoint();
    if (path == "/printers") return printers_endpoint(host);
    if (path == "/update") return update_endpoint(host);
    return json_error(404, "not_found");
  }
  if (request.method == "POST") {
    if (path == "/print") return print_endpoint(request, host);
    if (path == "/drawer") return drawer_endpoint(request, host);
    if (path == "/update/install") return install_endpoint(host);
    return json_error(404, "not_found");
  }
  return json_error(405, "method_not_allowed");
}

}  // namespace tevara::bridge
