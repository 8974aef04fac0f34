// A WebView2Loader.dll double for the one answer the real loader was not seen
// to give under Wine: success without a version text.
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (version) *version = nullptr;
  return S_OK;
}
