// The parts of the Windows web-view shell that do not need the WebView2
// runtime: the missing-runtime text, the page interface's transport and the
// web-message channel's format. The asset origin's answers are the shell
// core's (shell_core.h). Tested under Wine.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/asset_origin.h"
#include "lib/result.h"
#include "platform/webview.h"

namespace tevara::platform::windows {

// ---- The dialog for a missing runtime --------------------------------------

inline constexpr wchar_t kMissingRuntimeCaption[] = L"Tevara";
inline constexpr char kWebView2DownloadUrl[] =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
// The English text of the dialog shown when no WebView2 runtime is available.
std::wstring missing_runtime_message();
// True for the loader's answers that mean "no runtime was found".
bool is_runtime_missing(HRESULT result);

// What stands in the way of a web view before the shell asks the engine for
// one: the loader beside the executable, and its answer to "is a runtime
// available?" (`probe`). A build that ships a fixed runtime
// (`fixed_runtime`) never has "no runtime": its own runtime is damaged.
enum class RuntimeTrouble {
  kNone,
  kLoaderMissing,        // WebView2Loader.dll could not be loaded
  kRuntimeMissing,       // no runtime installed: the English dialog with the download page
  kFixedRuntimeDamaged,  // the runtime shipped beside the executable is missing or damaged
  kProbeFailed,          // the loader failed otherwise
};
RuntimeTrouble runtime_trouble(bool loader_loaded, HRESULT probe, bool fixed_runtime);
// The sentence of the shell's dialog when the environment's creation failed
// with `result` after the probe had found a runtime: "file not found" from
// the loader then means the runtime could not start, never that none exists.
std::string_view environment_failure_text(HRESULT result, bool fixed_runtime);

// ---- Scripts ----------------------------------------------------------------

// The page interface (shell_core.h) with the WebView2 transport: JSON calls
// travel as web messages; calls with a binary body as a POST to the asset
// origin's command address.
std::string page_interface_script(const AssetOrigin& assets, std::string_view page_info);

// ---- Web messages of the page interface --------------------------------------

struct CommandMessage {
  double id = 0;
  std::string command;
  std::string args;  // JSON text of the argument object
  std::map<std::string, std::string> headers;
};
// Reads {"tevara":1,"id":n,"command":"...","args":"<json>","headers":{...}};
// nullopt for anything else (the message is then ignored).
std::optional<CommandMessage> parse_command_message(std::string_view json);
// {"tevara":1,"id":n,"ok":true,"value":<result>} or
// {"tevara":1,"id":n,"ok":false,"error":"<text>"}.
std::string reply_message(double id, const Result<std::string>& reply);

// ---- The two channels of the page interface ---------------------------------

// A web message received by the window `label` from the document at `source`
// (the engine's report for that message; its origin is the caller). Nullopt when it is not a
// command call; else the call to run, or the refusal to send back. The call's body is the JSON text
// of its argument object.
struct WebMessageCall {
  double id = 0;
  std::optional<CommandCall> call;
  std::optional<Error> refusal;
};
std::optional<WebMessageCall> web_message_call(std::string_view label, std::string_view source,
                                               std::string_view json, const PermissionRule& allow,
                                               const AssetOrigin& assets);

}  // namespace tevara::platform::windows
