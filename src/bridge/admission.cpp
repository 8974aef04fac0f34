#include "bridge/admission.h"

#include <charconv>

#include "bridge/constant_time.h"
#include "lib/ascii.h"

namespace tevara::bridge {

namespace {

// A header's value as a refusal quotes it: at most 200 bytes.
std::string quoted(std::string_view value) {
  const bool cut = value.size() > 200;
  return "\"" + std::string(value.substr(0, 200)) + (cut ? "...\"" : "\"");
}

}  // namespace

bool is_own_host(std::string_view host, std::uint16_t port) {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = host.substr(0, colon);
  if (name != "127.0.0.1" && !ascii_iequals(name, "localhost")) return false;
  const std::string_view digits = host.substr(colon + 1);
  char expected[8];
  const auto end = std::to_chars(expected, expected + sizeof(expected), port).ptr;
  return digits == std::string_view(expected, static_cast<std::size_t>(end - expected));
}

Admission admit(const RequestHead& head, const AccessState& access, std::uint16_t port) {
  Admission admission;
  const auto refuse = [&](std::string_view check, std::string why) {
    admission.refusal = json_error(Code::forbidden);
    admission.refused_by = check;
    admission.why = std::move(why);
  };
  if (!head.host || !is_own_host(*head.host, port)) {
    refuse("host", head.host ? "the Host " + quoted(*head.host) + " is not 127.0.0.1:" +
                                   std::to_string(port) + " or localhost:" + std::to_string(port)
                             : std::string("no Host"));
    return admission;
  }
  const AccessState::Snapshot state = access.snapshot();
  if (!head.origin || !state.allowed_origin || *head.origin != *state.allowed_origin) {
    if (!state.allowed_origin) {
      refuse("origin", "no server is chosen, so no Origin is allowed");
    } else {
      refuse("origin",
             (head.origin ? "the Origin " + quoted(*head.origin) : std::string("no Origin")) +
                 " is not the chosen server's, " + *state.allowed_origin);
    }
    return admission;
  }
  admission.origin = std::string(*head.origin);
  if (head.is_options) return admission;
  if (!head.token || !constant_time_equal(*head.token, state.token)) {
    refuse("token", head.token ? "a wrong token in x-tevara-token" : "no x-tevara-token");
    add_cross_origin_headers(*admission.refusal, admission.origin);
  }
  return admission;
}

std::string refusal_line(const RequestHead& head, const Admission& admission) {
  std::string_view target = head.target.substr(0, head.target.find('?'));
  if (target.size() > 200) target = target.substr(0, 200);
  return "403 forbidden " + std::string(head.method.substr(0, 16)) + " " + std::string(target) +
         ": refused by the " + std::string(admission.refused_by) + " check, " + admission.why;
}

}  // namespace tevara::bridge
