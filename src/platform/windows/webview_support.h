// The parts of the Windows web-view shell that do not need the WebView2
// runtime: the missing-runtime text, the page interface's transport, the
// asset origin's answers and the command channels' message format. Tested
// under Wine.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/manifest.h"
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

// ---- Scripts ----------------------------------------------------------------

// `script` made to run only in the top-level document: WebView2 runs
// document-created scripts in every frame.
std::string top_level_only(std::string_view script);
// The page interface (shell_core.h) with the WebView2 transport: JSON calls
// travel as web messages; calls with a binary body as a POST to the asset
// origin under kInvokePath.
std::string page_interface_script(std::string_view asset_origin, std::string_view page_info);

// ---- The local asset origin -------------------------------------------------

inline constexpr std::string_view kInvokePath = "/__tevara__/invoke/";

struct ParsedRequestUri {
  std::string origin;  // "http://tevara.localhost"
  std::string path;    // "/index.html", without query or fragment
};
// Splits an absolute http(s) request address; nullopt when it is not one.
std::optional<ParsedRequestUri> parse_request_uri(std::string_view uri);

// What a request the shell intercepts is for. The shell watches every address
// on the asset host, whatever its scheme or port, so that no other server can
// answer for that host inside the window; only the asset origin itself has
// content.
enum class RequestKind {
  kNetwork,   // another host: the engine fetches it as usual
  kAsset,     // the asset origin: an embedded file
  kInvoke,    // the asset origin under kInvokePath: a command call
  kNotFound,  // the asset host on another scheme or port: 404
};
RequestKind classify_request(std::string_view uri, std::string_view asset_origin,
                             std::string_view asset_host);
// The filter the shell registers for its intercepted requests.
std::string request_filter(std::string_view asset_host);

struct HttpAnswer {
  int status = 200;
  std::string reason = "OK";
  std::string headers;  // "Name: value" lines joined by CRLF
  std::string body;
};

// The answer to a GET or HEAD of `path` on the asset origin: the embedded
// asset with its type, or 404 for any other path.
HttpAnswer asset_answer(std::string_view method, std::string_view path,
                        const std::function<const Asset*(std::string_view)>& find_asset);
// The answer to a command call on the asset origin: 200 with the command's
// JSON result, or 400 with the failure text.
HttpAnswer command_answer(const Result<std::string>& reply);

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
                                               std::string_view json, const PermissionRule& allow);

// A request to the asset origin's kInvokePath with its headers by lower-case
// name (the caller: page_caller of its Origin and Referer). Either the call to run (its body still
// to be read from the request) or the answer that refuses it.
struct InvokeRequestCall {
  std::optional<CommandCall> call;
  std::optional<HttpAnswer> refusal;
};
InvokeRequestCall invoke_request_call(std::string_view label, std::string_view method,
                                      std::string_view path,
                                      std::map<std::string, std::string> headers,
                                      const PermissionRule& allow);

}  // namespace tevara::platform::windows
