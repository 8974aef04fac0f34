#include "spooler/print_routes.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>

#include "escpos/escpos.h"
#include "escpos/receipt_options.h"
#include "lib/json_writer.h"
#include "spooler/printer_name.h"

namespace tevara::spooler {
namespace {

BridgeResponse printers_answer(const BridgeRequest& request, PrintService& printing) {
  JsonWriter json;
  json.begin_object().key("printers").begin_array();
  if (request.query_value("detail") == "1") {
    for (const PrinterStatus& p : printing.printer_details()) {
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
      json.end_array().key("jobs").number(p.jobs);
      const PrinterSensors& s = p.sensors;
      json.key("sensors").begin_object().key("source").string(s.source);
      for (const auto& [name, value] :
           {std::pair<const char*, const std::string*>{"paper", &s.paper},
            {"cover", &s.cover},
            {"drawer", &s.drawer}})
        if (!value->empty()) json.key(name).string(*value);
      if (s.online) json.key("online").boolean(*s.online);
      json.end_object().end_object();
    }
  } else {
    for (const std::string& name : printing.list_printers()) json.string(name);
  }
  json.end_array().end_object();
  return json_response(200, json.take());
}

// {"ok":true,"job":<id>,"state":"<state>"}
BridgeResponse job_done(const JobStatus& job) {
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

// {"error":true,"code":"<code>"[,"job":<id>[,"state":"<state>"]][,"reason":"..."]}:
// the job when the answer names one (without its state when the spooler no
// longer knows it), and a device's own words for what went wrong.
BridgeResponse failed(Code code, const JobStatus* job, std::string_view reason) {
  JsonWriter json;
  json.begin_object().key("error").boolean(true).key("code").string(word_of(code));
  if (job) {
    json.key("job").number(job->id);
    if (!job->state.empty()) json.key("state").string(job->state);
  }
  if (!reason.empty()) json.key("reason").string(reason);
  json.end_object();
  return json_response(http_status_of(code), json.take());
}

// The answer to an order's outcome: without a key or a wait the plain
// {"ok":true} or error; with one, the job it names.
BridgeResponse answer(const ReceiptOutcome& outcome) {
  if (outcome.failure) {
    const JobStatus* job = outcome.names_job && outcome.job ? &*outcome.job : nullptr;
    return failed(*outcome.failure, job, outcome.reason);
  }
  if (outcome.names_job && outcome.job) return job_done(*outcome.job);
  return json_ok();
}

// An order: its answer now, or the wait for its job off the bridge thread.
Routed order_answer(const ReceiptOrder& order, const std::shared_ptr<PrintService>& printing) {
  ReceiptStep step = printing->start(order);
  if (!step.wait) return {answer(step.now)};
  return Routed([pending = std::move(*step.wait), printing](bool at_once) {
    return answer(printing->finish(pending, at_once));
  });
}

// GET /jobs/<decimal id>: the job while the spooler knows it.
BridgeResponse job_answer(std::string_view id_text, PrintService& printing) {
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  if (id_text.empty() || error != std::errc() || end != id_text.data() + id_text.size())
    return json_error(Code::not_found);
  const ReceiptOutcome found = printing.look_up(id);
  if (found.failure == Code::job_unknown) return failed(*found.failure, &*found.job, {});
  if (found.failure) return json_error(*found.failure);
  const JobStatus& job = *found.job;
  JsonWriter json;
  json.begin_object().key("job").number(job.id).key("state").string(job.state);
  json.key("reasons").begin_array();
  for (const std::string& reason : job.reasons) json.string(reason);
  json.end_array().end_object();
  return json_response(200, json.take());
}

// The query's value of a name, as the receipt's options are read.
escpos::OptionLookup query_options(const BridgeRequest& request) {
  return [&request](std::string_view name) { return request.query_value(name); };
}

// POST /print, /drawer, /label: the order of its kind, from its query and body.
Routed order_of(ReceiptOrder::Kind kind, BridgeRequest& request,
                const std::shared_ptr<PrintService>& printing) {
  ReceiptOrder order;
  order.kind = kind;
  if (kind != ReceiptOrder::Kind::drawer) order.body = request.body.bytes();
  // A receipt's stream as it was encoded on arrival, or its pixels encoded now.
  if (request.streamed) order.stream = std::span<const std::uint8_t>(*request.streamed);
  order.option = query_options(request);
  return order_answer(order, printing);
}

// GET /drawer?printer=NAME[&wait_closed=S]: the drawer's sensor, at once or,
// with a wait, off the bridge thread once the drawer is shut.
Routed drawer_answer(const BridgeRequest& request, const std::shared_ptr<PrintService>& printing) {
  std::optional<std::string> printer;
  if (std::optional<std::string> name = request.query_value("printer"))
    printer = chosen_printer_name(printer_name_text(*name));
  std::chrono::seconds wait{0};
  if (std::optional<std::string> text = request.query_value("wait_closed")) {
    const std::optional<std::uint64_t> seconds =
        escpos::parse_decimal(*text, static_cast<std::uint64_t>(kMaxJobWait.count()));
    if (!seconds || text->starts_with('+')) return {json_error(Code::bad_request)};
    wait = std::chrono::seconds(*seconds);
  }
  const auto answer = [printing, printer](std::chrono::seconds wait) -> BridgeResponse {
    Result<PrintService::DrawerState> state = printing->drawer_state(printer, wait);
    if (!state) return failed(state.code(), nullptr, state.error().detail);
    JsonWriter json;
    json.begin_object().key("printer").string(state->printer);
    if (!state->drawer.empty()) json.key("drawer").string(state->drawer);
    json.key("source").string(state->source);
    if (!state->reason.empty()) json.key("reason").string(state->reason);
    json.end_object();
    return json_response(200, json.take());
  };
  if (wait.count() == 0) return {answer(wait)};
  return Routed(
      [answer, wait](bool at_once) { return answer(at_once ? std::chrono::seconds(0) : wait); });
}

// A /print's pixels through the encoder as they arrive: the receipt's stream
// is made while the body is read, never held whole.
class ReceiptReader final : public BodyReader {
 public:
  explicit ReceiptReader(escpos::ReceiptEncoder encoder) : encoder_(std::move(encoder)) {}
  void add(std::span<const std::uint8_t> bytes) override { encoder_.add(bytes); }
  Result<std::vector<std::uint8_t>> finish() override { return encoder_.finish(); }

 private:
  escpos::ReceiptEncoder encoder_;
};

// The encoder for a /print whose declared body is exactly its receipt's
// pixels (sizes and options in its query); nothing for any other body, which
// is read whole and answered as the endpoint decides.
std::unique_ptr<BodyReader> receipt_reader(const BridgeRequest& head, std::uint64_t length) {
  const Result<escpos::ReceiptRequest> receipt =
      escpos::read_receipt_request(kQueryOrderNames.receipt, query_options(head));
  if (!receipt) return nullptr;
  Result<escpos::ReceiptEncoder> encoder =
      escpos::ReceiptEncoder::start(receipt->width, receipt->height, length, receipt->options);
  if (!encoder) return nullptr;
  return std::make_unique<ReceiptReader>(std::move(*encoder));
}

}  // namespace

Routes print_routes(std::shared_ptr<PrintService> printing) {
  using Kind = ReceiptOrder::Kind;
  const auto order_row = [&](std::string_view path, Kind kind, auto reader) {
    return Route{"POST", path, false, reader, [printing, kind](BridgeRequest& request) {
                   return order_of(kind, request, printing);
                 }};
  };
  return {
      {"GET", "/printers", false, nullptr,
       [printing](BridgeRequest& request) -> Routed {
         return printers_answer(request, *printing);
       }},
      {"GET", "/jobs/", true, nullptr,
       [printing](BridgeRequest& request) -> Routed {
         return job_answer(std::string_view(request.path).substr(6), *printing);
       }},
      {"GET", "/drawer", false, nullptr,
       [printing](BridgeRequest& request) { return drawer_answer(request, printing); }},
      order_row("/print", Kind::receipt, receipt_reader),
      order_row("/drawer", Kind::drawer, nullptr),
      order_row("/label", Kind::label, nullptr),
  };
}

}  // namespace tevara::spooler
