#include "bridge/routes.h"

#include "bridge/response.h"
#include "lib/desktop_object.h"
#include "lib/json_writer.h"
#include "lib/manifest.h"

namespace tevara::bridge {

Route status_route() {
  // The same for the whole run: written once.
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
  return {"GET", "/status", false, nullptr,
          [body = json.take()](BridgeRequest&) -> Routed { return json_response(200, body); }};
}

BridgeResponse preflight(const std::string& origin) {
  BridgeResponse response;
  response.status = 204;
  add_cross_origin_headers(response, origin);
  return response;
}

}  // namespace tevara::bridge
