// The command dispatcher and the permission rule as the shell applies them.
#include "app/app.h"
#include "lib/commands.h"
#include "lib/permissions.h"
#include "platform/settings_files.h"
#include "spooler/print_service.h"

namespace tevara::app {

CommandTable command_table(const std::shared_ptr<AccessState>& access, const Services& services) {
  CommandTable table = start_commands(std::make_shared<platform::OsSettingsFiles>(), access);
  table.push_back(spooler::print_receipt_command(services.printing));
  // The start page tells the cashier once of a print keys' journal this run
  // found damaged ("journal" in get_start_state).
  for (Command& command : table) {
    if (command.name != "get_start_state" || !services.printing) continue;
    command.run = [run = command.run, printing = services.printing](const CommandInput& input) {
      CommandResult state = run(input);
      if (state.ok() && state->is_object()) {
        if (std::optional<nlohmann::ordered_json> notice = printing->journal_notice())
          (*state)["journal"] = std::move(*notice);
      }
      return state;
    };
  }
  return table;
}

Status allow_command(const CommandTable& commands, std::string_view command,
                     std::string_view window_label, std::string_view caller) {
  // The caller is an origin ("tevara://tevara.localhost"); the rule looks at
  // a page address on it. No origin at all is no page of ours.
  std::string page;
  if (!caller.empty() && caller != "null") {
    page = std::string(caller) + "/";
  }
  return is_command_allowed(commands, command, window_label, page);
}

platform::CommandReply dispatch_command(const platform::CommandCall& call, const Shared& shared) {
  CommandResult result =
      run_command(shared.commands, call.name, call.body, call.content_type, call.header);
  if (!result.ok()) return result.error();
  return result.value().dump();
}

}  // namespace tevara::app
