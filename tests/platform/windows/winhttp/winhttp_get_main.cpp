// The update task's HTTP client (WinHTTP) under Wine, driven by winhttp_test.sh:
//   tevara_winhttp_get.exe --trust CERT.pem     adds the certificate to the
//                                                user's Root store of the prefix
//   tevara_winhttp_get.exe URL ACCEPT            one GET; prints "status N bytes M"
//                                                or "error TEXT"
//   tevara_winhttp_get.exe --download URL FILE   the installer download into FILE,
//                                                resuming what FILE holds; prints
//                                                "status N resumed R" or "error TEXT"
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/build_config.h"
#include "platform/http_client.h"
#include "platform/installer.h"

int main() {
  const std::vector<std::string> args = tevara::platform::own_arguments();
  if (args.size() == 2 && args[0] == "--trust") {
    std::ifstream in(args[1], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         nullptr, &size, nullptr, nullptr);
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr)) {
      std::printf("error bad certificate\n");
      return 1;
    }
    HCERTSTORE root =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    const bool added = root != nullptr &&
                       CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (root != nullptr) CertCloseStore(root, 0);
    std::printf(added ? "trusted\n" : "error not added\n");
    return added ? 0 : 1;
  }
  auto client = tevara::platform::make_http_client("tevara-desktop-update/" TEVARA_VERSION);
  if (args.size() == 3 && args[0] == "--download") {
    // The installer download's limits, with the rate window shortened.
    tevara::platform::HttpLimits limits;
    limits.max_body_bytes = 64u << 20;
    limits.rate_window = std::chrono::seconds(10);
    limits.min_rate = 1024;
    const auto got = client->download(args[1], "application/octet-stream", limits,
                                      std::filesystem::path(args[2]));
    if (!got) {
      std::printf("error %s\n", got.error().text().c_str());
      return 1;
    }
    std::printf("status %d resumed %d\n", got->status, got->resumed ? 1 : 0);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--ie-proxy") {
    // The current user's Internet Options as WinHTTP reports them.
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
      std::printf("error %lu\n", GetLastError());
      return 1;
    }
    std::printf("auto-detect %d script %ls proxy %ls bypass %ls\n", ie.fAutoDetect ? 1 : 0,
                ie.lpszAutoConfigUrl ? ie.lpszAutoConfigUrl : L"-",
                ie.lpszProxy ? ie.lpszProxy : L"-", ie.lpszProxyBypass ? ie.lpszProxyBypass : L"-");
    return 0;
  }
  if (args.size() != 2) {
    std::printf("usage: tevara_winhttp_get URL ACCEPT | --download URL FILE | --trust CERT.pem\n");
    return 2;
  }
  // The manifest request's limits: 1 MiB, and the client's default times.
  tevara::platform::HttpLimits limits;
  limits.max_body_bytes = 1u << 20;
  const auto response = client->get(args[0], args[1], limits);
  if (!response) {
    std::printf("error %s\n", response.error().text().c_str());
    return 1;
  }
  std::printf("status %d bytes %zu\n", response->status, response->body.size());
  return 0;
}
