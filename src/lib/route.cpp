#include "lib/route.h"

#include "lib/json_writer.h"

namespace tevara {

std::optional<std::string> BridgeRequest::query_value(std::string_view name) const {
  const auto it = query.find(std::string(name));
  if (it == query.end()) return std::nullopt;
  return it->second;
}

BridgeResponse json_response(std::uint16_t status, std::string body) {
  BridgeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  response.body = std::move(body);
  return response;
}

BridgeResponse json_ok() {
  return json_response(200, R"({"ok":true})");
}

BridgeResponse json_error(Code code) {
  JsonWriter json;
  json.begin_object().key("error").boolean(true).key("code").string(word_of(code)).end_object();
  return json_response(http_status_of(code), json.take());
}

const Route* find_route(const Routes& routes, std::string_view method, std::string_view path) {
  for (const Route& route : routes) {
    if (route.method != method) continue;
    if (route.prefix ? path.starts_with(route.path) : path == route.path) return &route;
  }
  return nullptr;
}

Routed dispatch(const Routes& routes, BridgeRequest& request) {
  if (request.method != "GET" && request.method != "POST")
    return {json_error(Code::method_not_allowed)};
  const Route* route = find_route(routes, request.method, request.path);
  if (!route) return {json_error(Code::not_found)};
  return route->handler(request);
}

}  // namespace tevara
