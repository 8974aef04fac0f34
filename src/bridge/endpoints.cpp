// The routing table and the six endpoints. Every body is a fixed template.
#include <cstdint>
#include <optional>
#include <span>

#include "bridge/pipeline.h"
#include "escpos/escpos.h"
#include "lib/desktop_object.h"
#include "lib/manifest.h"
#include "spooler/print_receipt.h"

namespace tevara::bridge {
namespace {

using Query = std::map<std::string, std::string>;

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
  const auto option = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = request.query.find(std::string(name));
    if (it == request.query.end()) return std::nullopt;
    return it->second;
  };
  bool printed_to_host = false;
  const auto print_raw = [&](const std::optional<std::string>& printer,
                             std::span<const std::uint8_t> bytes) {
    printed_to_host = true;
    return host.print_raw(printer, bytes);
  };
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(request.body.data());
  const Status printed = spooler::print_receipt_core({pixels, request.body.size()},
                                                     spooler::kQueryOptionNames, option, print_raw);
  if (printed.ok()) return ok_body();
  // Refusals before the printer was asked are the request's fault.
  return json_error(printed_to_host ? 502 : 400, printed.error());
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
