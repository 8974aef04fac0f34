// The WebView2 host's COM objects, written for mingw-w64, which lacks
// Microsoft's WRL implementation classes (Microsoft::WRL::RuntimeClass,
// Microsoft::WRL::Callback):
//   make_<Interface>()  a completion or event handler object from a lambda
//   EnvironmentOptions  the ICoreWebView2EnvironmentOptions object given to
//                       CreateCoreWebView2EnvironmentWithOptions
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "platform/windows/com.h"
#include "platform/windows/webview2_sdk.h"

namespace tevara::platform::windows {

// One reference-counted handler class per WebView2 handler interface, whose
// Invoke forwards to a lambda: make_<Interface>(lambda). The IIDs are named
// explicitly: the SDK's MIDL output defines IID_* constants, and mingw-w64's
// __uuidof does not know these interfaces.
#define TEVARA_WEBVIEW_HANDLER(Interface, ...)                                   \
  template <class Fn>                                                            \
  class Interface##Impl final : public Interface {                               \
   public:                                                                       \
    explicit Interface##Impl(Fn fn) : fn_(std::move(fn)) {}                      \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override { \
      if (!out) return E_POINTER;                                                \
      if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_##Interface)) { \
        *out = static_cast<Interface*>(this);                                    \
        AddRef();                                                                \
        return S_OK;                                                             \
      }                                                                          \
      *out = nullptr;                                                            \
      return E_NOINTERFACE;                                                      \
    }                                                                            \
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }                \
    ULONG STDMETHODCALLTYPE Release() override {                                 \
      const ULONG left = --refs_;                                                \
      if (left == 0) delete this;                                                \
      return left;                                                               \
    }                                                                            \
    HRESULT STDMETHODCALLTYPE Invoke(__VA_ARGS__) override;                      \
                                                                                 \
   private:                                                                      \
    ~Interface##Impl() = default;                                                \
    Fn fn_;                                                                      \
    std::atomic<ULONG> refs_{1};                                                 \
  };                                                                             \
  template <class Fn>                                                            \
  ComRef<Interface> make_##Interface(Fn fn) {                                    \
    return ComRef<Interface>::adopt(new Interface##Impl<Fn>(std::move(fn)));     \
  }

TEVARA_WEBVIEW_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT result,
                       ICoreWebView2Environment* environment)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT result,
                       ICoreWebView2Controller* controller)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                       HRESULT result, LPCWSTR id)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2NavigationStartingEventHandler, ICoreWebView2* sender,
                       ICoreWebView2NavigationStartingEventArgs* args)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2* sender,
                       ICoreWebView2NavigationCompletedEventArgs* args)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, HRESULT result,
                       LPCWSTR json)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2DevToolsProtocolEventReceivedEventHandler,
                       ICoreWebView2* sender,
                       ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2* sender,
                       ICoreWebView2WebResourceRequestedEventArgs* args)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2* sender,
                       ICoreWebView2WebMessageReceivedEventArgs* args)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2* sender,
                       ICoreWebView2PermissionRequestedEventArgs* args)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2BrowserProcessExitedEventHandler,
                       ICoreWebView2Environment* sender,
                       ICoreWebView2BrowserProcessExitedEventArgs* args)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2* sender,
                       ICoreWebView2NewWindowRequestedEventArgs* args)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2ScriptDialogOpeningEventHandler, ICoreWebView2* sender,
                       ICoreWebView2ScriptDialogOpeningEventArgs* args)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2DownloadStartingEventHandler, ICoreWebView2* sender,
                       ICoreWebView2DownloadStartingEventArgs* args)
TEVARA_WEBVIEW_HANDLER(ICoreWebView2AcceleratorKeyPressedEventHandler,
                       ICoreWebView2Controller* sender,
                       ICoreWebView2AcceleratorKeyPressedEventArgs* args)

#undef TEVARA_WEBVIEW_HANDLER

#define TEVARA_WEBVIEW_INVOKE(Interface, params, args)           \
  template <class Fn>                                            \
  HRESULT STDMETHODCALLTYPE Interface##Impl<Fn>::Invoke params { \
    return fn_ args;                                             \
  }

TEVARA_WEBVIEW_INVOKE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                      (HRESULT result, ICoreWebView2Environment* environment),
                      (result, environment))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                      (HRESULT result, ICoreWebView2Controller* controller), (result, controller))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                      (HRESULT result, LPCWSTR id), (result, id))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2NavigationStartingEventHandler,
                      (ICoreWebView2 * sender, ICoreWebView2NavigationStartingEventArgs* args),
                      (sender, args))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2NavigationCompletedEventHandler,
                      (ICoreWebView2 * sender, ICoreWebView2NavigationCompletedEventArgs* args),
                      (sender, args))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2CallDevToolsProtocolMethodCompletedHandler,
                      (HRESULT result, LPCWSTR json), (result, json))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2DevToolsProtocolEventReceivedEventHandler,
                      (ICoreWebView2 * sender,
                       ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args),
                      (sender, args))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2WebResourceRequestedEventHandler,
                      (ICoreWebView2 * sender, ICoreWebView2WebResourceRequestedEventArgs* args),
                      (sender, args))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2WebMessageReceivedEventHandler,
                      (ICoreWebView2 * sender, ICoreWebView2WebMessageReceivedEventArgs* args),
                      (sender, args))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2PermissionRequestedEventHandler,
                      (ICoreWebView2 * sender, ICoreWebView2PermissionRequestedEventArgs* args),
                      (sender, args))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2BrowserProcessExitedEventHandler,
                      (ICoreWebView2Environment * sender,
                       ICoreWebView2BrowserProcessExitedEventArgs* args),
                      (sender, args))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2NewWindowRequestedEventHandler,
                      (ICoreWebView2 * sender, ICoreWebView2NewWindowRequestedEventArgs* args),
                      (sender, args))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2ScriptDialogOpeningEventHandler,
                      (ICoreWebView2 * sender, ICoreWebView2ScriptDialogOpeningEventArgs* args),
                      (sender, args))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2DownloadStartingEventHandler,
                      (ICoreWebView2 * sender, ICoreWebView2DownloadStartingEventArgs* args),
                      (sender, args))
TEVARA_WEBVIEW_INVOKE(ICoreWebView2AcceleratorKeyPressedEventHandler,
                      (ICoreWebView2Controller * sender,
                       ICoreWebView2AcceleratorKeyPressedEventArgs* args),
                      (sender, args))

#undef TEVARA_WEBVIEW_INVOKE

// The environment options: the additional browser arguments, the engine's
// default language, the target runtime version of the SDK the shell is built
// with, and no single sign-on with the system account (the SDK's defaults).
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  EnvironmentOptions(std::wstring browser_arguments, std::wstring target_version)
      : arguments_(std::move(browser_arguments)), target_version_(std::move(target_version)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return get(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return put(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    if (!value) return E_POINTER;
    if (language_.empty()) {  // the engine's default: the system's language
      *value = nullptr;
      return S_OK;
    }
    return get(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return get(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return put(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
    single_sign_on_ = value;
    return S_OK;
  }

 private:
  ~EnvironmentOptions() = default;

  static HRESULT get(const std::wstring& field, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = co_task_copy(&field);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT put(std::wstring& field, LPCWSTR value) {
    field = value ? value : L"";
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
  std::atomic<ULONG> refs_{1};
};

}  // namespace tevara::platform::windows
