#include "bridge/admission.h"

#include <charconv>

#include "bridge/constant_time.h"
#include "lib/ascii.h"

namespace tevara::bridge {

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
  if (!head.host || !is_own_host(*head.host, port)) {
    admission.refusal = json_error(Code::forbidden);
    return admission;
  }
  const AccessState::Snapshot state = access.snapshot();
  if (!head.origin || !state.allowed_origin || *head.origin != *state.allowed_origin) {
    admission.refusal = json_error(Code::forbidden);
    return admission;
  }
  admission.origin = std::string(*head.origin);
  if (head.is_options) return admission;
  if (!head.token || !constant_time_equal(*head.token, state.token)) {
    admission.refusal = json_error(Code::forbidden);
    add_cross_origin_headers(*admission.refusal, admission.origin);
  }
  return admission;
}

}  // namespace tevara::bridge
