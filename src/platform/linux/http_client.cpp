// HTTPS GET with libcurl. libcurl reads the proxy variables of the
// environment (https_proxy, no_proxy) itself.
#include "platform/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Where the body of one transfer goes: memory, or a file that may continue a
// kept part.
struct Transfer {
  std::uint64_t max_body_bytes = 0;
  // The final answer's status and, for a 206, the first byte of its range.
  long status = 0;
  std::optional<std::uint64_t> range_start;
  bool started = false;  // the first body byte was seen
  bool too_long = false;
  bool failed_write = false;
  // Memory.
  std::vector<std::uint8_t>* body = nullptr;
  // File: its descriptor and the bytes kept before this transfer.
  int fd = -1;
  std::uint64_t kept = 0;
  std::uint64_t size = 0;  // bytes in the file now
  bool resumed = false;
};

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient(std::string user_agent, std::optional<std::filesystem::path> ca_file)
      : user_agent_(std::move(user_agent)), ca_file_(std::move(ca_file)) {
    std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpResponse> get(const std::string& url, std::string_view accept,
                           const HttpLimits& limits) override {
    HttpResponse response;
    Transfer transfer;
    transfer.max_body_bytes = limits.max_body_bytes;
    transfer.body = &response.body;
    Status done = perform(url, accept, limits, 0, transfer);
    if (!done) return done.error();
    response.status = static_cast<int>(transfer.status);
    return response;
  }

  Result<DownloadResult> download(const std::string& url, std::string_view accept,
                                  const HttpLimits& limits,
                                  const std::filesystem::path& file) override {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(Code::system, std::string("open: ") + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return fail(Code::system, "the download file is not a regular file");
    }
    Transfer transfer;
    transfer.max_body_bytes = limits.max_body_bytes;
    transfer.fd = fd;
    transfer.kept = static_cast<std::uint64_t>(st.st_size);
    // A kept part as long as the cap cannot be continued.
    if (transfer.kept >= limits.max_body_bytes) transfer.kept = 0;
    transfer.size = static_cast<std::uint64_t>(st.st_size);
    Status done = perform(url, accept, limits, transfer.kept, transfer);
    const bool closed = close(fd) == 0;
    if (!done) return done.error();
    if (!closed) return fail(Code::system, std::string("close: ") + std::strerror(errno));
    return DownloadResult{static_cast<int>(transfer.status), transfer.resumed};
  }

  void cancel() override { cancelled_ = true; }

 private:
  Status perform(const std::string& url, std::string_view accept, const HttpLimits& limits,
                 std::uint64_t range_from, Transfer& transfer) {
    if (!is_https(url)) return fail(Code::system, "only https URLs are fetched");
    if (cancelled_) return fail(Code::cancelled);
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail(Code::system, "cannot start a request");

    // The two headers of our own; naming "accept" replaces curl's default
    // "Accept: */*", and curl sends no user agent unless given one.
    curl_slist* raw = nullptr;
    raw = curl_slist_append(raw, ("accept: " + std::string(accept)).c_str());
    raw = curl_slist_append(raw, ("user-agent: " + user_agent_).c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw, curl_slist_free_all);
    if (!headers) return fail(Code::system, "cannot start a request");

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
    const std::string range = std::to_string(range_from) + "-";
    // Set by hand rather than as a resume, so that a server that ignores
    // ranges (a 200 with the whole body) is still read.
    if (range_from > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CurlHttpClient::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CurlHttpClient::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // The minimum rate: curl's average over the window.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.min_rate));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.rate_window.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limits.total.count()));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlHttpClient::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = curl_easy_perform(c);
    if (transfer.too_long) {
      return fail(Code::system, "the response body is longer than " +
                                    std::to_string(transfer.max_body_bytes) + " bytes");
    }
    if (transfer.failed_write)
      return fail(Code::system, std::string("write: ") + std::strerror(errno));
    if (code != CURLE_OK) {
      return fail(Code::system,
                  error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.status);
    return {};
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {  // a new answer (after a redirect, say)
      const std::size_t space = line.find(' ');
      transfer->status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
      transfer->range_start.reset();
    } else if (starts_with_nocase(line, "content-range:")) {
      std::string_view value = line.substr(14);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (starts_with_nocase(value, "bytes ")) {
        std::uint64_t start = 0;
        std::size_t i = 6;
        bool digits = false;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9' && start < (1ull << 50)) {
          start = start * 10 + static_cast<std::uint64_t>(value[i++] - '0');
          digits = true;
        }
        if (digits && i < value.size() && value[i] == '-') transfer->range_start = start;
      }
    }
    return size * count;
  }

  // Decides, at the first body byte, where the body goes in a file: after the
  // kept part for a 206 that continues it, from the start for a 200.
  static bool start_file(Transfer& t) {
    t.started = true;
    std::uint64_t at = 0;
    if (t.status == 206 && t.range_start == t.kept && t.kept > 0) {
      at = t.kept;
      t.resumed = true;
    } else if (t.status == 206) {
      // A range that does not continue the kept part: the next start begins anew.
      if (ftruncate(t.fd, 0) != 0) t.failed_write = true;
      return false;
    } else if (t.status != 200) {
      return false;  // not a body for this file
    }
    if (ftruncate(t.fd, static_cast<off_t>(at)) != 0 ||
        lseek(t.fd, static_cast<off_t>(at), SEEK_SET) < 0) {
      t.failed_write = true;
      return false;
    }
    t.size = at;
    return true;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->body != nullptr) {
      if (n > t->max_body_bytes - t->body->size()) {
        t->too_long = true;
        return 0;  // curl ends the transfer
      }
      try {
        t->body->insert(t->body->end(), data, data + n);
      } catch (const std::bad_alloc&) {
        return 0;  // out of memory: curl ends the transfer
      }
      return n;
    }
    if (!t->started && !start_file(*t)) {
      // Another status's body (an error page) goes nowhere; a 206 for
      // another range ends the transfer and keeps the file.
      if (t->failed_write || t->status == 206) return 0;
    }
    if (t->status != 200 && !t->resumed) return n;
    if (n > t->max_body_bytes - t->size) {
      t->too_long = true;
      return 0;
    }
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = write(t->fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        t->failed_write = true;
        return 0;
      }
      done += static_cast<std::size_t>(w);
    }
    t->size += n;
    return n;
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
