// The routing table and the seven endpoints; every JSON body comes from the
// one writer.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "bridge/display.h"
#include "bridge/route.h"
#include "escpos/escpos.h"
#include "escpos/receipt_options.h"
#include "lib/desktop_object.h"
#include "lib/json_writer.h"
#include "lib/manifest.h"
#include "spooler/codes.h"
#include "spooler/receipt_service.h"

namespace tevara::bridge {
namespace {

using Query = std::map<std::string, std::string>;

std::uint16_t status_of(spooler::Code code) {
  return http_status_of(code);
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

BridgeResponse printers_endpoint(const BridgeRequest& request, spooler::ReceiptService& receipts) {
  JsonWriter json;
  json.begin_object().key("printers").begin_array();
  const auto detail = request.query.find("detail");
  if (detail != request.query.end() && detail->second == "1") {
    for (const spooler::PrinterStatus& p : receipts.printer_details()) {
      json.begin_object()
          .key("name")
          .string(p.name)
          .key("default")
          .boolean(p.is_default)
          .key("state")
          .string(p.state)
          .key("reasons")
          .begin_array();
      for (const std::string& reason : p.reasons) json.string(reason);
      json.end_array().key("jobs").number(p.jobs).end_object();
    }
  } else {
    for (const std::string& name : receipts.list_printers()) json.string(name);
  }
  json.end_array().end_object();
  return json_response(200, json.take());
}

// {"ok":true,"job":<id>,"state":"<state>"}
BridgeResponse job_done(const spooler::JobStatus& job) {
  JsonWriter json;
  json.begin_object()
      .key("ok")
      .boolean(true)
      .key("job")
      .number(job.id)
      .key("state")
      .string(job.state)
      .end_object();
  return json_response(200, json.take());
}

// {"error":true,"code":"<code>","job":<id>,"state":"<state>"}; without the
// state for a job the spooler no longer knows.
BridgeResponse job_failed(spooler::Code code, const spooler::JobStatus& job) {
  JsonWriter json;
  json.begin_object()
      .key("error")
      .boolean(true)
      .key("code")
      .string(spooler::word_of(code))
      .key("job")
      .number(job.id);
  if (!job.state.empty()) json.key("state").string(job.state);
  json.end_object();
  return json_response(status_of(code), json.take());
}

// The answer to an order's outcome: without a key or a wait the plain
// {"ok":true} or error; with one, the job it names.
BridgeResponse answer(const spooler::ReceiptOutcome& outcome) {
  if (outcome.failure) {
    if (outcome.names_job && outcome.job) return job_failed(*outcome.failure, *outcome.job);
    return json_error(status_of(*outcome.failure), std::string(spooler::word_of(*outcome.failure)));
  }
  if (outcome.names_job && outcome.job) return job_done(*outcome.job);
  return ok_body();
}

// An order: its answer now, or the wait for its job off the bridge thread.
Routed order_endpoint(const spooler::ReceiptOrder& order, spooler::ReceiptService& receipts) {
  spooler::ReceiptStep step = receipts.start(order);
  if (!step.wait) return {answer(step.now)};
  return Routed([pending = std::move(*step.wait), &receipts](bool at_once) {
    return answer(receipts.finish(pending, at_once));
  });
}

// GET /jobs/<decimal id>: the job while the spooler knows it.
BridgeResponse job_endpoint(std::string_view id_text, spooler::ReceiptService& receipts) {
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  if (id_text.empty() || error != std::errc() || end != id_text.data() + id_text.size())
    return json_error(404, "not_found");
  const spooler::ReceiptOutcome found = receipts.look_up(id);
  if (found.failure == spooler::Code::job_unknown) return job_failed(*found.failure, *found.job);
  if (found.failure)
    return json_error(status_of(*found.failure), std::string(spooler::word_of(*found.failure)));
  const spooler::JobStatus* job = &*found.job;
  JsonWriter json;
  json.begin_object().key("job").number(job->id).key("state").string(job->state);
  json.key("reasons").begin_array();
  for (const std::string& reason : job->reasons) json.string(reason);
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

// The query's value of a name, as the receipt's options are read.
escpos::OptionLookup query_options(const Query& query) {
  return [&query](std::string_view name) -> std::optional<std::string> {
    const auto it = query.find(std::string(name));
    if (it == query.end()) return std::nullopt;
    return it->second;
  };
}

Routed print_endpoint(const BridgeRequest& request, Endpoints& endpoints) {
  spooler::ReceiptOrder order;
  order.body = request.body.bytes();
  // The stream as it was encoded on arrival, or the pixels encoded now.
  if (request.receipt) order.stream = std::span<const std::uint8_t>(*request.receipt);
  order.option = query_options(request.query);
  return order_endpoint(order, endpoints.receipts);
}

Routed drawer_endpoint(const BridgeRequest& request, Endpoints& endpoints) {
  spooler::ReceiptOrder order;
  order.kind = spooler::ReceiptOrder::Kind::drawer;
  order.option = query_options(request.query);
  return order_endpoint(order, endpoints.receipts);
}

BridgeResponse install_endpoint(Updates& updates) {
  const Status installed = updates.install_staged_update();
  if (!installed.ok()) return json_error(409, installed.error());
  return ok_body();
}

}  // namespace

std::uint16_t http_status_of(spooler::Code code) {
  using spooler::Code;
  switch (code) {
    case Code::bad_request:
      return 400;
    case Code::job_unknown:
      return 404;
    case Code::key_conflict:
      return 409;
    case Code::job_timeout:
      return 504;
    default:
      return 502;
  }
}

std::optional<escpos::ReceiptEncoder> receipt_encoder_for(const BridgeRequest& request,
                                                          std::uint64_t body_length) {
  if (request.method != "POST" || request.path != "/print") return std::nullopt;
  const Result<escpos::ReceiptRequest> receipt =
      escpos::read_receipt_request(spooler::kQueryOrderNames.receipt, query_options(request.query));
  if (!receipt) return std::nullopt;
  Result<escpos::ReceiptEncoder> encoder =
      escpos::ReceiptEncoder::start(receipt->width, receipt->height, body_length, receipt->options);
  if (!encoder) return std::nullopt;
  return std::move(*encoder);
}

Routed route(const BridgeRequest& request, Endpoints& endpoints) {
  if (std::optional<BridgeResponse> shown = route_display(request, endpoints.display)) {
    return {std::move(*shown)};
  }
  const std::string& path = request.path;
  if (request.method == "GET") {
    if (path == "/status") return {status_endpoint()};
    if (path == "/printers") return {printers_endpoint(request, endpoints.receipts)};
    if (path == "/update") return {update_endpoint(endpoints.updates)};
    constexpr std::string_view kJobs = "/jobs/";
    if (path.starts_with(kJobs))
      return {job_endpoint(std::string_view(path).substr(kJobs.size()), endpoints.receipts)};
    return {json_error(404, "not_found")};
  }
  if (request.method == "POST") {
    if (path == "/print") return print_endpoint(request, endpoints);
    if (path == "/drawer") return drawer_endpoint(request, endpoints);
    if (path == "/update/install") return {install_endpoint(endpoints.updates)};
    return {json_error(404, "not_found")};
  }
  return {json_error(405, "method_not_allowed")};
}

Routed respond(const BridgeRequest& request, const std::string& origin, Endpoints& endpoints) {
  Routed routed = route(request, endpoints);
  if (routed.later) {
    routed.later = [later = std::move(routed.later), origin](bool at_once) {
      BridgeResponse response = later(at_once);
      add_cross_origin_headers(response, origin);
      return response;
    };
    return routed;
  }
  add_cross_origin_headers(routed.response, origin);
  return routed;
}

BridgeResponse preflight(const std::string& origin) {
  BridgeResponse response;
  response.status = 204;
  add_cross_origin_headers(response, origin);
  return response;
}

}  // namespace tevara::bridge
