// The command dispatcher and the permission rule as the shell applies them.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/commands.h"
#include "lib/permissions.h"
#include "platform/settings_files.h"
#include "spooler/receipt_service.h"

namespace tevara::app {
namespace {

// The print_receipt command: raw RGBA body and the "x-" option headers.
platform::CommandReply print_receipt(const platform::CommandCall& call, Services& services) {
  const bool binary =
      call.content_type.empty() || call.content_type.starts_with("application/octet-stream");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(call.body.data());
  Status printed = spooler::print_receipt(std::span(bytes, call.body.size()), binary, call.header,
                                          *services.receipts);
  if (!printed.ok()) return fail(printed.error());
  return std::string("null");
}

}  // namespace

Status allow_command(std::string_view command, std::string_view window_label,
                     std::string_view caller) {
  // The caller is an origin ("tevara://tevara.localhost"); the rule looks at
  // a page address on it. No origin at all is no page of ours.
  std::string page;
  if (!caller.empty() && caller != "null") {
    page = std::string(caller) + "/";
  }
  return is_command_allowed(command, window_label, page);
}

platform::CommandReply dispatch_command(const platform::CommandCall& call, const Shared& shared) {
  if (call.name == "print_receipt") return print_receipt(call, *shared.services);
  if (is_support_command(call.name)) return run_support_command(call, shared);
  nlohmann::json args = nlohmann::json::parse(call.body.empty() ? "{}" : call.body, nullptr,
                                              /*allow_exceptions=*/false);
  if (args.is_discarded()) {
    return fail("invalid args for command `" + call.name + "`: the body is not JSON");
  }
  platform::OsSettingsFiles files;
  CommandResult result = run_start_command(call.name, args, files, shared.access.get());
  if (!result.ok()) return fail(result.error());
  return result.value().dump();
}

}  // namespace tevara::app
