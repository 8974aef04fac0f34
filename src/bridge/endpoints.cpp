// The routing table and the seven endpoints; every JSON body comes from the
// one writer.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "bridge/route.h"
#include "escpos/escpos.h"
#include "escpos/receipt_options.h"
#include "lib/desktop_object.h"
#include "lib/json_writer.h"
#include "lib/manifest.h"
#include "spooler/print_receipt.h"
#include "spooler/printer_state.h"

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

BridgeResponse printers_endpoint(const BridgeRequest& request, Printer& printer) {
  JsonWriter json;
  json.begin_object().key("printers").begin_array();
  const auto detail = request.query.find("detail");
  if (detail != request.query.end() && detail->second == "1") {
    for (const spooler::PrinterStatus& p : printer.printer_details()) {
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
    for (const std::string& name : printer.list_printers()) json.string(name);
  }
  json.end_array().end_object();
  return json_response(200, json.take());
}

// The job options of a print or drawer request: "wait" (whole seconds, 0 to
// 60) and "key" (1 to 64 visible ASCII characters).
struct JobOptions {
  std::optional<std::chrono::seconds> wait;
  std::optional<std::string> key;
  bool any() const { return wait || key; }
};

// Nothing when a value is unusable.
std::optional<JobOptions> job_options(const Query& query) {
  JobOptions options;
  if (const auto it = query.find("wait"); it != query.end()) {
    const std::string& text = it->second;
    unsigned seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || text.size() > 2 || error != std::errc() ||
        end != text.data() + text.size() || seconds > spooler::kMaxJobWait.count())
      return std::nullopt;
    options.wait = std::chrono::seconds(seconds);
  }
  if (const auto it = query.find("key"); it != query.end()) {
    if (!spooler::is_valid_key(it->second)) return std::nullopt;
    options.key = it->second;
  }
  return options;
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

// {"error":true,"code":"<code>","job":<id>,"state":"<state>"}
BridgeResponse job_failed(std::string_view code, const spooler::JobStatus& job) {
  JsonWriter json;
  json.begin_object()
      .key("error")
      .boolean(true)
      .key("code")
      .string(code)
      .key("job")
      .number(job.id)
      .key("state")
      .string(job.state)
      .end_object();
  return json_response(static_cast<std::uint16_t>(spooler::http_status_for(code)), json.take());
}

// The wait for a job's outcome, to run off the bridge thread.
std::function<BridgeResponse(bool)> wait_for(spooler::JobStatus job, std::chrono::seconds wait,
                                             Printer& printer) {
  return [job = std::move(job), wait, &printer](bool at_once) {
    Result<spooler::JobOutcome> outcome =
        printer.wait_for_job(job.id, at_once ? std::chrono::seconds(0) : wait);
    if (!outcome) return job_failed(outcome.error(), job);
    if (outcome->printed()) return job_done(outcome->job);
    return job_failed(outcome->code, outcome->job);
  };
}

// A repeated key: the first request's job, printed no second time. With a
// wait, that job's outcome; without, its state now.
Routed repeat(const spooler::JobStatus& first, const JobOptions& options, Printer& printer) {
  if (options.wait) return Routed(wait_for(first, *options.wait, printer));
  Result<spooler::JobStatus> now = printer.job_status(first.id);
  if (!now) return {job_failed(now.error(), first)};
  if (const auto failure = spooler::final_failure({now->state, now->reasons}))
    return {job_failed(*failure, *now)};
  return {job_done(*now)};
}

// Makes a job; a failure before a job exists comes with its HTTP status.
using SendJob = std::function<Result<spooler::JobStatus>(std::uint16_t& failure_status)>;

// A print or drawer request with a wait or a key: the job, once per key.
Routed job_request(const JobOptions& options, Endpoints& endpoints, const SendJob& send) {
  using Keys = spooler::KeyStore<spooler::JobStatus>;
  std::optional<Keys::Claim> claim;
  if (options.key) {
    // Keys are claimed and settled on this thread only, within this call, so
    // a key is either new or has its job: nothing is ever waited for here.
    Keys::Begin begun = endpoints.keys.begin(*options.key, std::chrono::seconds(0));
    if (const auto* first = std::get_if<spooler::JobStatus>(&begun))
      return repeat(*first, options, endpoints.printer);
    auto* mine = std::get_if<Keys::Claim>(&begun);
    if (!mine) return {json_error(502, "print_failed")};
    claim.emplace(std::move(*mine));
  }
  std::uint16_t failure_status = 502;
  Result<spooler::JobStatus> job = send(failure_status);
  // No job: the claim goes unfinished and frees the key for a retry.
  if (!job) return {json_error(failure_status, job.error())};
  if (claim) claim->finish(*job);
  if (!options.wait) return {job_done(*job)};
  return Routed(wait_for(std::move(*job), *options.wait, endpoints.printer));
}

// GET /jobs/<decimal id>: the job while the spooler knows it.
BridgeResponse job_endpoint(std::string_view id_text, Printer& printer) {
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  if (id_text.empty() || error != std::errc() || end != id_text.data() + id_text.size())
    return json_error(404, "not_found");
  Result<spooler::JobStatus> job = printer.job_status(id);
  if (!job) {
    if (job.error() == "unknown_job") return json_error(404, "not_found");
    return json_error(static_cast<std::uint16_t>(spooler::http_status_for(job.error())),
                      job.error());
  }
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
  Printer& printer = endpoints.printer;
  const std::optional<JobOptions> job_opts = job_options(request.query);
  if (!job_opts) return {json_error(400, "bad_request")};
  const escpos::OptionLookup option = query_options(request.query);
  // The stream as it was encoded on arrival, or the pixels encoded now.
  const auto print_receipt = [&](const spooler::RawPrinter& raw) {
    if (request.receipt) {
      return spooler::print_receipt_stream(*request.receipt, spooler::kQueryOptionNames, option,
                                           raw);
    }
    return spooler::print_receipt_core(request.body.bytes(), spooler::kQueryOptionNames, option,
                                       raw);
  };
  bool printer_asked = false;
  const auto print_raw = [&](const std::optional<std::string>& name,
                             std::span<const std::uint8_t> bytes) {
    printer_asked = true;
    return printer.print_raw(name, bytes);
  };
  if (job_opts->any()) {
    return job_request(*job_opts, endpoints, [&](std::uint16_t& failure_status) {
      std::optional<spooler::JobStatus> made;
      const auto print_job = [&](const std::optional<std::string>& name,
                                 std::span<const std::uint8_t> bytes) -> Status {
        printer_asked = true;
        Result<spooler::JobStatus> job = printer.print_raw_job(name, bytes);
        if (!job) return fail(job.error());
        made = std::move(*job);
        return {};
      };
      const Status printed = print_receipt(print_job);
      if (printed.ok() && made) return Result<spooler::JobStatus>(std::move(*made));
      failure_status = printer_asked ? 502 : 400;
      return Result<spooler::JobStatus>(fail(printed.ok() ? "print_failed" : printed.error()));
    });
  }
  const Status printed = print_receipt(print_raw);
  if (printed.ok()) return {ok_body()};
  // Refusals before the printer was asked are the request's fault.
  return {json_error(printer_asked ? 502 : 400, printed.error())};
}

Routed drawer_endpoint(const BridgeRequest& request, Endpoints& endpoints) {
  const std::optional<JobOptions> job_opts = job_options(request.query);
  if (!job_opts) return {json_error(400, "bad_request")};
  const escpos::Bytes bytes = escpos::drawer_only_stream();
  if (job_opts->any()) {
    return job_request(*job_opts, endpoints, [&](std::uint16_t&) {
      return endpoints.printer.print_raw_job(printer_of(request.query), bytes);
    });
  }
  const Status printed = endpoints.printer.print_raw(printer_of(request.query), bytes);
  if (!printed.ok()) return {json_error(502, printed.error())};
  return {ok_body()};
}

BridgeResponse install_endpoint(Updates& updates) {
  const Status installed = updates.install_staged_update();
  if (!installed.ok()) return json_error(409, installed.error());
  return ok_body();
}

}  // namespace

std::optional<escpos::ReceiptEncoder> receipt_encoder_for(const BridgeRequest& request,
                                                          std::uint64_t body_length) {
  if (request.method != "POST" || request.path != "/print") return std::nullopt;
  const Result<escpos::ReceiptRequest> receipt =
      escpos::read_receipt_request(escpos::kQueryReceiptOptionNames, query_options(request.query));
  if (!receipt) return std::nullopt;
  Result<escpos::ReceiptEncoder> encoder =
      escpos::ReceiptEncoder::start(receipt->width, receipt->height, body_length, receipt->options);
  if (!encoder) return std::nullopt;
  return std::move(*encoder);
}

Routed route(const BridgeRequest& request, Endpoints& endpoints) {
  const std::string& path = request.path;
  if (request.method == "GET") {
    if (path == "/status") return {status_endpoint()};
    if (path == "/printers") return {printers_endpoint(request, endpoints.printer)};
    if (path == "/update") return {update_endpoint(endpoints.updates)};
    constexpr std::string_view kJobs = "/jobs/";
    if (path.starts_with(kJobs))
      return {job_endpoint(std::string_view(path).substr(kJobs.size()), endpoints.printer)};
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
