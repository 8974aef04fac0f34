#include "devices/pole_routes.h"

#include <charconv>

#include "lib/json_writer.h"
#include "lib/strict_json.h"

namespace tevara::devices {
namespace {

// {"error":true,"code":"<code>"} with what the page can act on: the line it
// cannot show, or why the display cannot be reached.
BridgeResponse refused(const Error& error) {
  JsonWriter json;
  json.begin_object().key("error").boolean(true).key("code").string(error.word());
  if (error.code == Code::text_not_displayable) {
    int line = 0;
    const std::string& d = error.detail;
    if (std::from_chars(d.data(), d.data() + d.size(), line).ec == std::errc())
      json.key("line").number(line);
  } else if (error.code == Code::display_unavailable && !error.detail.empty()) {
    json.key("reason").string(error.detail);
  }
  json.end_object();
  return json_response(http_status_of(error.code), json.take());
}

// A body longer than any list of lines is never held: its bytes are let go
// as they arrive, and the handler finds nothing.
class DroppedBody final : public BodyReader {
 public:
  void add(std::span<const std::uint8_t>) override {}
  Result<std::vector<std::uint8_t>> finish() override { return fail(Code::bad_request); }
};

std::unique_ptr<BodyReader> pole_body_reader(const BridgeRequest&, std::uint64_t length) {
  if (length <= kMaxPoleBody) return nullptr;
  return std::make_unique<DroppedBody>();
}

Routed pole_answer(const BridgeRequest& request, const std::shared_ptr<PoleDisplays>& displays) {
  const auto body = request.body.bytes();
  if (body.size() > kMaxPoleBody) return refused(fail(Code::bad_request));
  Result<std::vector<std::string>> lines =
      read_pole_lines(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!lines) return refused(lines.error());
  const std::optional<std::string> name = request.query_value("name");
  Result<PoleDisplays::Order> order = displays->order(name, *lines);
  if (!order) return refused(order.error());
  // Sent off the bridge thread, in the display's turn (also when no waiter
  // is free: a display's send is bounded by its link's times).
  auto pending = std::make_shared<PoleDisplays::Order>(std::move(*order));
  return Routed([displays, pending](bool) -> BridgeResponse {
    Status sent = displays->send(std::move(*pending));
    if (!sent) return refused(sent.error());
    return json_ok();
  });
}

}  // namespace

Result<std::vector<std::string>> read_pole_lines(std::string_view body) {
  const std::optional<nlohmann::json> root = parse_strict_json(body);
  if (!root || !root->is_object() || root->size() != 1) return fail(Code::bad_request);
  const auto list = root->find("lines");
  if (list == root->end() || !list->is_array() ||
      list->size() > static_cast<std::size_t>(kMaxPoleRows))
    return fail(Code::bad_request);
  std::vector<std::string> lines;
  for (const nlohmann::json& line : *list) {
    if (!line.is_string()) return fail(Code::bad_request);
    lines.push_back(line.get<std::string>());
  }
  return lines;
}

Routes pole_routes(std::shared_ptr<PoleDisplays> displays) {
  if (!displays) return {};
  return {{"POST", "/pole", false, pole_body_reader, [displays](BridgeRequest& request) -> Routed {
             return pole_answer(request, displays);
           }}};
}

}  // namespace tevara::devices
