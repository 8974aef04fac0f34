#include "platform/windows/webview_support.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "lib/page_caller.h"
#include "lib/startup_checks.h"
#include "platform/shell_core.h"
#include "platform/windows/text.h"

namespace tevara::platform::windows {

// ---- The dialog for a missing runtime --------------------------------------

std::wstring missing_runtime_message() {
  return L"Tevara could not start because the Microsoft Edge WebView2 Runtime was not found "
         L"on this computer.\n"
         L"\n"
         L"The runtime may be installed for another user account only. Install it for this "
         L"account or for all users, then start Tevara again.\n"
         L"\n"
         L"Download the WebView2 Runtime from Microsoft:\n" +
         wide(kWebView2DownloadUrl);
}

bool is_runtime_missing(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
         result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
}

RuntimeTrouble runtime_trouble(bool loader_loaded, HRESULT probe, bool fixed_runtime) {
  if (!loader_loaded) return RuntimeTrouble::kLoaderMissing;
  if (SUCCEEDED(probe)) return RuntimeTrouble::kNone;
  if (fixed_runtime) return RuntimeTrouble::kFixedRuntimeDamaged;
  return is_runtime_missing(probe) ? RuntimeTrouble::kRuntimeMissing : RuntimeTrouble::kProbeFailed;
}

std::string_view environment_failure_text(HRESULT result, bool fixed_runtime) {
  if (fixed_runtime && is_runtime_missing(result))
    return startup::web_view_step::kFixedRuntimeDamaged;
  return startup::web_view_step::kEnvironmentFailed;
}

// ---- Scripts ----------------------------------------------------------------

namespace {

// JSON calls are web messages answered by a reply with their id; calls with
// a binary body are a POST to the asset origin.
constexpr std::string_view kTransport = R"JS(  var webview = window.chrome && window.chrome.webview;
  var post = webview && webview.postMessage.bind(webview);
  var pending = new Map();
  var nextId = 1;
  if (webview) {
    webview.addEventListener('message', function (event) {
      var m = event.data;
      if (!m || m.tevara !== 1 || !pending.has(m.id)) return;
      var call = pending.get(m.id);
      pending.delete(m.id);
      if (m.ok) call.resolve(m.value); else call.reject(m.error);
    });
  }
  function send(command, body, headers) {
    if (isBytes(body)) {
      // The call's headers travel in the query string, as on every system:
      // a header of fetch holds no text beyond Latin-1 (a printer's Arabic
      // name), a query any.
      var query = '';
      Object.keys(headers).forEach(function (name) {
        query += (query ? '&' : '?') + encodeURIComponent(name) + '=' +
                 encodeURIComponent(headers[name]);
      });
      return request(commandUrl + encodeURIComponent(command) + query,
                     { method: 'POST', body: body, cache: 'no-store',
                       headers: { 'content-type': 'application/octet-stream' } });
    }
    return new Promise(function (resolve, reject) {
      if (!post) { reject('the page interface is not available'); return; }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      post({ tevara: 1, id: id, command: command, args: body, headers: headers });
    });
  }
)JS";

}  // namespace

std::string page_interface_script(const AssetOrigin& assets, std::string_view page_info) {
  return platform::page_interface_script(kTransport, assets, page_info);
}

// ---- Web messages of the page interface --------------------------------------

std::optional<CommandMessage> parse_command_message(std::string_view json) {
  const auto value = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  const auto tag = value.find("tevara");
  const auto id = value.find("id");
  const auto command = value.find("command");
  const auto args = value.find("args");
  if (tag == value.end() || *tag != 1 || id == value.end() || !id->is_number() ||
      command == value.end() || !command->is_string() || args == value.end() ||
      !args->is_string()) {
    return std::nullopt;
  }
  CommandMessage message;
  message.id = id->get<double>();
  message.command = command->get<std::string>();
  message.args = args->get<std::string>();
  if (const auto headers = value.find("headers"); headers != value.end()) {
    if (!headers->is_object()) return std::nullopt;
    for (const auto& [name, header] : headers->items()) {
      if (!header.is_string()) return std::nullopt;
      message.headers.emplace(name, header.get<std::string>());
    }
  }
  return message;
}

std::string reply_message(double id, const Result<std::string>& reply) {
  nlohmann::ordered_json message;
  message["tevara"] = 1;
  if (id == static_cast<double>(static_cast<long long>(id))) {
    message["id"] = static_cast<long long>(id);
  } else {
    message["id"] = id;
  }
  message["ok"] = reply.ok();
  if (reply.ok()) {
    auto value = nlohmann::ordered_json::parse(reply.value(), nullptr, false);
    if (value.is_discarded()) {
      message["ok"] = false;
      message["error"] = "the command's result is not JSON";
    } else {
      message["value"] = std::move(value);
    }
  } else {
    message["error"] = reply.error().text();
  }
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- The two channels of the page interface ---------------------------------

std::optional<WebMessageCall> web_message_call(std::string_view label, std::string_view source,
                                               std::string_view json, const PermissionRule& allow,
                                               const AssetOrigin& assets) {
  auto message = parse_command_message(json);
  if (!message) return std::nullopt;
  WebMessageCall out;
  out.id = message->id;
  Result<CommandCall> admitted = admit_call(
      CallRequest{.name = message->command,
                  .window_label = std::string(label),
                  .caller = address_origin(source, assets),
                  .content_type = "text/plain;charset=UTF-8",
                  .headers = CallHeaders(message->headers.begin(), message->headers.end())},
      allow);
  if (!admitted.ok()) {
    out.refusal = admitted.error();
    return out;
  }
  out.call = std::move(admitted.value());
  out.call->body = std::move(message->args);
  return out;
}

}  // namespace tevara::platform::windows
