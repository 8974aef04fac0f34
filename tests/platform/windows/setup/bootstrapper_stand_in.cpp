// Stands in for Microsoft's WebView2 bootstrapper (MicrosoftEdgeWebview2Setup.exe),
// which downloads the runtime: records its arguments in
// C:\tevara-setup-test\bootstrapper.txt and registers a runtime version for the
// user, as the real one does once the runtime is installed.
#include <windows.h>

#include <cstdio>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
  CreateDirectoryW(L"C:\\tevara-setup-test", nullptr);
  if (FILE* f = _wfopen(L"C:\\tevara-setup-test\\bootstrapper.txt", L"wb")) {
    char text[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, arguments, -1, text, sizeof text - 1, nullptr, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\EdgeUpdate\\Clients\\"
                      L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                      0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    const wchar_t version[] = L"120.0.2210.91";
    RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version);
    RegCloseKey(key);
  }
  return 0;
}
