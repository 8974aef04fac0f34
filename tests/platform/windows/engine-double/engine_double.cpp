// A scripted stand-in for the WebView2 runtime, for running the Windows shell
// under Wine, where no real runtime runs. It is the client DLL of a fixed
// runtime folder (EBWebView\x64\EmbeddedBrowserWebView.dll): the real
// WebView2Loader.dll finds it there, reads its version resource and calls
// CreateWebViewEnvironmentWithOptionsInternal.
//
// It implements the objects of WebView2 1.0 (environment, controller, core
// web view, settings, web messages, web resource requests and responses,
// headers, deferrals, navigation, new-window, script-dialog and permission
// events), and of the later ones only ICoreWebView2_2 to _4 for
// DownloadStarting (in runtime 109), the permission event's 2 and 3 when a
// script line asks for them and the environment's 2 to 5 for
// BrowserProcessExited when asked: every other later interface answers
// E_NOINTERFACE, as a runtime 109 would for interfaces it does not have.
//
// Two environment variables, read only here:
//   TEVARA_ENGINE_SCRIPT  JSON lines, one event each, played after the first
//                         document has loaded:
//     {"navigate":"https://...","user_gesture":true}   a navigation the page starts
//     {"devtools_event":"Runtime.consoleAPICalled",     a DevTools protocol event, to the
//      "params":{...}}                                   receivers of that name
//     {"navigate":"https://...","fail":12}              one that, unless cancelled, fails
//                                                        with that COREWEBVIEW2_WEB_ERROR_STATUS:
//                                                        NavigationCompleted, IsSuccess FALSE
//     {"message":<json>,"source":"http://..."}          a web message
//     {"message_string":"text","source":"http://..."}   a web message as a string
//     {"request":{"method":"POST","url":"...","headers":{...},"body":"...",
//                 "body_base64":"..."}}                  a resource request
//     {"window":"maximize"|"minimize"|"restore"}         the title bar's buttons
//     {"close":true}                                     the window's close button
//     {"crash":true}                                     an access violation in the
//                                                        engine's code, in the shell's
//                                                        process
//     {"wait":250}                                       milliseconds
//     {"wait_posts":2}                                   until the shell has posted
//                                                        this many web messages
//     {"wait_file":"Z:\\...\\go"}                          until the file exists (the
//                                                        test's cue)
//     {"wait_document":"https://..."}                    until a main-frame document of
//                                                        that address has been created
//     {"mark":"name"}                                    a line in the log
//     {"describe":"name"}                                the window as the engine sees it
//     {"permission":15,"uri":"https://..."}              PermissionRequested of that kind
//                                                        (by number) for a document;
//                                                        "saves_in_profile":true offers
//                                                        its interfaces 2 and 3
//     {"new_window":"https://...","user_gesture":true}   NewWindowRequested (window.open,
//                                                        target=_blank)
//     {"frame_navigate":"https://...",                   FrameNavigationStarting of a
//      "user_gesture":false}                             frame inside the page
//     {"dialog":"alert"|"confirm"|"prompt"|              ScriptDialogOpening from the
//      "beforeunload","uri":"https://...",               document at uri (default: the
//      "text":"...","default":"..."}                     top-level one)
//     {"download":"https://...","suggested":             DownloadStarting (ICoreWebView2_4)
//      "C:\\...\\name","body":"..."}                     with the engine's suggested path;
//                                                        unless cancelled, body is written
//                                                        where the shell said
//   and lines read when the environment is created, not played:
//     {"environment":"never"|"0x80004005"}               its creation never completes,
//                                                        or fails with that HRESULT
//     {"controller":"never"|"0x80004005"}                the same for each controller
//     {"environment_completes":"0x80004005"}             the runtime's call succeeds and
//                                                        its completion handler gets the
//                                                        failure
//     {"scripts":"never"|"0x80004005",                   AddScriptToExecuteOnDocumentCreated
//      "scripts_from":3}                                 never completes, or completes
//                                                        with that HRESULT (from the
//                                                        3rd call on; default the 1st)
//     {"browser_process":"ends"|"lingers",               a browser process of its own:
//      "exited_event":true}                              msedgewebview2.exe of the runtime
//                                                        folder, which holds that file
//                                                        open; "ends" lets it end after
//                                                        the last controller is closed,
//                                                        "lingers" never; exited_event
//                                                        offers ICoreWebView2Environment5
//                                                        and its BrowserProcessExited
//   TEVARA_ENGINE_LOG     JSON lines appended for every call the shell makes
//                         into the engine, with its arguments in full.
#include <objbase.h>
#include <oleauto.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "WebView2.h"
#include "cdp_session.h"

namespace {

using json = nlohmann::ordered_json;

constexpr wchar_t kVersion[] = L"109.0.1518.78";

// AddScriptToExecuteOnDocumentCreated completes this long after the call,
// and only then does the script run in the documents created from then on:
// WebView2 registers it asynchronously, and documents created before its
// completion handler runs may go without it.
constexpr UINT kScriptRegistrationMs = 200;

// ---- Text ------------------------------------------------------------------

std::string narrow(const wchar_t* text) {
  if (!text || !*text) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

LPWSTR co_copy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out) std::memcpy(out, text.c_str(), bytes);
  return out;
}

HRESULT give(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = co_copy(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::string base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else
      continue;
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  char chunk[16384];
  for (;;) {
    ULONG got = 0;
    const HRESULT result = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(result)) break;
    out.append(chunk, got);
    if (result == S_FALSE || got == 0) break;
  }
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return out;
}

std::string guid_text(REFIID iid) {
  wchar_t text[64] = {};
  StringFromGUID2(iid, text, 64);
  return narrow(text);
}

// Names for the interfaces after WebView2 1.0 that the shell might ask for.
std::string interface_name(REFIID iid) {
#define TEVARA_NAME(I) \
  if (IsEqualIID(iid, IID_##I)) return #I;
  TEVARA_NAME(ICoreWebView2_2)
  TEVARA_NAME(ICoreWebView2_3)
  TEVARA_NAME(ICoreWebView2_4)
  TEVARA_NAME(ICoreWebView2_5)
  TEVARA_NAME(ICoreWebView2_6)
  TEVARA_NAME(ICoreWebView2_7)
  TEVARA_NAME(ICoreWebView2_8)
  TEVARA_NAME(ICoreWebView2_9) TEVARA_NAME(ICoreWebView2_10) TEVARA_NAME(
      ICoreWebView2_11) TEVARA_NAME(ICoreWebView2_12) TEVARA_NAME(ICoreWebView2_13)
      TEVARA_NAME(ICoreWebView2_14) TEVARA_NAME(ICoreWebView2_15) TEVARA_NAME(
          ICoreWebView2_16) TEVARA_NAME(ICoreWebView2_17) TEVARA_NAME(ICoreWebView2_18)
          TEVARA_NAME(ICoreWebView2_19) TEVARA_NAME(ICoreWebView2_20) TEVARA_NAME(
              ICoreWebView2_21) TEVARA_NAME(ICoreWebView2_22) TEVARA_NAME(ICoreWebView2Environment2)
              TEVARA_NAME(ICoreWebView2Environment3) TEVARA_NAME(
                  ICoreWebView2Environment4) TEVARA_NAME(ICoreWebView2Environment5)
                  TEVARA_NAME(ICoreWebView2Environment6) TEVARA_NAME(
                      ICoreWebView2Environment7) TEVARA_NAME(ICoreWebView2Environment8)
                      TEVARA_NAME(ICoreWebView2Environment9) TEVARA_NAME(
                          ICoreWebView2Environment10) TEVARA_NAME(ICoreWebView2Environment11)
                          TEVARA_NAME(ICoreWebView2Environment12) TEVARA_NAME(
                              ICoreWebView2Environment13) TEVARA_NAME(ICoreWebView2Controller2)
                              TEVARA_NAME(ICoreWebView2Controller3) TEVARA_NAME(
                                  ICoreWebView2Controller4) TEVARA_NAME(ICoreWebView2Settings2)
                                  TEVARA_NAME(ICoreWebView2Settings3) TEVARA_NAME(
                                      ICoreWebView2Settings4) TEVARA_NAME(ICoreWebView2Settings5)
                                      TEVARA_NAME(ICoreWebView2Settings6) TEVARA_NAME(
                                          ICoreWebView2Settings7)
                                          TEVARA_NAME(ICoreWebView2Settings8) TEVARA_NAME(
                                              ICoreWebView2WebResourceRequestedEventArgs2)
                                              TEVARA_NAME(ICoreWebView2NavigationStartingEventArgs2)
                                                  TEVARA_NAME(
                                                      ICoreWebView2WebMessageReceivedEventArgs2)
#undef TEVARA_NAME
                                                      return guid_text(iid);
}

// ---- The log -----------------------------------------------------------------

void log(json entry) {
  static const std::string path = [] {
    const char* value = std::getenv("TEVARA_ENGINE_LOG");
    return std::string(value ? value : "");
  }();
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << entry.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

// ---- COM objects ---------------------------------------------------------------

// Reference counting and QueryInterface for one interface of WebView2 1.0;
// every other interface is refused, and the refusal is logged.
template <class Interface>
class Object : public Interface {
 public:
  Object(const char* name, const IID& iid) : name_(name), iid_(iid) {}
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    log({{"call", "QueryInterface"},
         {"object", name_},
         {"interface", interface_name(riid)},
         {"answer", "E_NOINTERFACE"}});
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  const char* name_;
  IID iid_;
  std::atomic<ULONG> refs_{1};
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* p, bool add) : p_(p) {
    if (p_ && add) p_->AddRef();
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
template <class T>
Ref<T> share(T* p) {
  return Ref<T>(p, true);
}
template <class T>
Ref<T> adopt(T* p) {
  return Ref<T>(p, false);
}

// Work for the thread that created the environment (the shell's UI thread),
// run from its message loop like the engine's own callbacks.
class Dispatcher {
 public:
  static Dispatcher& get() {
    static Dispatcher dispatcher;
    return dispatcher;
  }
  void start() {
    if (window_) return;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Dispatcher::proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TevaraEngineDouble";
    RegisterClassW(&window_class);
    window_ = CreateWindowW(L"TevaraEngineDouble", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            window_class.hInstance, nullptr);
  }
  void post(std::function<void()> task) {
    tasks_.push_back(std::move(task));
    PostMessageW(window_, WM_APP + 7, 0, 0);
  }
  void after(UINT ms, std::function<void()> task) {
    const UINT_PTR id = next_timer_++;
    timers_[id] = std::move(task);
    SetTimer(window_, id, ms, nullptr);
  }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    Dispatcher& self = get();
    if (message == WM_APP + 7) {
      while (!self.tasks_.empty()) {
        auto task = std::move(self.tasks_.front());
        self.tasks_.pop_front();
        task();
      }
      return 0;
    }
    if (message == WM_TIMER) {
      KillTimer(hwnd, wparam);
      auto it = self.timers_.find(wparam);
      if (it != self.timers_.end()) {
        auto task = std::move(it->second);
        self.timers_.erase(it);
        task();
      }
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  HWND window_ = nullptr;
  std::deque<std::function<void()>> tasks_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;
};

// Handlers that the shell registers, by token.
template <class Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = next_++;
    list_.emplace_back(token->value, share(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  template <class... Args>
  void fire(Args... args) {
    auto copy = list_;
    for (auto& [_, handler] : copy) handler->Invoke(args...);
  }
  bool empty() const { return list_.empty(); }

 private:
  std::vector<std::pair<INT64, Ref<Handler>>> list_;
  INT64 next_ = 1;
};

// ---- Headers -------------------------------------------------------------------

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

class HeaderIterator final : public Object<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(HeaderList list)
      : Object("header iterator", IID_ICoreWebView2HttpHeadersCollectionIterator),
        list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (at_ >= list_.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    give(list_[at_].first, name);
    return give(list_[at_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    *has = at_ < list_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    if (at_ < list_.size()) ++at_;
    *has = at_ < list_.size();
    return S_OK;
  }

 private:
  HeaderList list_;
  std::size_t at_ = 0;
};

bool same_name(const std::wstring& a, const wchar_t* b) {
  return b && _wcsicmp(a.c_str(), b) == 0;
}

HRESULT find_header(const HeaderList& list, LPCWSTR name, LPWSTR* value) {
  for (const auto& [n, v] : list) {
    if (same_name(n, name)) return give(v, value);
  }
  *value = nullptr;
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

HRESULT iterate(const HeaderList& list, LPCWSTR name,
                ICoreWebView2HttpHeadersCollectionIterator** out) {
  HeaderList chosen;
  for (const auto& entry : list) {
    if (!name || same_name(entry.first, name)) chosen.push_back(entry);
  }
  *out = new HeaderIterator(std::move(chosen));
  return S_OK;
}

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(HeaderList list)
      : Object("request headers", IID_ICoreWebView2HttpRequestHeaders), list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    return find_header(list_, name, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return iterate(list_, name, out);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    *value = FALSE;
    for (const auto& entry : list_) *value |= same_name(entry.first, name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    log({{"call", "RequestHeaders.SetHeader"}, {"name", narrow(name)}, {"value", narrow(value)}});
    RemoveHeader(name);
    list_.emplace_back(name, value ? value : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    std::erase_if(list_, [&](const auto& entry) { return same_name(entry.first, name); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return iterate(list_, nullptr, out);
  }

 private:
  HeaderList list_;
};

class ResponseHeaders final : public Object<ICoreWebView2HttpResponseHeaders> {
 public:
  ResponseHeaders() : Object("response headers", IID_ICoreWebView2HttpResponseHeaders) {}
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    list.emplace_back(name ? name : L"", value ? value : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    *value = FALSE;
    for (const auto& entry : list) *value |= same_name(entry.first, name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    return find_header(list, name, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return iterate(list, name, out);
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return iterate(list, nullptr, out);
  }
  HeaderList list;
};

// ---- Resource requests and responses ---------------------------------------------

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response() : Object("web resource response", IID_ICoreWebView2WebResourceResponse) {
    headers_ = adopt(new ResponseHeaders());
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = content_.get();
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    *headers = headers_.get();
    headers_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return give(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason ? reason : L"";
    return S_OK;
  }

  ResponseHeaders* headers() { return headers_.get(); }

  json describe() {
    json headers = json::array();
    for (const auto& [name, value] : headers_->list)
      headers.push_back({narrow(name.c_str()), narrow(value.c_str())});
    return {{"status", status_},
            {"reason", narrow(reason_.c_str())},
            {"headers", headers},
            {"body_base64", base64(read_stream(content_.get()))}};
  }

 private:
  Ref<IStream> content_;
  Ref<ResponseHeaders> headers_;
  int status_ = 200;
  std::wstring reason_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring uri, std::wstring method, HeaderList headers, const std::string& body)
      : Object("web resource request", IID_ICoreWebView2WebResourceRequest),
        uri_(std::move(uri)),
        method_(std::move(method)) {
    headers_ = adopt(new RequestHeaders(std::move(headers)));
    if (!body.empty()) {
      content_ = adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                         static_cast<UINT>(body.size())));
    }
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    log({{"call", "WebResourceRequest.put_Uri"}, {"uri", narrow(uri)}});
    uri_ = uri ? uri : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give(method_, method); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override {
    log({{"call", "WebResourceRequest.put_Method"}, {"method", narrow(method)}});
    method_ = method ? method : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = content_.get();
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    *headers = headers_.get();
    headers_->AddRef();
    return S_OK;
  }

 private:
  std::wstring uri_;
  std::wstring method_;
  Ref<RequestHeaders> headers_;
  Ref<IStream> content_;
};

class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done)
      : Object("deferral", IID_ICoreWebView2Deferral), done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (!done_) return E_UNEXPECTED;
    auto done = std::move(done_);
    done_ = nullptr;
    Dispatcher::get().post(std::move(done));
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

class RequestArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  RequestArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object("web resource requested args", IID_ICoreWebView2WebResourceRequestedEventArgs),
        request_(std::move(request)),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = request_.get();
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = response_.get();
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = share(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    deferred = true;
    *deferral = new Deferral(on_complete);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = context_;
    return S_OK;
  }

  json describe_response() {
    if (!response_) return nullptr;
    // Responses come only from CreateWebResourceResponse.
    return static_cast<Response*>(response_.get())->describe();
  }
  bool deferred = false;
  std::function<void()> on_complete;

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// ---- Navigation and web messages ----------------------------------------------------

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool user, UINT64 id, bool redirected = false)
      : Object("navigation starting args", IID_ICoreWebView2NavigationStartingEventArgs),
        uri_(std::move(uri)),
        user_(user),
        redirected_(redirected),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = redirected_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    *headers = new RequestHeaders({});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }
  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
  bool user_;
  bool redirected_;
  UINT64 id_;
};

class CompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs(bool ok, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : Object("navigation completed args", IID_ICoreWebView2NavigationCompletedEventArgs),
        ok_(ok),
        status_(status),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = ok_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    *value = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }

 private:
  bool ok_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

class DevToolsEventArgs final : public Object<ICoreWebView2DevToolsProtocolEventReceivedEventArgs> {
 public:
  explicit DevToolsEventArgs(std::wstring parameters)
      : Object("devtools event args", IID_ICoreWebView2DevToolsProtocolEventReceivedEventArgs),
        parameters_(std::move(parameters)) {}
  HRESULT STDMETHODCALLTYPE get_ParameterObjectAsJson(LPWSTR* value) override {
    return give(parameters_, value);
  }

 private:
  std::wstring parameters_;
};

class DevToolsReceiver final : public Object<ICoreWebView2DevToolsProtocolEventReceiver> {
 public:
  explicit DevToolsReceiver(std::string name)
      : Object("devtools event receiver", IID_ICoreWebView2DevToolsProtocolEventReceiver),
        name(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE
  add_DevToolsProtocolEventReceived(ICoreWebView2DevToolsProtocolEventReceivedEventHandler* handler,
                                    EventRegistrationToken* token) override {
    log({{"call", "add_DevToolsProtocolEventReceived"}, {"name", name}});
    return handlers.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE
  remove_DevToolsProtocolEventReceived(EventRegistrationToken token) override {
    return handlers.remove(token);
  }
  const std::string name;
  Handlers<ICoreWebView2DevToolsProtocolEventReceivedEventHandler> handlers;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring as_json, std::optional<std::wstring> as_string)
      : Object("web message received args", IID_ICoreWebView2WebMessageReceivedEventArgs),
        source_(std::move(source)),
        json_(std::move(as_json)),
        string_(std::move(as_string)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    return give(json_, value);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (!string_) {
      *value = nullptr;
      return E_INVALIDARG;
    }
    return give(*string_, value);
  }

 private:
  std::wstring source_;
  std::wstring json_;
  std::optional<std::wstring> string_;
};

// ---- New windows, script dialogs and downloads --------------------------------------------

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user)
      : Object("new window requested args", IID_ICoreWebView2NewWindowRequestedEventArgs),
        uri_(std::move(uri)),
        user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    log({{"call", "NewWindowRequested.put_NewWindow"}});
    new_window = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return E_NOTIMPL;
  }
  BOOL handled = FALSE;
  bool new_window = false;

 private:
  std::wstring uri_;
  bool user_;
};

class DialogArgs final : public Object<ICoreWebView2ScriptDialogOpeningEventArgs> {
 public:
  DialogArgs(std::wstring uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::wstring message,
             std::wstring default_text)
      : Object("script dialog opening args", IID_ICoreWebView2ScriptDialogOpeningEventArgs),
        uri_(std::move(uri)),
        kind_(kind),
        message_(std::move(message)),
        default_(std::move(default_text)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override {
    return give(message_, message);
  }
  HRESULT STDMETHODCALLTYPE Accept() override {
    accepted = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override { return give(default_, text); }
  HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) override {
    return give(result_text ? *result_text : L"", text);
  }
  HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override {
    result_text = text ? text : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    deferred = true;
    *deferral = new Deferral(on_complete);
    return S_OK;
  }
  bool accepted = false;
  bool deferred = false;
  std::optional<std::wstring> result_text;
  std::function<void()> on_complete;

 private:
  std::wstring uri_;
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
  std::wstring message_;
  std::wstring default_;
};

class DownloadOperation final : public Object<ICoreWebView2DownloadOperation> {
 public:
  explicit DownloadOperation(std::wstring uri)
      : Object("download operation", IID_ICoreWebView2DownloadOperation), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler*,
                                                     EventRegistrationToken* token) override {
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(
      ICoreWebView2EstimatedEndTimeChangedEventHandler*, EventRegistrationToken* token) override {
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler*,
                                             EventRegistrationToken* token) override {
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* value) override {
    return give(L"attachment", value);
  }
  HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* value) override {
    return give(L"application/octet-stream", value);
  }
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) override {
    *value = -1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) override {
    *value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* value) override {
    return give(L"", value);
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override { return give(L"", value); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
    *state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override {
    *reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    log({{"call", "DownloadOperation.Cancel"}});
    if (on_cancel) on_cancel();
    return S_OK;
  }
  std::function<void()> on_cancel;  // the engine mode's cancel
  HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Resume() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  DownloadArgs(Ref<DownloadOperation> operation, std::wstring suggested)
      : Object("download starting args", IID_ICoreWebView2DownloadStartingEventArgs),
        path(std::move(suggested)),
        operation_(std::move(operation)) {}
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
    *out = operation_.get();
    operation_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override { return give(path, value); }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    log({{"call", "DownloadStarting.put_ResultFilePath"}, {"path", narrow(value)}});
    path = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    deferred = true;
    *deferral = new Deferral(on_complete);
    return S_OK;
  }
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
  bool deferred = false;
  std::wstring path;
  std::function<void()> on_complete;

 private:
  Ref<DownloadOperation> operation_;
};

// ---- Settings ---------------------------------------------------------------------------

// ICoreWebView2Settings and its 2 to 4, as runtime 109 has them: what the
// shell sets is recorded (the engine mode applies none of 2 to 4).
class Settings final : public Object<ICoreWebView2Settings4> {
 public:
  Settings() : Object("settings", IID_ICoreWebView2Settings) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && (IsEqualIID(riid, IID_ICoreWebView2Settings2) ||
                IsEqualIID(riid, IID_ICoreWebView2Settings3) ||
                IsEqualIID(riid, IID_ICoreWebView2Settings4))) {
      *out = static_cast<ICoreWebView2Settings4*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, out);
  }
#define TEVARA_SETTING(Name, initial)                           \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {  \
    *value = Name##_;                                           \
    return S_OK;                                                \
  }                                                             \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {   \
    log({{"call", "Settings.put_" #Name}, {"value", !!value}}); \
    Name##_ = value;                                            \
    return S_OK;                                                \
  }                                                             \
  BOOL Name##_ = initial;
  TEVARA_SETTING(IsScriptEnabled, TRUE)
  TEVARA_SETTING(IsWebMessageEnabled, TRUE)
  TEVARA_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
  TEVARA_SETTING(IsStatusBarEnabled, TRUE)
  TEVARA_SETTING(AreDevToolsEnabled, TRUE)
  TEVARA_SETTING(AreDefaultContextMenusEnabled, TRUE)
  TEVARA_SETTING(AreHostObjectsAllowed, TRUE)
  TEVARA_SETTING(IsZoomControlEnabled, TRUE)
  TEVARA_SETTING(IsBuiltInErrorPageEnabled, TRUE)
  TEVARA_SETTING(AreBrowserAcceleratorKeysEnabled, TRUE)
  TEVARA_SETTING(IsPasswordAutosaveEnabled, FALSE)
  TEVARA_SETTING(IsGeneralAutofillEnabled, TRUE)
#undef TEVARA_SETTING
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    return give(user_agent_, value);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    log({{"call", "Settings.put_UserAgent"}, {"value", narrow(value)}});
    user_agent_ = value ? value : L"";
    return S_OK;
  }

 private:
  std::wstring user_agent_;
};

// ---- The script ----------------------------------------------------------------------------

std::vector<json> read_script() {
  std::vector<json> events;
  const char* path = std::getenv("TEVARA_ENGINE_SCRIPT");
  if (!path) return events;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json event = json::parse(line, nullptr, false);
    if (event.is_discarded()) {
      log({{"script_error", "not JSON"}, {"line", line}});
      continue;
    }
    events.push_back(std::move(event));
  }
  return events;
}

// What the script says about the environment's creation and its browser
// process, read once when the environment is created.
struct EngineSetup {
  std::string environment;  // "", "never" or an HRESULT
  std::string controller;
  std::string environment_completes;  // "" or the HRESULT its handler gets
  std::string scripts;                // "", "never" or an HRESULT
  int scripts_from = 1;               // the first registration that `scripts` is for
  std::string browser_process;        // "", "ends", "lingers"
  bool exited_event = false;
};

EngineSetup read_setup() {
  EngineSetup setup;
  for (const json& line : read_script()) {
    if (line.contains("environment")) setup.environment = line["environment"].get<std::string>();
    if (line.contains("controller")) setup.controller = line["controller"].get<std::string>();
    if (line.contains("environment_completes")) {
      setup.environment_completes = line["environment_completes"].get<std::string>();
    }
    if (line.contains("scripts")) {
      setup.scripts = line["scripts"].get<std::string>();
      setup.scripts_from = line.value("scripts_from", 1);
    }
    if (line.contains("browser_process")) {
      setup.browser_process = line["browser_process"].get<std::string>();
      setup.exited_event = line.value("exited_event", false);
    }
  }
  return setup;
}

EngineSetup& engine_setup() {
  static EngineSetup setup;
  return setup;
}

// "0x80004005" as an HRESULT.
HRESULT scripted_failure(const std::string& text) {
  return static_cast<HRESULT>(std::stoul(text, nullptr, 16));
}

// The browser process of the double: msedgewebview2.exe at the root of the
// runtime folder, started with the environment.
struct BrowserProcess {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE quit = nullptr;  // set when the last controller closes
  int controllers = 0;
  bool exited = false;
};

BrowserProcess& browser_process() {
  static BrowserProcess browser;
  return browser;
}

// The runtime folder: two levels above this DLL (EBWebView\x64).
std::wstring runtime_folder() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&runtime_folder), &self);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring folder = path;
  for (int i = 0; i < 3; ++i) folder = folder.substr(0, folder.find_last_of(L'\\'));
  return folder;
}

void start_browser_process(const std::string& mode) {
  BrowserProcess& browser = browser_process();
  const std::wstring exe = runtime_folder() + L"\\msedgewebview2.exe";
  const std::wstring event_name =
      L"TevaraEngineDoubleQuit" + std::to_wstring(GetCurrentProcessId());
  browser.quit = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  std::wstring command = L"\"" + exe + L"\" " + event_name + (mode == "lingers" ? L" 1" : L" 0");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    log({{"event", "browser_process"}, {"started", false}, {"error", GetLastError()}});
    return;
  }
  CloseHandle(info.hThread);
  browser.process = info.hProcess;
  browser.id = info.dwProcessId;
  log({{"event", "browser_process"},
       {"started", true},
       {"pid", info.dwProcessId},
       {"mode", mode},
       {"image", narrow(exe.c_str())}});
}

// A filter of AddWebResourceRequestedFilter: '*' matches any run of characters.
bool wildcard(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*')
    return wildcard(pattern + 1, text) || (*text && wildcard(pattern, text + 1));
  return *text && towlower(*pattern) == towlower(*text) && wildcard(pattern + 1, text + 1);
}

json describe_window(HWND window);

// ---- Permission requests -------------------------------------------------------------------

// The 1.0 interface; with "saves_in_profile" in the script line also 2 and 3
// (runtime 112 and later), whose SavesInProfile the shell may clear.
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs3> {
 public:
  PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring uri, bool later_interfaces)
      : Object("permission request", IID_ICoreWebView2PermissionRequestedEventArgs),
        kind_(kind),
        uri_(std::move(uri)),
        later_(later_interfaces) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && later_ &&
        (IsEqualIID(riid, IID_ICoreWebView2PermissionRequestedEventArgs2) ||
         IsEqualIID(riid, IID_ICoreWebView2PermissionRequestedEventArgs3))) {
      *out = static_cast<ICoreWebView2PermissionRequestedEventArgs3*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    log({{"call", "PermissionRequested.put_Handled"}, {"value", !!value}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* value) override {
    *value = saves_in_profile;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) override {
    log({{"call", "PermissionRequested.put_SavesInProfile"}, {"value", !!value}});
    saves_in_profile = value;
    return S_OK;
  }
  BOOL saves_in_profile = TRUE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    log({{"call", "PermissionRequested.put_State"}, {"state", static_cast<int>(state)}});
    state_ = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  std::string state_name() const {
    switch (state_) {
      case COREWEBVIEW2_PERMISSION_STATE_ALLOW:
        return "allow";
      case COREWEBVIEW2_PERMISSION_STATE_DENY:
        return "deny";
      default:
        return "default";
    }
  }

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  bool later_;
};

// ---- The core web view ------------------------------------------------------------------------

// AcceleratorKeyPressed (the controller's): a key down, as a script line plays it.
class AcceleratorArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  explicit AcceleratorArgs(UINT key)
      : Object("accelerator key args", IID_ICoreWebView2AcceleratorKeyPressedEventArgs),
        key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    *kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    *key = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* value) override {
    *value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    *status = {1, 0, FALSE, FALSE, FALSE, FALSE};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  BOOL handled = FALSE;

 private:
  UINT key_;
};

class Environment;

// ICoreWebView2 1.0, and 2 to 4 for DownloadStarting (runtime 109 has them;
// their other methods answer E_NOTIMPL).
class WebView final : public Object<ICoreWebView2_4> {
 public:
  WebView(Environment* environment, HWND parent)
      : Object("core web view", IID_ICoreWebView2), environment_(environment), parent_(parent) {
    settings_ = adopt(new Settings());
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && (IsEqualIID(riid, IID_ICoreWebView2_2) || IsEqualIID(riid, IID_ICoreWebView2_3) ||
                IsEqualIID(riid, IID_ICoreWebView2_4))) {
      *out = static_cast<ICoreWebView2_4*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
      ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler*,
                                                 EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
      LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler*,
                                             EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = settings_.get();
    settings_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return give(source_, uri); }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    log({{"call", "Navigate"}, {"uri", narrow(uri)}});
    std::wstring target = uri ? uri : L"";
    auto self = share(this);
    Dispatcher::get().post([self, target] { self->navigate(target, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    log({{"call", "NavigateToString"}, {"html", narrow(html)}});
    return S_OK;
  }
#define TEVARA_EVENT(Name, Handler, list)                                                          \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    log({{"call", "add_" #Name}});                                                                 \
    return list.add(handler, token);                                                               \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    log({{"call", "remove_" #Name}});                                                              \
    return list.remove(token);                                                                     \
  }
  TEVARA_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_)
  TEVARA_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
  TEVARA_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
  TEVARA_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_changed_)
  TEVARA_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, completed_)
  TEVARA_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_nav_)
  TEVARA_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, frame_done_)
  TEVARA_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, dialogs_)
  TEVARA_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permissions_)
  TEVARA_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
  TEVARA_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messages_)
  TEVARA_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_)
  TEVARA_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, title_)
  TEVARA_EVENT(ContainsFullScreenElementChanged,
               ICoreWebView2ContainsFullScreenElementChangedEventHandler, fullscreen_)
  TEVARA_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, requests_)
  TEVARA_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, close_)
  TEVARA_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, downloads_)
#undef TEVARA_EVENT

  // A script is in force (runs in the documents created from then on) once
  // its registration has completed, kScriptRegistrationMs after the call.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    const int number = ++script_ids_;
    const std::wstring id = std::to_wstring(number);
    log({{"call", "AddScriptToExecuteOnDocumentCreated"},
         {"id", narrow(id.c_str())},
         {"script", narrow(script)}});
    auto held = handler ? share(handler)
                        : Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>();
    const EngineSetup& setup = engine_setup();
    const bool scripted = !setup.scripts.empty() && number >= setup.scripts_from;
    if (scripted && setup.scripts == "never") {
      static std::vector<Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>
          kept;
      kept.push_back(held);
      log({{"event", "script_registration"}, {"id", narrow(id.c_str())}, {"completes", false}});
      return S_OK;
    }
    const HRESULT outcome = scripted ? scripted_failure(setup.scripts) : S_OK;
    auto self = share(this);
    Dispatcher::get().after(kScriptRegistrationMs, [self, held, id, outcome] {
      if (SUCCEEDED(outcome)) self->in_force_.push_back(narrow(id.c_str()));
      log({{"event", "script_registration"},
           {"id", narrow(id.c_str())},
           {"completes", SUCCEEDED(outcome) ? "S_OK" : "failure"}});
      if (held) held->Invoke(outcome, SUCCEEDED(outcome) ? id.c_str() : nullptr);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    log({{"call", "RemoveScriptToExecuteOnDocumentCreated"}, {"id", narrow(id)}});
    std::erase(in_force_, narrow(id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    log({{"call", "ExecuteScript"}, {"script", narrow(script)}});
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    log({{"call", "CapturePreview"}});
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    log({{"call", "Reload"}});
    // A navigation to the document's own address, as the engine reloads it.
    auto self = share(this);
    Dispatcher::get().post([self] { self->navigate(self->source_, false); });
    return S_OK;
  }
  // The controller's accelerator keys.
  HRESULT add_accelerator(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                          EventRegistrationToken* token) {
    return accelerators_.add(handler, token);
  }
  HRESULT remove_accelerator(EventRegistrationToken token) {
    return accelerators_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    log({{"call", "PostWebMessageAsJson"},
         {"json", narrow(message)},
         {"document", narrow(source_.c_str())}});
    ++posted;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    log({{"call", "PostWebMessageAsString"},
         {"string", narrow(message)},
         {"document", narrow(source_.c_str())}});
    ++posted;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR method, LPCWSTR parameters,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override {
    log({{"call", "CallDevToolsProtocolMethod"},
         {"method", narrow(method)},
         {"parameters", narrow(parameters)}});
    if (handler) handler->Invoke(S_OK, L"{}");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
    *value = browser_process().id ? browser_process().id : GetCurrentProcessId();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override {
    log({{"call", "GoBack"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoForward() override {
    log({{"call", "GoForward"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR name, ICoreWebView2DevToolsProtocolEventReceiver** receiver) override {
    log({{"call", "GetDevToolsProtocolEventReceiver"}, {"name", narrow(name)}});
    if (!receiver) return E_POINTER;
    auto made = adopt(new DevToolsReceiver(narrow(name)));
    devtools_receivers_.push_back(made);
    made->AddRef();
    *receiver = made.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    log({{"call", "Stop"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    return give(L"", title);
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT*) override {
    log({{"call", "AddHostObjectToScript"}, {"name", narrow(name)}});
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override {
    log({{"call", "RemoveHostObjectFromScript"}, {"name", narrow(name)}});
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    log({{"call", "OpenDevToolsWindow"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    log({{"call", "AddWebResourceRequestedFilter"}, {"uri", narrow(uri)}, {"context", context}});
    filters_.emplace_back(uri ? uri : L"", context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    log({{"call", "RemoveWebResourceRequestedFilter"}, {"uri", narrow(uri)}, {"context", context}});
    std::erase_if(filters_, [&](const auto& f) { return f.first == uri && f.second == context; });
    return S_OK;
  }

  // ---- What the page does ----

  // A main-frame navigation: NavigationStarting, then, unless cancelled, the
  // document's request (when a filter covers it) and the new source.
  void navigate(const std::wstring& uri, bool user_gesture, std::function<void()> then = {}) {
    auto args = adopt(new NavigationArgs(uri, user_gesture, ++navigation_ids_));
    navigation_.fire(static_cast<ICoreWebView2*>(this), args.get());
    log({{"event", "NavigationStarting"},
         {"uri", narrow(uri.c_str())},
         {"user_initiated", user_gesture},
         {"cancelled", !!args->cancel}});
    if (args->cancel) {
      if (then) then();
      return;
    }
    source_ = uri;
    auto self = share(this);
    request(L"GET", uri, {}, "", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, [self, uri, then] {
      // The document is created with the scripts in force now.
      self->last_document_ = narrow(uri.c_str());
      log({{"event", "document_created"},
           {"uri", self->last_document_},
           {"scripts", self->in_force_}});
      if (!self->script_started_) {
        self->script_started_ = true;
        self->script_ = read_script();
        self->next_event();
      }
      if (then) then();
    });
  }

  // A main-frame navigation that fails before any answer (the server cannot
  // be reached): NavigationStarting, then, unless cancelled, the new source
  // and NavigationCompleted with the error, as a runtime reports it.
  void navigate_and_fail(const std::wstring& uri, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    auto args = adopt(new NavigationArgs(uri, false, ++navigation_ids_));
    navigation_.fire(static_cast<ICoreWebView2*>(this), args.get());
    log({{"event", "NavigationStarting"},
         {"uri", narrow(uri.c_str())},
         {"user_initiated", false},
         {"cancelled", !!args->cancel}});
    if (args->cancel) return;
    source_ = uri;
    auto done = adopt(new CompletedArgs(false, status, navigation_ids_));
    completed_.fire(static_cast<ICoreWebView2*>(this), done.get());
    log({{"event", "NavigationCompleted"},
         {"uri", narrow(uri.c_str())},
         {"is_success", false},
         {"web_error_status", static_cast<int>(status)}});
  }

  // A request of the page: WebResourceRequested when a filter covers it;
  // the response is logged once the shell has given it.
  void request(const std::wstring& method, const std::wstring& uri, HeaderList headers,
               const std::string& body, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
               std::function<void()> then) {
    bool covered = false;
    for (const auto& [pattern, wanted] : filters_) {
      covered |= (wanted == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || wanted == context) &&
                 wildcard(pattern.c_str(), uri.c_str());
    }
    json entry{{"event", "WebResourceRequested"},
               {"method", narrow(method.c_str())},
               {"uri", narrow(uri.c_str())},
               {"context", context}};
    if (!covered || requests_.empty()) {
      entry["intercepted"] = false;
      log(entry);
      if (then) then();
      return;
    }
    auto req = adopt(new Request(uri, method, std::move(headers), body));
    auto args = adopt(new RequestArgs(req, context));
    auto finish = [args, entry, then]() mutable {
      entry["intercepted"] = true;
      entry["deferred"] = args->deferred;
      entry["response"] = args->describe_response();
      log(entry);
      if (then) then();
    };
    args->on_complete = finish;
    requests_.fire(static_cast<ICoreWebView2*>(this), args.get());
    if (!args->deferred) finish();
  }

  void next_event() {
    if (closed_ || event_at_ >= script_.size()) return;
    const json event = script_[event_at_++];
    auto self = share(this);
    auto next = [self] { Dispatcher::get().post([self] { self->next_event(); }); };
    if (event.contains("wait")) {
      Dispatcher::get().after(event["wait"].get<UINT>(), next);
    } else if (event.contains("wait_posts")) {
      wait_posts(event["wait_posts"].get<int>(), GetTickCount() + event.value("timeout", 15000u));
    } else if (event.contains("wait_file")) {
      wait_file(widen(event["wait_file"].get<std::string>()),
                GetTickCount() + event.value("timeout", 60000u));
    } else if (event.contains("wait_document")) {
      wait_document(event["wait_document"].get<std::string>(),
                    GetTickCount() + event.value("timeout", 15000u));
    } else if (event.contains("describe")) {
      log({{"event", "describe"},
           {"name", event["describe"]},
           {"window", describe_window(parent_)}});
      next();
    } else if (event.contains("mark")) {
      log({{"event", "mark"}, {"name", event["mark"]}});
      next();
    } else if (event.contains("devtools_event")) {
      const std::string name = event["devtools_event"].get<std::string>();
      const std::wstring parameters = widen(event.value("params", json::object()).dump());
      for (const auto& receiver : devtools_receivers_) {
        if (receiver->name != name) continue;
        auto args = adopt(new DevToolsEventArgs(parameters));
        receiver->handlers.fire(static_cast<ICoreWebView2*>(this), args.get());
      }
      log({{"event", "DevToolsProtocolEventReceived"}, {"name", name}});
      next();
    } else if (event.contains("key")) {
      // A key down in the page: AcceleratorKeyPressed first; unless handled,
      // F5 is the engine's own reload while its keys are on.
      const std::string name = event["key"].get<std::string>();
      const UINT key = name == "F5" ? VK_F5 : static_cast<UINT>(name.empty() ? 0 : name[0]);
      auto args = adopt(new AcceleratorArgs(key));
      accelerators_.fire(controller_, args.get());
      BOOL keys = TRUE;
      settings_->get_AreBrowserAcceleratorKeysEnabled(&keys);
      const bool reload = !args->handled && keys && key == VK_F5;
      log({{"event", "AcceleratorKeyPressed"},
           {"key", name},
           {"handled", !!args->handled},
           {"engine_reload", reload}});
      if (reload) {
        navigate(source_, false, next);
      } else {
        next();
      }
    } else if (event.contains("navigate") && event.contains("fail")) {
      navigate_and_fail(widen(event["navigate"].get<std::string>()),
                        static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(event["fail"].get<int>()));
      next();
    } else if (event.contains("navigate")) {
      navigate(widen(event["navigate"].get<std::string>()), event.value("user_gesture", false),
               next);
    } else if (event.contains("message") || event.contains("message_string")) {
      const std::wstring source =
          event.contains("source") ? widen(event["source"].get<std::string>()) : source_;
      std::wstring as_json;
      std::optional<std::wstring> as_string;
      if (event.contains("message_string")) {
        as_string = widen(event["message_string"].get<std::string>());
        as_json = widen(json(event["message_string"]).dump());
      } else {
        as_json = widen(event["message"].dump());
        if (event["message"].is_string()) as_string = widen(event["message"].get<std::string>());
      }
      log({{"event", "WebMessageReceived"},
           {"source", narrow(source.c_str())},
           {"json", narrow(as_json.c_str())}});
      auto args = adopt(new MessageArgs(source, as_json, as_string));
      messages_.fire(static_cast<ICoreWebView2*>(this), args.get());
      next();
    } else if (event.contains("request")) {
      const json& r = event["request"];
      HeaderList headers;
      if (r.contains("headers")) {
        for (const auto& [name, value] : r["headers"].items()) {
          headers.emplace_back(widen(name), widen(value.get<std::string>()));
        }
      }
      std::string body = r.value("body", std::string());
      if (r.contains("body_base64")) body = unbase64(r["body_base64"].get<std::string>());
      request(widen(r.value("method", std::string("GET"))), widen(r["url"].get<std::string>()),
              std::move(headers), body,
              static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(
                  r.value("context", static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH))),
              next);
    } else if (event.contains("window")) {
      const std::string what = event["window"].get<std::string>();
      const WPARAM command = what == "maximize"   ? SC_MAXIMIZE
                             : what == "minimize" ? SC_MINIMIZE
                                                  : SC_RESTORE;
      log({{"event", "window"}, {"command", what}});
      PostMessageW(parent_, WM_SYSCOMMAND, command, 0);
      Dispatcher::get().after(300, next);
    } else if (event.contains("close")) {
      log({{"event", "close"}});
      PostMessageW(parent_, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (event.contains("crash")) {
      // A fault in the engine's own code, which runs in the shell's process
      // (this DLL does): an access violation nobody handles.
      log({{"event", "crash"}});
      *static_cast<volatile int*>(nullptr) = 1;
    } else if (event.contains("permission")) {
      const bool later = event.contains("saves_in_profile");
      auto args = adopt(new PermissionArgs(
          static_cast<COREWEBVIEW2_PERMISSION_KIND>(event["permission"].get<int>()),
          widen(event.value("uri", std::string())), later));
      permissions_.fire(static_cast<ICoreWebView2*>(this),
                        static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args.get()));
      json entry{{"event", "PermissionRequested"},
                 {"kind", event["permission"]},
                 {"uri", event.value("uri", std::string())},
                 {"state", args->state_name()}};
      if (later) entry["saves_in_profile"] = !!args->saves_in_profile;
      log(entry);
      next();
    } else if (event.contains("new_window")) {
      const std::string uri = event["new_window"].get<std::string>();
      auto args = adopt(new NewWindowArgs(widen(uri), event.value("user_gesture", false)));
      new_window_.fire(static_cast<ICoreWebView2*>(this), args.get());
      log({{"event", "NewWindowRequested"},
           {"uri", uri},
           {"user_initiated", event.value("user_gesture", false)},
           {"handled", !!args->handled},
           {"new_window", args->new_window},
           // An unhandled request opens an engine window of its own.
           {"engine_window", !args->handled && !args->new_window}});
      next();
    } else if (event.contains("frame_navigate")) {
      const std::string uri = event["frame_navigate"].get<std::string>();
      auto args = adopt(
          new NavigationArgs(widen(uri), event.value("user_gesture", false), ++navigation_ids_));
      frame_nav_.fire(static_cast<ICoreWebView2*>(this), args.get());
      log({{"event", "FrameNavigationStarting"}, {"uri", uri}, {"cancelled", !!args->cancel}});
      next();
    } else if (event.contains("dialog")) {
      const std::string kind = event["dialog"].get<std::string>();
      const auto raw_kind = kind == "confirm"        ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM
                            : kind == "prompt"       ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT
                            : kind == "beforeunload" ? COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD
                                                     : COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
      const std::wstring uri =
          event.contains("uri") ? widen(event["uri"].get<std::string>()) : source_;
      auto args = adopt(new DialogArgs(uri, raw_kind, widen(event.value("text", std::string())),
                                       widen(event.value("default", std::string()))));
      const json entry{
          {"event", "ScriptDialogOpening"}, {"kind", kind}, {"uri", narrow(uri.c_str())}};
      const DWORD started = GetTickCount();
      // The page waits for the answer: the next event follows it.
      auto finish = [args, entry, started, next]() mutable {
        json out = entry;
        out["deferred"] = args->deferred;
        out["accepted"] = args->accepted;
        out["result_text"] = args->result_text ? json(narrow(args->result_text->c_str())) : json();
        out["answer_ms"] = GetTickCount() - started;
        log(out);
        next();
      };
      args->on_complete = finish;
      dialogs_.fire(static_cast<ICoreWebView2*>(this), args.get());
      if (dialogs_.empty()) {
        log({{"event", "ScriptDialogOpening"}, {"engine_dialog", true}});
        next();
      } else if (!args->deferred) {
        finish();
      }
    } else if (event.contains("download")) {
      const std::string uri = event["download"].get<std::string>();
      auto operation = adopt(new DownloadOperation(widen(uri)));
      auto args =
          adopt(new DownloadArgs(operation, widen(event.value("suggested", std::string()))));
      const std::string body = event.value("body", std::string());
      auto finish = [args, uri, body, next]() mutable {
        bool written = false;
        if (!args->cancel && !args->path.empty()) {
          HANDLE file = CreateFileW(args->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
          DWORD wrote = 0;
          written = file != INVALID_HANDLE_VALUE &&
                    WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &wrote, nullptr);
          if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        }
        log({{"event", "DownloadStarting"},
             {"uri", uri},
             {"deferred", args->deferred},
             {"cancelled", !!args->cancel},
             {"handled", !!args->handled},
             {"path", narrow(args->path.c_str())},
             {"written", written}});
        next();
      };
      args->on_complete = finish;
      downloads_.fire(static_cast<ICoreWebView2*>(this), args.get());
      if (!args->deferred) finish();
    } else if (event.contains("environment") || event.contains("controller") ||
               event.contains("environment_completes") || event.contains("scripts") ||
               event.contains("browser_process")) {
      next();  // read when the environment was created
    } else {
      log({{"script_error", "unknown event"}, {"event", event}});
      next();
    }
  }

  void wait_posts(int count, DWORD deadline) {
    auto self = share(this);
    if (posted >= count || GetTickCount() > deadline) {
      if (posted < count) log({{"event", "wait_posts"}, {"timed_out", true}, {"posted", posted}});
      Dispatcher::get().post([self] { self->next_event(); });
      return;
    }
    Dispatcher::get().after(20, [self, count, deadline] { self->wait_posts(count, deadline); });
  }

  void wait_file(const std::wstring& path, DWORD deadline) {
    auto self = share(this);
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES || GetTickCount() > deadline) {
      if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        log({{"event", "wait_file"}, {"timed_out", true}, {"path", narrow(path.c_str())}});
      }
      Dispatcher::get().post([self] { self->next_event(); });
      return;
    }
    Dispatcher::get().after(50, [self, path, deadline] { self->wait_file(path, deadline); });
  }

  void wait_document(const std::string& uri, DWORD deadline) {
    auto self = share(this);
    if (last_document_ == uri || GetTickCount() > deadline) {
      if (last_document_ != uri) {
        log({{"event", "wait_document"}, {"timed_out", true}, {"uri", uri}});
      }
      Dispatcher::get().post([self] { self->next_event(); });
      return;
    }
    Dispatcher::get().after(20, [self, uri, deadline] { self->wait_document(uri, deadline); });
  }

  void close() {
    closed_ = true;
  }
  int posted = 0;

 private:
  Environment* environment_;
  HWND parent_;
  Ref<Settings> settings_;
  std::wstring source_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_, frame_nav_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Handlers<ICoreWebView2SourceChangedEventHandler> source_changed_;
  Handlers<ICoreWebView2HistoryChangedEventHandler> history_changed_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_, frame_done_;
  std::vector<Ref<DevToolsReceiver>> devtools_receivers_;
  Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> dialogs_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permissions_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> title_;
  Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> fullscreen_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> requests_;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> downloads_;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerators_;

 public:
  ICoreWebView2Controller* controller_ = nullptr;  // the controller around it, not held
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  int script_ids_ = 0;
  std::vector<std::string> in_force_;  // the ids of the scripts registered and not removed
  std::string last_document_;          // the address of the main frame's latest document
  UINT64 navigation_ids_ = 0;
  bool script_started_ = false;
  bool closed_ = false;
  std::vector<json> script_;
  std::size_t event_at_ = 0;
};

// ---- The controller --------------------------------------------------------------------------

json rect_json(const RECT& r) {
  return {{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}};
}

// What the engine sees of the window it is given.
json describe_window(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  RECT frame{};
  RECT client{};
  GetWindowRect(window, &frame);
  GetClientRect(window, &client);
  MINMAXINFO limits{};
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  return {{"title", narrow(title)},
          {"window_rect", rect_json(frame)},
          {"client_rect", rect_json(client)},
          {"min_track_size", {limits.ptMinTrackSize.x, limits.ptMinTrackSize.y}},
          {"work_area", rect_json(monitor.rcWork)},
          {"visible", !!IsWindowVisible(window)},
          {"maximized", !!IsZoomed(window)},
          {"minimized", !!IsIconic(window)}};
}

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  Controller(Ref<WebView> webview, HWND parent)
      : Object("controller", IID_ICoreWebView2Controller),
        webview_(std::move(webview)),
        parent_(parent) {
    webview_->controller_ = this;
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
    *value = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    log({{"call", "Controller.put_IsVisible"}, {"value", !!value}});
    visible_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    log({{"call", "Controller.put_Bounds"}, {"bounds", rect_json(bounds)}});
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    *zoom = zoom_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    log({{"call", "Controller.put_ZoomFactor"}, {"value", zoom}});
    zoom_ = zoom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken* token) override {
    return added("add_ZoomFactorChanged", token);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
    log({{"call", "Controller.SetBoundsAndZoomFactor"},
         {"bounds", rect_json(bounds)},
         {"zoom", zoom}});
    bounds_ = bounds;
    zoom_ = zoom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    log({{"call", "Controller.MoveFocus"}, {"reason", reason}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken* token) override {
    return added("add_MoveFocusRequested", token);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                         EventRegistrationToken* token) override {
    return added("add_GotFocus", token);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                          EventRegistrationToken* token) override {
    return added("add_LostFocus", token);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE
  add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                            EventRegistrationToken* token) override {
    log({{"call", "Controller.add_AcceleratorKeyPressed"}});
    return webview_->add_accelerator(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
    return webview_->remove_accelerator(token);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    log({{"call", "Controller.put_ParentWindow"}});
    parent_ = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    log({{"call", "Controller.Close"}, {"window", describe_window(parent_)}});
    webview_->close();
    if (!closed_) {
      closed_ = true;
      BrowserProcess& browser = browser_process();
      if (--browser.controllers == 0 && browser.quit) SetEvent(browser.quit);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    *webview = webview_.get();
    webview_->AddRef();
    return S_OK;
  }

 private:
  HRESULT added(const char* name, EventRegistrationToken* token) {
    log({{"call", std::string("Controller.") + name}});
    token->value = 1;
    return S_OK;
  }
  Ref<WebView> webview_;
  HWND parent_;
  bool closed_ = false;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  double zoom_ = 1.0;
};

// ---- The environment ------------------------------------------------------------------------

class ExitedArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit ExitedArgs(DWORD id)
      : Object("browser process exited", IID_ICoreWebView2BrowserProcessExitedEventArgs), id_(id) {}
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    *id = id_;
    return S_OK;
  }

 private:
  DWORD id_;
};

// ICoreWebView2Environment 1.0; with {"exited_event":true} also 2 to 5, for
// BrowserProcessExited (the rest of them answer E_NOTIMPL).
class Environment final : public Object<ICoreWebView2Environment5> {
 public:
  Environment() : Object("environment", IID_ICoreWebView2Environment) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && engine_setup().exited_event &&
        (IsEqualIID(riid, IID_ICoreWebView2Environment2) ||
         IsEqualIID(riid, IID_ICoreWebView2Environment3) ||
         IsEqualIID(riid, IID_ICoreWebView2Environment4) ||
         IsEqualIID(riid, IID_ICoreWebView2Environment5))) {
      log({{"call", "QueryInterface"},
           {"object", "environment"},
           {"interface", interface_name(riid)},
           {"answer", "S_OK"}});
      *out = static_cast<ICoreWebView2Environment5*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                                                     ICoreWebView2WebResourceRequest**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                           EventRegistrationToken* token) override {
    log({{"call", "add_BrowserProcessExited"}});
    const HRESULT added = exited_.add(handler, token);
    watch_browser_process();
    return added;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    return exited_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    log({{"call", "CreateCoreWebView2Controller"}, {"parent_window", describe_window(parent)}});
    if (!handler) return E_POINTER;
    auto held = share(handler);
    const std::string& scripted = engine_setup().controller;
    if (scripted == "never") {
      static std::vector<Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>> kept;
      kept.push_back(held);
      log({{"event", "controller_creation"}, {"completes", false}});
      return S_OK;
    }
    if (!scripted.empty()) {
      const HRESULT failure = scripted_failure(scripted);
      log({{"event", "controller_creation"}, {"fails", scripted}});
      Dispatcher::get().post([held, failure] { held->Invoke(failure, nullptr); });
      return S_OK;
    }
    auto webview = adopt(new WebView(this, parent));
    auto controller = adopt(new Controller(webview, parent));
    ++browser_process().controllers;
    Dispatcher::get().post([held, controller] { held->Invoke(S_OK, controller.get()); });
    return S_OK;
  }

  // Polls the browser process; once it has ended, BrowserProcessExited.
  void watch_browser_process() {
    BrowserProcess& browser = browser_process();
    if (!browser.process || browser.exited) return;
    auto self = share(this);
    if (WaitForSingleObject(browser.process, 0) == WAIT_OBJECT_0) {
      browser.exited = true;
      log({{"event", "BrowserProcessExited"}, {"pid", browser.id}});
      auto args = adopt(new ExitedArgs(browser.id));
      exited_.fire(static_cast<ICoreWebView2Environment*>(this),
                   static_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(args.get()));
      return;
    }
    Dispatcher::get().after(100, [self] { self->watch_browser_process(); });
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    log({{"call", "CreateWebResourceResponse"},
         {"status", status},
         {"reason", narrow(reason)},
         {"headers", narrow(headers)}});
    auto* response = new Response();
    response->put_Content(content);
    response->put_StatusCode(status);
    response->put_ReasonPhrase(reason);
    // "Name: value" lines separated by CRLF.
    std::wstring text = headers ? headers : L"";
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find(L"\r\n", at);
      if (end == std::wstring::npos) end = text.size();
      const std::wstring line = text.substr(at, end - at);
      const std::size_t colon = line.find(L':');
      if (colon != std::wstring::npos) {
        std::size_t value = colon + 1;
        while (value < line.size() && line[value] == L' ') ++value;
        response->headers()->AppendHeader(line.substr(0, colon).c_str(),
                                          line.substr(value).c_str());
      }
      at = end + 2;
    }
    *out = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return give(kVersion, version);
  }
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                 EventRegistrationToken* token) override {
    log({{"call", "add_NewBrowserVersionAvailable"}});
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return S_OK;
  }

 private:
  Handlers<ICoreWebView2BrowserProcessExitedEventHandler> exited_;
};

json optional_text(HRESULT result, LPWSTR text) {
  if (FAILED(result)) return "failed";
  if (!text) return nullptr;
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

json describe_options(IUnknown* given) {
  if (!given) return nullptr;
  ICoreWebView2EnvironmentOptions* options = nullptr;
  if (FAILED(given->QueryInterface(IID_ICoreWebView2EnvironmentOptions,
                                   reinterpret_cast<void**>(&options))) ||
      !options) {
    return "not ICoreWebView2EnvironmentOptions";
  }
  LPWSTR text = nullptr;
  json out;
  HRESULT r = options->get_AdditionalBrowserArguments(&text);
  out["additional_browser_arguments"] = optional_text(r, text);
  text = nullptr;
  r = options->get_Language(&text);
  out["language"] = optional_text(r, text);
  text = nullptr;
  r = options->get_TargetCompatibleBrowserVersion(&text);
  out["target_compatible_browser_version"] = optional_text(r, text);
  BOOL sso = FALSE;
  r = options->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso);
  out["allow_single_sign_on_using_os_primary_account"] =
      SUCCEEDED(r) ? json(!!sso) : json("failed");
  options->Release();
  return out;
}

// The engine mode: a real Chromium behind the same objects.
#include "cdp_webview.inc"

}  // namespace

// The entry point that WebView2Loader.dll calls in a runtime's client DLL, as
// found by tracing the loader: whether to look for a running browser process,
// the runtime's kind, the user data folder, the options object the
// application gave, and the loader's completion handler.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  wchar_t module[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  log({{"call", "CreateWebViewEnvironmentWithOptionsInternal"},
       {"check_running_instance", !!check_running_instance},
       {"runtime_type", runtime_type},
       {"user_data_folder", narrow(user_data_folder)},
       {"options", describe_options(options)},
       {"process", narrow(module)}});
  if (!handler) return E_POINTER;
  // The loader may free the library after this call; the engine's objects
  // and window procedures live on, so the library stays for the process.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&describe_options), &self);
  Dispatcher::get().start();
  EngineSetup& setup = engine_setup();
  setup = read_setup();
  auto held = share(handler);
  if (const json engine = engine_line(); !engine.is_null()) {
    return create_engine_environment(engine, held);
  }
  if (setup.environment == "never") {
    static std::vector<Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>> kept;
    kept.push_back(held);
    log({{"event", "environment_creation"}, {"completes", false}});
    return S_OK;
  }
  if (!setup.environment.empty()) {
    // The runtime cannot start: the call itself fails (a failure reported
    // through the loader's handler instead reaches the application as "no
    // runtime", ERROR_FILE_NOT_FOUND: the loader goes on looking for one).
    log({{"event", "environment_creation"}, {"fails", setup.environment}});
    return scripted_failure(setup.environment);
  }
  if (!setup.browser_process.empty() && !browser_process().process) {
    start_browser_process(setup.browser_process);
  }
  if (!setup.environment_completes.empty()) {
    const HRESULT failure = scripted_failure(setup.environment_completes);
    log({{"event", "environment_creation"}, {"completes_with", setup.environment_completes}});
    Dispatcher::get().post([held, failure] { held->Invoke(failure, nullptr); });
    return S_OK;
  }
  auto environment = adopt(new Environment());
  Dispatcher::get().post([held, environment] { held->Invoke(S_OK, environment.get()); });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return S_FALSE;
}
