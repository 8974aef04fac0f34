#include "bridge/routes.h"

#include "bridge/response.h"
#include "lib/desktop_object.h"
#include "lib/json_writer.h"
#include "lib/manifest.h"

namespace tevara::bridge {

Route status_route() {
  return {"GET", "/status", false, nullptr, [](BridgeRequest&) -> Routed {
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
          }};
}

Routed respond(BridgeRequest& request, const std::string& origin, const Routes& routes) {
  Routed routed = dispatch(routes, request);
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
