// Which pages may call which commands: only the start page, on the shell's
// own asset origin, may call the shell's six commands; nothing else is granted.
#include "lib/permissions.h"

#include <gtest/gtest.h>

#include "printable.h"

#include <array>
#include <string>

#include "lib/build_config.h"
#include "lib/manifest.h"

namespace tevara {
namespace {

// "$S" stands for the asset scheme and "$H" for the asset host of this build.
std::string expand(std::string text) {
  const auto replace = [&](std::string_view key, std::string_view value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
      text.replace(at, key.size(), value);
    }
  };
  replace("$S", manifest().asset_origin.scheme);
  replace("$H", manifest().asset_origin.host);
  return text;
}

// WebView2 serves the assets on http, a special scheme with the URL rules of
// the web; WebKitGTK on a scheme of the shell's own.
constexpr bool kWindows = std::string_view(TEVARA_ASSET_SCHEME) == "http";

struct PageCase {
  const char* url;
  bool local;
};

void PrintTo(const PageCase& c, std::ostream* out) {
  *out << "<" << testing_names::printable(c.url) << "> " << (c.local ? "local" : "remote");
}

class LocalPage : public testing::TestWithParam<PageCase> {};

TEST_P(LocalPage, DecidedFromTheParsedUrl) {
  const std::string url = expand(GetParam().url);
  EXPECT_EQ(is_local_page(url), GetParam().local) << url;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, LocalPage,
    testing::Values(
        PageCase{"$S://$H/index.html", true}, PageCase{"$S://$H/", true}, PageCase{"$S://$H", true},
        PageCase{"$S://$H/index.html?x=1#top", true},
        // Another port is another origin.
        PageCase{"$S://$H:8080/index.html", false},
        PageCase{"  $S://$H/index.html\n", true},  // the parser trims
        PageCase{"TEVARA://$H/index.html", !kWindows},
        // Look-alike hosts.
        PageCase{"$S://$H.evil.example/", false}, PageCase{"$S://evil.example/$H/", false},
        PageCase{"$S://x$H/", false}, PageCase{"$S://$H./", false},
        PageCase{"$S://evil.$H/", false}, PageCase{"$S://$H%2e/", false},
        PageCase{"https://$H.evil.example", false}, PageCase{"http://$H.evil.example/", false},
        // User information: the host is what follows the last "@".
        PageCase{"$S://$H@evil.example/", false}, PageCase{"$S://$H:x@evil.example/", false},
        PageCase{"https://$H@evil.example/",
                 false},  // A special scheme reads "\\" as "/": the rest is the path.
        PageCase{"$S://$H\\@evil.example/", kWindows},
        PageCase{"$S://evil@$H/", false},  // the start page never has credentials
        // No host, or the host in the path; a special scheme (http on Windows)
        // takes the first path segment for the host.
        PageCase{"$S:$H/index.html", kWindows}, PageCase{"$S:///$H/index.html", kWindows},
        PageCase{"$S:/$H", kWindows},
        // Other schemes and non-URLs.
        PageCase{"https://app.tevara.example/", false}, PageCase{"about:blank", false},
        PageCase{"file:///$H/index.html", false}, PageCase{"data:text/html,$H", false},
        PageCase{"", false}, PageCase{"$H/index.html", false}, PageCase{"//$H/", false},
        // Upper case: a special scheme lower-cases its host; the custom scheme
        // of Linux keeps an opaque host as written, which is not the asset host.
        PageCase{"$S://TEVARA.LOCALHOST/", kWindows},
        // The same host on another scheme is another origin.
        PageCase{"https://$H/index.html", false}, PageCase{"http://$H/index.html", kWindows},
        PageCase{"https://$H:8443/index.html", false}, PageCase{"ws://$H/", false},
        PageCase{"tevara://$H/", !kWindows}));

TEST(LocalPage, StartPageUrlIsLocal) {
  EXPECT_TRUE(is_local_page(start_page_url()));
}

constexpr std::array<const char*, 6> kShellCommands = {
    "get_start_state",  "get_server_url", "set_server_url",
    "clear_server_url", "mark_opened",    "print_receipt",
};

// The start page's rows and a print_receipt row as the receipt service adds
// it (raw bytes, local pages): the rule reads only names, bodies and callers.
CommandTable table() {
  CommandTable commands = start_commands(nullptr, nullptr);
  commands.push_back(Command{.name = "print_receipt",
                             .body = CommandBody::kBytes,
                             .callers = CommandCallers::kLocalPages,
                             .run = {}});
  return commands;
}

std::string refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

TEST(CommandPermission, ShellCommandsOnlyFromTheStartPage) {
  const std::string start_page = start_page_url();
  const CommandTable commands = table();
  for (const char* command : kShellCommands) {
    EXPECT_TRUE(is_command_allowed(commands, command, "main", start_page).ok()) << command;
    // The customer's window calls nothing, its start page included; nor does
    // a window that is not in the table.
    for (const char* label : {"customer", "other", ""}) {
      Status allowed = is_command_allowed(commands, command, label, start_page);
      ASSERT_FALSE(allowed.ok()) << command << " " << label;
      EXPECT_EQ(allowed.error().text(), refusal(command));
    }
    for (const std::string& page :
         {std::string("https://app.tevara.example/pos"), expand("https://$H.evil.example/"),
          expand("$S://$H.evil.example/"), expand("$S://$H@evil.example/"),
          std::string("about:blank"), std::string("")}) {
      Status allowed = is_command_allowed(commands, command, "main", page);
      ASSERT_FALSE(allowed.ok()) << command << " from " << page;
      EXPECT_EQ(allowed.error().text(), refusal(command));
    }
  }
}

TEST(CommandPermission, EveryOtherNameIsRefusedEverywhere) {
  const std::string start_page = start_page_url();
  const CommandTable commands = table();
  for (const char* command :
       {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:window|close",
        "plugin:app|version", "plugin:event|emit", "plugin:path|join", "core:app|version",
        "GET_START_STATE", "get_start_state ", " get_start_state", "get_start_state\n", "print", "",
        "plugin:"}) {
    for (const char* label : {"main", "customer", "other"}) {
      for (const std::string& page : {start_page, std::string("https://app.tevara.example/")}) {
        Status allowed = is_command_allowed(commands, command, label, page);
        ASSERT_FALSE(allowed.ok()) << command << " " << label << " " << page;
        EXPECT_EQ(allowed.error().text(), refusal(command));
      }
    }
  }
}

}  // namespace
}  // namespace tevara
