#include "updater/update_routes.h"

#include "lib/json_writer.h"

namespace tevara::updater {
namespace {

BridgeResponse staged_answer(StagedUpdates* updates) {
  const std::optional<std::string> version =
      updates ? updates->staged_update_version() : std::nullopt;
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

BridgeResponse install_answer(StagedUpdates* updates) {
  const Status installed = updates ? updates->install_staged_update() : fail(Code::no_update);
  if (!installed) {
    // Only the endpoint's two codes reach the page.
    const Code code = installed.code() == Code::no_update ? Code::no_update : Code::update_failed;
    return json_error(code);
  }
  return json_ok();
}

}  // namespace

Routes update_routes(std::shared_ptr<StagedUpdates> updates) {
  return {
      {"GET", "/update", false, nullptr,
       [updates](BridgeRequest&) -> Routed { return staged_answer(updates.get()); }},
      {"POST", "/update/install", false, nullptr,
       [updates](BridgeRequest&) -> Routed { return install_answer(updates.get()); }},
  };
}

}  // namespace tevara::updater
