// HTTPS GET with WinHTTP.
#include "platform/http_client.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>

namespace tevara::platform {
namespace {

std::string system_error(const char* what, DWORD code) {
  return std::string(what) + " failed (" + std::to_string(code) + ")";
}

struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

// The server's certificate must chain to the certificate in `ca_file` and
// pass the TLS server policy for `host` (names, dates, usage).
Status check_against_ca(HINTERNET request, const std::wstring& host,
                        const std::filesystem::path& ca_file) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) ||
      server == nullptr) {
    return fail("no server certificate");
  }
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> server_guard(
      server, CertFreeCertificateContext);

  std::ifstream in(ca_file, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD der_size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &der_size, nullptr, nullptr)) {
    return fail("bad CA file");
  }
  std::vector<BYTE> der(der_size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &der_size, nullptr, nullptr)) {
    return fail("bad CA file");
  }
  PCCERT_CONTEXT ca =
      CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), der_size);
  if (ca == nullptr) return fail("bad CA file");
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> ca_guard(
      ca, CertFreeCertificateContext);

  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (extra == nullptr) return fail("no certificate store");
  std::unique_ptr<void, void (*)(HCERTSTORE)> store_guard(
      extra, [](HCERTSTORE s) { CertCloseStore(s, 0); });
  if (!CertAddCertificateContextToStore(extra, ca, CERT_STORE_ADD_ALWAYS, nullptr)) {
    return fail("no certificate store");
  }

  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, server, nullptr, extra, &chain_para, 0, nullptr, &chain)) {
    return fail("certificate chain failed");
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> chain_guard(
      chain, CertFreeCertificateChain);
  if (chain->cChain < 1 || chain->rgpChain[0]->cElement < 1) return fail("empty chain");
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  if (!CertCompareCertificate(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, root->pCertInfo,
                              ca->pCertInfo)) {
    return fail("certificate not issued by the trusted authority");
  }

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;  // the root is the CA file's, checked above
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) ||
      status.dwError != 0) {
    return fail(system_error("certificate check", status.dwError));
  }
  return {};
}

class WinHttpClient : public HttpClient {
 public:
  WinHttpClient(std::string user_agent, std::optional<std::filesystem::path> ca_file)
      : user_agent_(windows::wide(user_agent)), ca_file_(std::move(ca_file)) {}

  Result<HttpResponse> get(const std::string& url, std::string_view accept) override {
    if (cancelled_) return fail("cancelled");
    std::wstring wide_url = windows::wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
      return fail(system_error("WinHttpCrackUrl", GetLastError()));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail("only https URLs are fetched");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    // The "user-agent" header comes from the session; no proxy settings of our own.
    InternetHandle session(WinHttpOpen(user_agent_.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.h == nullptr) return fail(system_error("WinHttpOpen", GetLastError()));
    // Windows 7 offers TLS 1.2 only when asked.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    if (!WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    // Redirects from https to http are never followed.
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(session.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);

    InternetHandle connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (connection.h == nullptr) return fail(system_error("WinHttpConnect", GetLastError()));
    InternetHandle request(WinHttpOpenRequest(connection.h, L"GET", target.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              WINHTTP_FLAG_SECURE));
    if (request.h == nullptr) return fail(system_error("WinHttpOpenRequest", GetLastError()));
    if (ca_file_) {
      // The test authority is checked by hand below, names and dates included.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    const std::wstring header = L"accept: " + windows::wide(accept) + L"\r\n";
    if (!WinHttpAddRequestHeaders(request.h, header.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return fail(system_error("WinHttpAddRequestHeaders", GetLastError()));
    }
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
      return fail(system_error("request", GetLastError()));
    }
    if (ca_file_) {
      // After redirects the certificate is that of the last server.
      std::wstring final_host = host;
      DWORD length = 0;
      WinHttpQueryOption(request.h, WINHTTP_OPTION_URL, nullptr, &length);
      if (length > 0) {
        std::wstring final_url(length / sizeof(wchar_t), L'\0');
        if (WinHttpQueryOption(request.h, WINHTTP_OPTION_URL, final_url.data(), &length)) {
          final_url.resize(length / sizeof(wchar_t));
          URL_COMPONENTS fp{};
          fp.dwStructSize = sizeof fp;
          fp.dwHostNameLength = static_cast<DWORD>(-1);
          if (WinHttpCrackUrl(final_url.c_str(), static_cast<DWORD>(final_url.size()), 0, &fp)) {
            final_host.assign(fp.lpszHostName, fp.dwHostNameLength);
          }
        }
      }
      if (Status trusted = check_against_ca(request.h, final_host, *ca_file_); !trusted) {
        return fail(trusted.error());
      }
    }

    HttpResponse response;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return fail(system_error("WinHttpQueryHeaders", GetLastError()));
    }
    response.status = static_cast<int>(status);
    while (true) {
      if (cancelled_) return fail("cancelled");
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.h, &available)) {
        return fail(system_error("WinHttpQueryDataAvailable", GetLastError()));
      }
      if (available == 0) break;
      const std::size_t at = response.body.size();
      response.body.resize(at + available);
      DWORD read = 0;
      if (!WinHttpReadData(request.h, response.body.data() + at, available, &read)) {
        return fail(system_error("WinHttpReadData", GetLastError()));
      }
      response.body.resize(at + read);
      if (read == 0) break;
    }
    return response;
  }

  void cancel() override {
    cancelled_ = true;
  }

 private:
  std::wstring user_agent_;
  std::optional<std::filesystem::path> ca_file_;
  std::atomic<bool> cancelled_ = false;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(std::string user_agent,
                                             std::optional<std::filesystem::path> ca_file) {
  return std::make_unique<WinHttpClient>(std::move(user_agent), std::move(ca_file));
}

}  // namespace tevara::platform
