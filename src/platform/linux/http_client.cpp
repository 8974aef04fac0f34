// HTTPS GET with libcurl.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace tevara::platform {
namespace {

std::once_flag g_curl_init;

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient(std::string user_agent, std::optional<std::filesystem::path> ca_file)
      : user_agent_(std::move(user_agent)), ca_file_(std::move(ca_file)) {
    std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpResponse> get(const std::string& url, std::string_view accept) override {
    if (!is_https(url)) return fail("only https URLs are fetched");
    if (cancelled_) return fail("cancelled");
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("cannot start a request");

    // The two headers of our own; naming "accept" replaces curl's default
    // "Accept: */*", and curl sends no user agent unless given one.
    curl_slist* raw = nullptr;
    raw = curl_slist_append(raw, ("accept: " + std::string(accept)).c_str());
    raw = curl_slist_append(raw, ("user-agent: " + user_agent_).c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw, curl_slist_free_all);
    if (!headers) return fail("cannot start a request");

    HttpResponse response;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (ca_file_) {
      curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_->c_str());
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CurlHttpClient::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlHttpClient::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
      return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }

  void cancel() override { cancelled_ = true; }

 private:
  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::vector<std::uint8_t>*>(user);
    try {
      body->insert(body->end(), data, data + size * count);
    } catch (...) {
      return 0;  // out of memory: curl ends the transfer
    }
    return size * count;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlHttpClient*>(user)->cancelled_ ? 1 : 0;
  }

  std::string user_agent_;
  std::optional<std::filesystem::path> ca_file_;
  std::atomic<bool> cancelled_ = false;
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(std::string user_agent,
                                             std::optional<std::filesystem::path> ca_file) {
  return std::make_unique<CurlHttpClient>(std::move(user_agent), std::move(ca_file));
}

}  // namespace tevara::platform
