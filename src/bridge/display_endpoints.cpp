// GET /screens and POST /display/open, /display/state, /display/close.
#include <string_view>

#include "bridge/display.h"
#include "lib/json_writer.h"

namespace tevara::bridge {
namespace {

BridgeResponse failed(std::string_view code) {
  return json_error(display_status_of(code), code);
}

BridgeResponse ok(std::optional<std::string_view> screen = std::nullopt) {
  JsonWriter json;
  json.begin_object().key("ok").boolean(true);
  if (screen) json.key("screen").string(*screen);
  json.end_object();
  return json_response(200, json.take());
}

BridgeResponse screens_endpoint(CustomerDisplay& display) {
  Result<std::vector<Screen>> screens = display.screens();
  if (!screens) return failed(screens.error());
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

std::optional<std::string> query_value(const BridgeRequest& request, const std::string& name) {
  const auto it = request.query.find(name);
  if (it == request.query.end()) return std::nullopt;
  return it->second;
}

BridgeResponse open_endpoint(const BridgeRequest& request, CustomerDisplay& display) {
  std::optional<std::string> path = query_value(request, "path");
  if (!path) return failed("path_refused");
  Result<Screen> opened = display.open(query_value(request, "screen"), std::move(*path));
  if (!opened) return failed(opened.error());
  return ok(opened->id);
}

BridgeResponse state_endpoint(const BridgeRequest& request, CustomerDisplay& display) {
  const auto bytes = request.body.bytes();
  Result<std::string> state =
      display_state(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!state) return failed(state.error());
  Status shown = display.show(std::move(*state));
  if (!shown) return failed(shown.error());
  return ok();
}

BridgeResponse close_endpoint(CustomerDisplay& display) {
  Status closed = display.close();
  if (!closed) return failed(closed.error());
  return ok();
}

}  // namespace

std::uint16_t display_status_of(std::string_view code) {
  if (code == "bad_request" || code == "path_refused") return 400;
  if (code == "screen_unknown") return 404;
  if (code == "state_too_large") return 413;
  if (code == "no_second_screen" || code == "screen_in_use" || code == "display_closed") {
    return 409;
  }
  return 502;  // display_failed
}

std::optional<BridgeResponse> route_display(const BridgeRequest& request,
                                            CustomerDisplay* display) {
  const std::string& path = request.path;
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  if (get && path == "/screens") {
    return display ? screens_endpoint(*display) : json_error(404, "not_found");
  }
  if (!post || !path.starts_with("/display/")) return std::nullopt;
  if (path != "/display/open" && path != "/display/state" && path != "/display/close") {
    return std::nullopt;
  }
  if (!display) return json_error(404, "not_found");
  if (path == "/display/open") return open_endpoint(request, *display);
  if (path == "/display/state") return state_endpoint(request, *display);
  return close_endpoint(*display);
}

}  // namespace tevara::bridge
