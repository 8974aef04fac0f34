#include "platform/windows/webview_support.h"

#include <shellscalingapi.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "lib/url/url.h"
#include "platform/windows/win_util.h"

namespace tevara::platform::win {
namespace {

template <class Fn>
Fn system_function(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) handle = LoadLibraryW(module);
  if (!handle) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

unsigned system_dpi() {
  HDC screen = GetDC(nullptr);
  if (!screen) return USER_DEFAULT_SCREEN_DPI;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

std::wstring widen(std::string_view text) {
  return windows::wide(text);
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// ---- The dialog for a missing runtime --------------------------------------

std::wstring missing_runtime_message() {
  return L"Tevara could not start because the Microsoft Edge WebView2 Runtime was not found "
         L"on this computer.\n"
         L"\n"
         L"The runtime may be installed for another user account only. Install it for this "
         L"account or for all users, then start Tevara again.\n"
         L"\n"
         L"Download the WebView2 Runtime from Microsoft:\n" +
         widen(kWebView2DownloadUrl);
}

bool is_runtime_missing(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
         result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
}

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// ---- Window geometry --------------------------------------------------------

int scale_to_dpi(int logical, unsigned dpi) {
  return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

SIZE outer_size(int client_width, int client_height, DWORD style, DWORD ex_style, unsigned dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust_for_dpi =
      system_function<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT rect{0, 0, client_width, client_height};
  if (adjust_for_dpi) {
    adjust_for_dpi(&rect, style, FALSE, ex_style, dpi);
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

POINT min_track_size(int min_width, int min_height, DWORD style, DWORD ex_style, unsigned dpi) {
  const SIZE size =
      outer_size(scale_to_dpi(min_width, dpi), scale_to_dpi(min_height, dpi), style, ex_style, dpi);
  return POINT{size.cx, size.cy};
}

POINT centred_origin(const RECT& work_area, SIZE size) {
  return POINT{work_area.left + (work_area.right - work_area.left - size.cx) / 2,
               work_area.top + (work_area.bottom - work_area.top - size.cy) / 2};
}

std::string_view make_process_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_context =
          system_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _PER_MONITOR_AWARE.
    if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return "context-v2";
    if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)))) return "context";
  }
  using SetAwareness = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
  if (auto set_awareness = system_function<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set_awareness(PROCESS_PER_MONITOR_DPI_AWARE))) return "shcore";
  }
  return SetProcessDPIAware() ? "system" : "none";
}

unsigned window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get_dpi = system_function<GetDpi>(L"user32.dll", "GetDpiForWindow");
  if (get_dpi) {
    if (const UINT dpi = get_dpi(window); dpi > 0) return dpi;
  }
  return monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

unsigned monitor_dpi(HMONITOR monitor) {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  static const auto get_dpi = system_function<GetDpi>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0;
  UINT y = 0;
  if (get_dpi && monitor && SUCCEEDED(get_dpi(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) {
    return x;
  }
  return system_dpi();
}

// ---- Scripts ----------------------------------------------------------------

std::string top_level_only(std::string_view script) {
  std::string out = "if (window === window.top) { ";
  out += script;
  out += " }";
  return out;
}

std::string page_interface_script(std::string_view asset_origin) {
  std::string script = R"JS((function () {
  'use strict';
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, '__TEVARA__')) return;
  var webview = window.chrome && window.chrome.webview;
  var post = webview && webview.postMessage.bind(webview);
  var send = window.fetch.bind(window);
  var pending = new Map();
  var nextId = 1;
  var invokeUrl = '@ORIGIN@@PATH@';
  if (webview) {
    webview.addEventListener('message', function (event) {
      var m = event.data;
      if (!m || m.tevara !== 1 || !pending.has(m.id)) return;
      var call = pending.get(m.id);
      pending.delete(m.id);
      if (m.ok) call.resolve(m.value); else call.reject(m.error);
    });
  }
  function headersOf(options) {
    var out = {};
    var given = options && options.headers;
    if (given) Object.keys(given).forEach(function (k) { out[String(k).toLowerCase()] = String(given[k]); });
    return out;
  }
  function invoke(command, args, options) {
    command = String(command);
    var headers = headersOf(options);
    if (ArrayBuffer.isView(args) ||
        Object.prototype.toString.call(args) === '[object ArrayBuffer]') {
      headers['content-type'] = 'application/octet-stream';
      return send(invokeUrl + encodeURIComponent(command),
                  { method: 'POST', body: args, headers: headers, cache: 'no-store' })
        .then(function (response) {
          return response.text().then(function (text) {
            if (response.ok) return JSON.parse(text);
            throw text;
          });
        });
    }
    return new Promise(function (resolve, reject) {
      if (!post) { reject('the page interface is not available'); return; }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      post({ tevara: 1, id: id, command: command,
             args: JSON.stringify(args === undefined ? {} : args), headers: headers });
    });
  }
  Object.defineProperty(window, '__TEVARA__', {
    value: Object.freeze({ invoke: invoke }),
    configurable: false, writable: false, enumerable: false
  });
})();)JS";
  auto replace = [&script](std::string_view key, std::string_view value) {
    const auto at = script.find(key);
    if (at != std::string::npos) script.replace(at, key.size(), value);
  };
  replace("@ORIGIN@", asset_origin);
  replace("@PATH@", kInvokePath);
  return script;
}

// ---- The local asset origin -------------------------------------------------

std::optional<ParsedRequestUri> parse_request_uri(std::string_view uri) {
  const auto parsed = url::parse(uri);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
  return ParsedRequestUri{parsed->origin(), parsed->pathname()};
}

RequestKind classify_request(std::string_view uri, std::string_view asset_origin,
                             std::string_view asset_host) {
  const auto parsed = url::parse(uri);
  if (!parsed || !parsed->has_host() || parsed->hostname() != asset_host) {
    return RequestKind::kNetwork;
  }
  if (parsed->origin() != asset_origin) return RequestKind::kNotFound;
  return parsed->pathname().starts_with(kInvokePath) ? RequestKind::kInvoke : RequestKind::kAsset;
}

std::string request_filter(std::string_view asset_host) {
  return "*://" + std::string(asset_host) + "*";
}

HttpAnswer asset_answer(std::string_view method, std::string_view path,
                        const std::function<const Asset*(std::string_view)>& find_asset) {
  HttpAnswer answer;
  if (method != "GET" && method != "HEAD") {
    answer.status = 405;
    answer.reason = "Method Not Allowed";
    answer.headers = "Allow: GET, HEAD\r\nContent-Type: text/plain; charset=utf-8";
    answer.body = "method not allowed";
    return answer;
  }
  const Asset* asset = find_asset ? find_asset(path) : nullptr;
  if (!asset) {
    answer.status = 404;
    answer.reason = "Not Found";
    answer.headers = "Content-Type: text/plain; charset=utf-8";
    answer.body = "not found";
    return answer;
  }
  answer.headers = "Content-Type: " + std::string(asset->mime_type) +
                   "\r\nContent-Length: " + std::to_string(asset->bytes.size()) +
                   "\r\nCache-Control: no-cache";
  if (method == "GET") answer.body.assign(asset->bytes.begin(), asset->bytes.end());
  return answer;
}

HttpAnswer command_answer(const Result<std::string>& reply) {
  HttpAnswer answer;
  if (reply.ok()) {
    answer.headers = "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store";
    answer.body = reply.value();
  } else {
    answer.status = 400;
    answer.reason = "Bad Request";
    answer.headers = "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store";
    answer.body = reply.error();
  }
  return answer;
}

std::optional<std::string> caller_from_origin_header(const std::optional<std::string>& origin) {
  if (!origin || origin->empty() || *origin == "null") return std::nullopt;
  // The header holds a serialised origin; anything that is not exactly one
  // (a path, a trailing slash) is no caller.
  const auto parsed = url::parse(*origin);
  if (!parsed || parsed->origin() == "null" || parsed->origin() != *origin) return std::nullopt;
  return *origin;
}

std::optional<std::string> caller_from_request_headers(
    const std::map<std::string, std::string>& headers) {
  if (const auto origin = headers.find("origin"); origin != headers.end()) {
    return caller_from_origin_header(origin->second);
  }
  if (const auto referer = headers.find("referer"); referer != headers.end()) {
    const auto parsed = url::parse(referer->second);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
    return caller_from_source(referer->second);
  }
  return std::nullopt;
}

std::optional<std::string> caller_from_source(std::string_view source) {
  const auto parsed = url::parse(source);
  if (!parsed) return std::nullopt;
  std::string origin = parsed->origin();
  if (origin == "null") return std::nullopt;
  return origin;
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
    message["error"] = reply.error();
  }
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- The two channels of the page interface ---------------------------------

namespace {

std::function<std::optional<std::string>(std::string_view)> header_lookup(
    std::map<std::string, std::string> headers) {
  return [headers = std::move(headers)](std::string_view name) -> std::optional<std::string> {
    const auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

std::optional<WebMessageCall> web_message_call(std::string_view label, std::string_view source,
                                               std::string_view json, const PermissionRule& allow) {
  auto message = parse_command_message(json);
  if (!message) return std::nullopt;
  WebMessageCall out;
  out.id = message->id;
  CommandCall call;
  call.name = message->command;
  call.window_label = label;
  call.caller = caller_from_source(source).value_or("");
  if (Status allowed = allow(call.name, call.window_label, call.caller); !allowed) {
    out.refusal = Error{allowed.error()};
    return out;
  }
  call.body = std::move(message->args);
  // A web message carries the JSON text of the argument object, never raw
  // bytes: commands that take bytes must not read it as such.
  call.content_type = "application/json";
  call.header = header_lookup(std::move(message->headers));
  out.call = std::move(call);
  return out;
}

InvokeRequestCall invoke_request_call(std::string_view label, std::string_view method,
                                      std::string_view path,
                                      std::map<std::string, std::string> headers,
                                      const PermissionRule& allow) {
  InvokeRequestCall out;
  if (!path.starts_with(kInvokePath)) {
    out.refusal =
        HttpAnswer{404, "Not Found", "Content-Type: text/plain; charset=utf-8", "not found"};
    return out;
  }
  if (method != "POST") {
    out.refusal = HttpAnswer{405, "Method Not Allowed", "Allow: POST", ""};
    return out;
  }
  CommandCall call;
  call.name = path.substr(kInvokePath.size());
  call.window_label = label;
  call.caller = caller_from_request_headers(headers).value_or("");
  if (Status allowed = allow(call.name, call.window_label, call.caller); !allowed) {
    out.refusal = command_answer(Error{allowed.error()});
    return out;
  }
  if (const auto type = headers.find("content-type"); type != headers.end()) {
    call.content_type = type->second;
  }
  call.header = header_lookup(std::move(headers));
  out.call = std::move(call);
  return out;
}

}  // namespace tevara::platform::win
