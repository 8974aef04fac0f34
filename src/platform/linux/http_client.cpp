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

  Result<HttpResponse> get(const std::string& url, std::string_view accept,
                           const HttpLimits& limits) override {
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

    Transfer transfer{{}, limits.max_body_bytes, false};
    HttpResponse& response = transfer.response;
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
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // A stall is less than one byte per second for `stall` seconds.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limits.total.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlHttpClient::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = curl_easy_perform(c);
    if (transfer.too_long || code == CURLE_FILESIZE_EXCEEDED) {
      return fail("the response body is longer than " + std::to_string(limits.max_body_bytes) +
                  " bytes");
    }
    if (code != CURLE_OK) {
      return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return std::move(response);
  }

  void cancel() override { cancelled_ = true; }

 private:
  struct Transfer {
    HttpResponse response;
    std::uint64_t max_body_bytes;
    bool too_long;
  };

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::vector<std::uint8_t>* body = &transfer->response.body;
    if (size * count > transfer->max_body_bytes - body->size()) {
      transfer->too_long = true;
      return 0;  // curl ends the transfer
    }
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
