// HTTPS GET with WinHTTP, through the proxy of the user's Internet Options.
#include "platform/http_client.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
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
    return fail(Code::system, "no server certificate");
  }
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> server_guard(
      server, CertFreeCertificateContext);

  std::ifstream in(ca_file, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD der_size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &der_size, nullptr, nullptr)) {
    return fail(Code::system, "bad CA file");
  }
  std::vector<BYTE> der(der_size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &der_size, nullptr, nullptr)) {
    return fail(Code::system, "bad CA file");
  }
  PCCERT_CONTEXT ca =
      CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), der_size);
  if (ca == nullptr) return fail(Code::system, "bad CA file");
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> ca_guard(
      ca, CertFreeCertificateContext);

  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (extra == nullptr) return fail(Code::system, "no certificate store");
  std::unique_ptr<void, void (*)(HCERTSTORE)> store_guard(
      extra, [](HCERTSTORE s) { CertCloseStore(s, 0); });
  if (!CertAddCertificateContextToStore(extra, ca, CERT_STORE_ADD_ALWAYS, nullptr)) {
    return fail(Code::system, "no certificate store");
  }

  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, server, nullptr, extra, &chain_para, 0, nullptr, &chain)) {
    return fail(Code::system, "certificate chain failed");
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> chain_guard(
      chain, CertFreeCertificateChain);
  if (chain->cChain < 1 || chain->rgpChain[0]->cElement < 1)
    return fail(Code::system, "empty chain");
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  if (!CertCompareCertificate(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, root->pCertInfo,
                              ca->pCertInfo)) {
    return fail(Code::system, "certificate not issued by the trusted authority");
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
    return fail(Code::system, system_error("certificate check", status.dwError));
  }
  return {};
}

// The proxy for one URL from the current user's Internet Options, as the
// shop's browser uses them: an automatic configuration script or automatic
// detection first (WPAD, through WinHttpGetProxyForUrl), then the manual proxy
// with its bypass list; none: direct. Windows 7's API;
// `WINHTTP_ACCESS_TYPE_DEFAULT_PROXY` would read the separate "netsh winhttp"
// setting instead.
struct ProxyChoice {
  std::wstring proxy;  // empty: direct
  std::wstring bypass;
};

ProxyChoice internet_options_proxy(const std::wstring& user_agent, const std::wstring& url,
                                   int timeout_ms) {
  ProxyChoice choice;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return choice;  // no settings: direct
  const auto take = [](LPWSTR text) {
    std::wstring out = text != nullptr ? text : L"";
    if (text != nullptr) GlobalFree(text);
    return out;
  };
  bool answered = false;
  if (ie.fAutoDetect || ie.lpszAutoConfigUrl != nullptr) {
    InternetHandle resolver(WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (resolver.h != nullptr) {
      WinHttpSetTimeouts(resolver.h, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
      WINHTTP_AUTOPROXY_OPTIONS options{};
      if (ie.lpszAutoConfigUrl != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = ie.lpszAutoConfigUrl;
      }
      if (ie.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      if (WinHttpGetProxyForUrl(resolver.h, url.c_str(), &options, &info)) {
        answered = true;
        std::wstring proxy = take(info.lpszProxy);
        std::wstring bypass = take(info.lpszProxyBypass);
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
          choice = {std::move(proxy), std::move(bypass)};
        }
      }
    }
  }
  std::wstring proxy = take(ie.lpszProxy);
  std::wstring bypass = take(ie.lpszProxyBypass);
  take(ie.lpszAutoConfigUrl);
  if (!answered) choice = {std::move(proxy), std::move(bypass)};
  return choice;
}

// Where the body of one request goes.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Called once, before the first byte, with the status and, for a 206, the
  // first byte of its range; false refuses the body (the request fails).
  virtual Status begin(DWORD status, std::optional<std::uint64_t> range_start) = 0;
  virtual Status write(const std::uint8_t* data, std::size_t size) = 0;
};

class MemorySink : public BodySink {
 public:
  explicit MemorySink(std::uint64_t max) : max_(max) {}
  Status begin(DWORD, std::optional<std::uint64_t>) override { return {}; }
  Status write(const std::uint8_t* data, std::size_t size) override {
    if (size > max_ - body.size()) {
      return fail(Code::system,
                  "the response body is longer than " + std::to_string(max_) + " bytes");
    }
    body.insert(body.end(), data, data + size);
    return {};
  }
  std::vector<std::uint8_t> body;

 private:
  std::uint64_t max_;
};

// A file that may continue a part kept from an earlier request.
class FileSink : public BodySink {
 public:
  FileSink(HANDLE file, std::uint64_t kept, std::uint64_t max)
      : file_(file), kept_(kept), max_(max) {}
  Status begin(DWORD status, std::optional<std::uint64_t> range_start) override {
    std::uint64_t at = 0;
    if (status == 206 && kept_ > 0 && range_start == kept_) {
      at = kept_;
      resumed = true;
    } else if (status == 206) {
      // Another range than the one asked for: the next start begins anew.
      truncate(0);
      return fail(Code::system, "the server answered another range");
    } else if (status != 200) {
      discard_ = true;  // an error page: the kept part stays
      return {};
    }
    if (!truncate(at)) return fail(Code::system, system_error("SetEndOfFile", GetLastError()));
    size_ = at;
    return {};
  }
  Status write(const std::uint8_t* data, std::size_t size) override {
    if (discard_) return {};
    if (size > max_ - size_) {
      return fail(Code::system,
                  "the response body is longer than " + std::to_string(max_) + " bytes");
    }
    DWORD written = 0;
    if (!WriteFile(file_, data, static_cast<DWORD>(size), &written, nullptr) || written != size) {
      return fail(Code::system, system_error("WriteFile", GetLastError()));
    }
    size_ += size;
    return {};
  }
  bool resumed = false;

 private:
  bool truncate(std::uint64_t at) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(at);
    return SetFilePointerEx(file_, position, nullptr, FILE_BEGIN) && SetEndOfFile(file_);
  }
  HANDLE file_;
  std::uint64_t kept_;
  std::uint64_t max_;
  std::uint64_t size_ = 0;
  bool discard_ = false;
};

class WinHttpClient : public HttpClient {
 public:
  WinHttpClient(std::string user_agent, std::optional<std::filesystem::path> ca_file)
      : user_agent_(windows::wide(user_agent)), ca_file_(std::move(ca_file)) {}

  Result<HttpResponse> get(const std::string& url, std::string_view accept,
                           const HttpLimits& limits) override {
    MemorySink sink(limits.max_body_bytes);
    Result<int> status = perform(url, accept, limits, 0, sink);
    if (!status) return status.error();
    HttpResponse response;
    response.status = *status;
    response.body = std::move(sink.body);
    return response;
  }

  Result<DownloadResult> download(const std::string& url, std::string_view accept,
                                  const HttpLimits& limits,
                                  const std::filesystem::path& file) override {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return fail(Code::system, system_error("CreateFileW", GetLastError()));
    std::unique_ptr<void, BOOL (*)(HANDLE)> guard(handle, CloseHandle);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size))
      return fail(Code::system, system_error("GetFileSizeEx", GetLastError()));
    std::uint64_t kept = static_cast<std::uint64_t>(size.QuadPart);
    // A kept part as long as the cap cannot be continued.
    if (kept >= limits.max_body_bytes) kept = 0;
    FileSink sink(handle, kept, limits.max_body_bytes);
    Result<int> status = perform(url, accept, limits, kept, sink);
    if (!status) return status.error();
    return DownloadResult{*status, sink.resumed};
  }

  void cancel() override { cancelled_ = true; }

 private:
  Result<int> perform(const std::string& url, std::string_view accept, const HttpLimits& limits,
                      std::uint64_t range_from, BodySink& sink) {
    if (cancelled_) return fail(Code::cancelled);
    const ULONGLONG start = GetTickCount64();
    std::wstring wide_url = windows::wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
      return fail(Code::system, system_error("WinHttpCrackUrl", GetLastError()));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS)
      return fail(Code::system, "only https URLs are fetched");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    // The "user-agent" header comes from the session, and so does the proxy,
    // chosen for this URL from the user's Internet Options.
    const int connect_ms = static_cast<int>(1000 * limits.connect.count());
    const ProxyChoice proxy = internet_options_proxy(user_agent_, wide_url, connect_ms);
    InternetHandle session(
        proxy.proxy.empty()
            ? WinHttpOpen(user_agent_.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0)
            : WinHttpOpen(user_agent_.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.proxy.c_str(),
                          proxy.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy.bypass.c_str(),
                          0));
    if (session.h == nullptr)
      return fail(Code::system, system_error("WinHttpOpen", GetLastError()));
    // Name resolution and connection, sending, and each wait for data (no
    // byte within the rate window fails at once).
    const int window_ms = static_cast<int>(1000 * limits.rate_window.count());
    WinHttpSetTimeouts(session.h, connect_ms, connect_ms, window_ms, window_ms);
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
    if (connection.h == nullptr)
      return fail(Code::system, system_error("WinHttpConnect", GetLastError()));
    InternetHandle request(WinHttpOpenRequest(connection.h, L"GET", target.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              WINHTTP_FLAG_SECURE));
    if (request.h == nullptr)
      return fail(Code::system, system_error("WinHttpOpenRequest", GetLastError()));
    if (ca_file_) {
      // The test authority is checked by hand below, names and dates included.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    std::wstring headers = L"accept: " + windows::wide(accept) + L"\r\n";
    if (range_from > 0) headers += L"Range: bytes=" + std::to_wstring(range_from) + L"-\r\n";
    if (!WinHttpAddRequestHeaders(request.h, headers.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return fail(Code::system, system_error("WinHttpAddRequestHeaders", GetLastError()));
    }
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
      return fail(Code::system, system_error("request", GetLastError()));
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
        return trusted.error();
      }
    }

    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return fail(Code::system, system_error("WinHttpQueryHeaders", GetLastError()));
    }
    std::optional<std::uint64_t> range_start;
    if (status == 206) {
      wchar_t range[128] = {};
      DWORD range_size = sizeof range;
      if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX,
                              range, &range_size, WINHTTP_NO_HEADER_INDEX) &&
          std::wcsncmp(range, L"bytes ", 6) == 0) {
        std::uint64_t first = 0;
        std::size_t i = 6;
        bool digits = false;
        while (range[i] >= L'0' && range[i] <= L'9' && first < (1ull << 50)) {
          first = first * 10 + static_cast<std::uint64_t>(range[i++] - L'0');
          digits = true;
        }
        if (digits && range[i] == L'-') range_start = first;
      }
    }
    if (Status begun = sink.begin(status, range_start); !begun) return begun.error();
    // A body that ends before its announced length is a connection lost, not
    // a whole file.
    std::optional<std::uint64_t> announced;
    {
      wchar_t length[32] = {};
      DWORD length_size = sizeof length;
      if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                              length, &length_size, WINHTTP_NO_HEADER_INDEX)) {
        announced = std::wcstoull(length, nullptr, 10);
      }
    }
    std::uint64_t received = 0;

    // The minimum rate, measured over consecutive windows.
    ULONGLONG window_start = GetTickCount64();
    std::uint64_t window_bytes = 0;
    const ULONGLONG window_length = 1000ull * limits.rate_window.count();
    const std::uint64_t window_minimum =
        static_cast<std::uint64_t>(limits.min_rate) * limits.rate_window.count();
    std::vector<std::uint8_t> buffer;
    while (true) {
      if (cancelled_) return fail(Code::cancelled);
      const ULONGLONG now = GetTickCount64();
      if (limits.total.count() > 0 && now - start > 1000ull * limits.total.count()) {
        return fail(Code::system, "the response took too long");
      }
      if (now - window_start >= window_length) {
        if (window_bytes < window_minimum)
          return fail(Code::system, "the transfer is slower than the minimum");
        window_start = now;
        window_bytes = 0;
      }
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.h, &available)) {
        return fail(Code::system, system_error("WinHttpQueryDataAvailable", GetLastError()));
      }
      if (available == 0) break;
      buffer.resize(std::min<DWORD>(available, 1u << 20));
      DWORD read = 0;
      if (!WinHttpReadData(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
        return fail(Code::system, system_error("WinHttpReadData", GetLastError()));
      }
      if (read == 0) break;
      if (Status written = sink.write(buffer.data(), read); !written) return written.error();
      window_bytes += read;
      received += read;
    }
    if (announced && received < *announced) {
      return fail(Code::system, "the connection closed before the body ended");
    }
    return static_cast<int>(status);
  }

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
