// The routing table and the six endpoints; every JSON body comes from the
// one writer.
#include <cstdint>
#include <optional>
#include <span>

#include "bridge/route.h"
#include "escpos/escpos.h"
#include "lib/desktop_object.h"
#include "lib/json_writer.h"
#include "lib/manifest.h"
#include "spooler/print_receipt.h"

namespace tevara::bridge {
namespace {

using Query = std::map<std::string, std::string>;

std::optional<std::string> printer_of(const Query& query) {
  const auto it = query.find("printer");
  if (it == query.end()) return std::nullopt;
  return it->second;
}

BridgeResponse ok_body() {
  return json_response(200,
                       JsonWriter().begin_object().key("ok").boolean(true).end_object().take());
}

BridgeResponse status_endpoint() {
  const AppManifest& m = manifest();
  JsonWriter json;
  json.begin_object()
      .key("ok")
      .boolean(true)
      .key("app")
      .string(m.package_name)
      .key("version")
      .string(m.version)
      .key("platform")
      .string(desktop_platform())
      .end_object();
  return json_response(200, json.take());
}

BridgeResponse printers_endpoint(Printer& printer) {
  JsonWriter json;
  json.begin_object().key("printers").begin_array();
  for (const std::string& name : printer.list_printers()) json.string(name);
  json.end_array().end_object();
  return json_response(200, json.take());
}

BridgeResponse update_endpoint(Updates& updates) {
  const std::optional<std::string> version = updates.staged_update_version();
  JsonWriter json;
  json.begin_object();
  if (!version) {
    json.key("ready").boolean(false).end_object();
    return json_response(200, json.take());
  }
  // Backslashes and double quotes are dropped, not escaped.
  std::string cleaned;
  for (const char c : *version) {
    if (c != '\\' && c != '"') cleaned += c;
  }
  json.key("ready").boolean(true).key("version").string(cleaned).end_object();
  return json_response(200, json.take());
}

BridgeResponse print_endpoint(const BridgeRequest& request, Printer& printer) {
  const auto option = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = request.query.find(std::string(name));
    if (it == request.query.end()) return std::nullopt;
    return it->second;
  };
  bool printer_asked = false;
  const auto print_raw = [&](const std::optional<std::string>& name,
                             std::span<const std::uint8_t> bytes) {
    printer_asked = true;
    return printer.print_raw(name, bytes);
  };
  // The pixels are the body where it was read; the encoder reads them there.
  const Status printed = spooler::print_receipt_core(request.body.bytes(),
                                                     spooler::kQueryOptionNames, option, print_raw);
  if (printed.ok()) return ok_body();
  // Refusals before the printer was asked are the request's fault.
  return json_error(printer_asked ? 502 : 400, printed.error());
}

BridgeResponse drawer_endpoint(const BridgeRequest& request, Printer& printer) {
  const escpos::Bytes bytes = escpos::drawer_only_stream();
  const Status printed = printer.print_raw(printer_of(request.query), bytes);
  if (!printed.ok()) return json_error(502, printed.error());
  return ok_body();
}

BridgeResponse install_endpoint(Updates& updates) {
  const Status installed = updates.install_staged_update();
  if (!installed.ok()) return json_error(409, installed.error());
  return ok_body();
}

}  // namespace

BridgeResponse route(const BridgeRequest& request, Printer& printer, Updates& updates) {
  const std::string& path = request.path;
  if (request.method == "GET") {
    if (path == "/status") return status_endpoint();
    if (path == "/printers") return printers_endpoint(printer);
    if (path == "/update") return update_endpoint(updates);
    return json_error(404, "not_found");
  }
  if (request.method == "POST") {
    if (path == "/print") return print_endpoint(request, printer);
    if (path == "/drawer") return drawer_endpoint(request, printer);
    if (path == "/update/install") return install_endpoint(updates);
    return json_error(404, "not_found");
  }
  return json_error(405, "method_not_allowed");
}

BridgeResponse respond(const BridgeRequest& request, const std::string& origin, Printer& printer,
                       Updates& updates) {
  BridgeResponse response = route(request, printer, updates);
  add_cross_origin_headers(response, origin);
  return response;
}

BridgeResponse preflight(const std::string& origin) {
  BridgeResponse response;
  response.status = 204;
  add_cross_origin_headers(response, origin);
  return response;
}

}  // namespace tevara::bridge
