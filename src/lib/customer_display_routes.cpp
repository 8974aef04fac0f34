#include "lib/customer_display_routes.h"

#include <string_view>

#include "lib/json_writer.h"

namespace tevara {
namespace {

BridgeResponse ok(std::optional<std::string_view> screen = std::nullopt) {
  JsonWriter json;
  json.begin_object().key("ok").boolean(true);
  if (screen) json.key("screen").string(*screen);
  json.end_object();
  return json_response(200, json.take());
}

BridgeResponse screens_answer(CustomerDisplay& display) {
  Result<std::vector<Screen>> screens = display.screens();
  if (!screens) return json_error(screens.code());
  JsonWriter json;
  json.begin_object().key("screens").begin_array();
  for (const Screen& s : *screens) {
    json.begin_object()
        .key("id")
        .string(s.id)
        .key("primary")
        .boolean(s.primary)
        .key("x")
        .number(s.x)
        .key("y")
        .number(s.y)
        .key("width")
        .number(s.width)
        .key("height")
        .number(s.height)
        .end_object();
  }
  json.end_array().end_object();
  return json_response(200, json.take());
}

BridgeResponse open_answer(const BridgeRequest& request, CustomerDisplay& display) {
  std::optional<std::string> path = request.query_value("path");
  if (!path) return json_error(Code::path_refused);
  Result<Screen> opened = display.open(request.query_value("screen"), std::move(*path));
  if (!opened) return json_error(opened.code());
  return ok(opened->id);
}

BridgeResponse state_answer(const BridgeRequest& request, CustomerDisplay& display) {
  const auto bytes = request.body.bytes();
  Result<std::string> state =
      display_state(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!state) return json_error(state.code());
  Status shown = display.show(std::move(*state));
  if (!shown) return json_error(shown.code());
  return ok();
}

BridgeResponse close_answer(CustomerDisplay& display) {
  Status closed = display.close();
  if (!closed) return json_error(closed.code());
  return ok();
}

}  // namespace

Routes customer_display_routes(std::shared_ptr<CustomerDisplay> display) {
  if (!display) return {};
  return {
      {"GET", "/screens", false, nullptr,
       [display](BridgeRequest&) -> Routed { return screens_answer(*display); }},
      {"POST", "/display/open", false, nullptr,
       [display](BridgeRequest& request) -> Routed { return open_answer(request, *display); }},
      {"POST", "/display/state", false, nullptr,
       [display](BridgeRequest& request) -> Routed { return state_answer(request, *display); }},
      {"POST", "/display/close", false, nullptr,
       [display](BridgeRequest&) -> Routed { return close_answer(*display); }},
  };
}

}  // namespace tevara
