#include "devices/scale_routes.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/json_writer.h"

namespace tevara::devices {
namespace {

// {"error":true,"code":"<word>"[,"reason":"..."]} with the code's status.
BridgeResponse failed(const Error& error) {
  JsonWriter json;
  json.begin_object().key("error").boolean(true).key("code").string(word_of(error.code));
  if (!error.detail.empty()) json.key("reason").string(error.detail);
  json.end_object();
  return json_response(http_status_of(error.code), json.take());
}

// A query with only these names; anything else is no setting of a scale.
Status only_names(const BridgeRequest& request, std::initializer_list<std::string_view> names) {
  for (const auto& [name, value] : request.query) {
    if (std::find(names.begin(), names.end(), name) == names.end())
      return fail(Code::bad_request, "no query member \"" + name + "\" on this endpoint");
  }
  return {};
}

// The scale a request is for: the one it names, else the shop's only one.
Result<std::string> chosen(const BridgeRequest& request, const ScaleBank& bank) {
  if (std::optional<std::string> name = request.query_value("name")) return std::move(*name);
  const std::vector<std::string> names = bank.names();
  if (names.size() == 1) return names.front();
  if (names.empty()) return fail(Code::no_such_scale, "no scale is set up on this till");
  return fail(Code::no_such_scale,
              std::to_string(names.size()) + " scales are set up on this till: name one");
}

Routed weigh_answer(const BridgeRequest& request, const std::shared_ptr<ScaleBank>& bank) {
  if (Status known = only_names(request, {"name", "stable", "wait", "since"}); !known)
    return failed(known.error());
  Result<WeighRequest> weigh = read_weigh_request(
      request.query_value("stable"), request.query_value("wait"), request.query_value("since"));
  if (!weigh) return failed(weigh.error());
  Result<std::string> name = chosen(request, *bank);
  if (!name) return failed(name.error());
  return Routed([bank, name = std::move(*name), weigh = *weigh](bool at_once) {
    WeighRequest asked = weigh;
    // No thread to wait on: what the scale says now.
    if (at_once) asked.wait = std::chrono::seconds(0);
    Result<ScaleReading> reading = bank->weigh(name, asked);
    if (!reading) return failed(reading.error());
    return json_response(200, reading_json(*reading));
  });
}

Routed command_answer(const BridgeRequest& request, const std::shared_ptr<ScaleBank>& bank,
                      Status (ScaleBank::*command)(std::string_view)) {
  if (Status known = only_names(request, {"name"}); !known) return failed(known.error());
  Result<std::string> name = chosen(request, *bank);
  if (!name) return failed(name.error());
  // Bounded by the protocol's time (about 2 s), so it also runs where no
  // waiter is free.
  return Routed([bank, name = std::move(*name), command](bool) {
    const Status done = ((*bank).*command)(name);
    return done ? json_ok() : failed(done.error());
  });
}

}  // namespace

Routes scale_routes(std::shared_ptr<ScaleBank> scales) {
  if (!scales) scales = std::make_shared<ScaleBank>(std::vector<ScaleSettings>{});
  return {
      {"GET", "/scales", false, nullptr,
       [scales](BridgeRequest&) -> Routed {
         return json_response(200, scales_json(scales->list()));
       }},
      {"GET", "/scale", false, nullptr,
       [scales](BridgeRequest& request) -> Routed { return weigh_answer(request, scales); }},
      {"POST", "/scale/zero", false, nullptr,
       [scales](BridgeRequest& request) -> Routed {
         return command_answer(request, scales, &ScaleBank::zero);
       }},
      {"POST", "/scale/tare", false, nullptr,
       [scales](BridgeRequest& request) -> Routed {
         return command_answer(request, scales, &ScaleBank::tare);
       }},
  };
}

}  // namespace tevara::devices
