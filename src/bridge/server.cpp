// The bridge on top of cpp-httplib: the library's threads accept connections
// and read requests; each of its handlers queues the complete request for the
// one bridge thread and waits for the response.
#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#endif

#include "bridge/bridge.h"
#include "bridge/pipeline.h"

namespace tevara::bridge {
namespace {

// Listening sockets are exclusive: never SO_REUSEPORT (Linux) and, on Windows,
// SO_EXCLUSIVEADDRUSE instead of SO_REUSEADDR (which would let a second socket
// take over a port in use). Not inherited by child processes.
void exclusive_socket_options(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof(yes));
  SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
#else
  // Only lets the port be bound again while old connections are in TIME_WAIT.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  fcntl(sock, F_SETFD, fcntl(sock, F_GETFD) | FD_CLOEXEC);
#endif
}

bool expects_body(const std::string& method) {
  // The methods whose bodies the library reads; it leaves the others' unread.
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// A declared Content-Length above the cap (including one too large for 64 bits).
bool declares_too_much(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return false;
  const std::string value = req.get_header_value("Content-Length");
  std::uint64_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;  // the library reads it as 0
    if (length > (kMaxBodyBytes + 1)) return true;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length > kMaxBodyBytes;
}

// The headers the client sent: the library adds the peer and local addresses
// as pseudo-headers after the real ones, so the last of each such name is dropped.
std::vector<std::pair<std::string, std::string>> client_headers(const httplib::Request& req) {
  static constexpr std::string_view kAdded[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                                "LOCAL_PORT"};
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = req.headers.begin(); it != req.headers.end(); ++it) {
    bool added = false;
    for (std::string_view name : kAdded) {
      if (it->first == name && std::next(it) == req.headers.upper_bound(it->first)) added = true;
    }
    if (!added) out.emplace_back(it->first, it->second);
  }
  return out;
}

void empty_status(httplib::Response& res, int status) {
  res.status = status;
  res.headers.clear();
  res.body.clear();
}

}  // namespace

class BridgeServer::Impl {
 public:
  Impl(std::shared_ptr<AccessState> access, std::shared_ptr<BridgeHost> host)
      : access_(std::move(access)), host_(std::move(host)) {}

  ~Impl() { stop(); }

  // Binds the first free port of the range; false when none can be bound.
  bool bind(const BridgeOptions& options) {
    http_.set_socket_options(exclusive_socket_options);
    const auto timeout =
        std::chrono::duration_cast<std::chrono::microseconds>(options.read_timeout);
    http_.set_read_timeout(static_cast<time_t>(timeout.count() / 1000000),
                           static_cast<time_t>(timeout.count() % 1000000));
    http_.set_payload_max_length(kMaxBodyBytes);
    http_.set_keep_alive_max_count(1000);
    // Headers and body go out as separate writes: without this, Nagle's
    // algorithm and the client's delayed ACK add about 40 ms to every answer.
    http_.set_tcp_nodelay(true);
    http_.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    install_handlers();
    for (std::uint32_t port = options.first_port; port <= options.last_port; ++port) {
      if (http_.bind_to_port("127.0.0.1", static_cast<int>(port))) {
        port_ = static_cast<std::uint16_t>(port);
        return true;
      }
    }
    return false;
  }

  void start() {
    bridge_thread_ = std::thread([this] { bridge_loop(); });
    listen_thread_ = std::thread([this] { http_.listen_after_bind(); });
    // The library's stop() only works once its accept loop runs.
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    http_.stop();
    if (listen_thread_.joinable()) listen_thread_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    if (bridge_thread_.joinable()) bridge_thread_.join();
  }

  std::uint16_t port() const { return port_; }

 private:
  // Each open connection (idle keep-alive ones included) holds one library
  // thread; further connections wait for a free one.
  static constexpr std::size_t kConnectionThreads = 64;

  struct Job {
    RawRequest request;
    std::promise<BridgeResponse> response;
  };

  void install_handlers() {
    // Requests without a body the library would read (GET, HEAD, OPTIONS and
    // the rest) are handled here, before its routing; a declared body over
    // the cap is refused before any of it is read.
    http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (declares_too_much(req)) {
        empty_status(res, 413);
        return httplib::Server::HandlerResponse::Handled;
      }
      // A body is read only when one is announced; without Content-Length and
      // Transfer-Encoding the body is empty (the library would read to the
      // end of the connection).
      if (expects_body(req.method) &&
          (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      respond(req, std::string(), res);
      return httplib::Server::HandlerResponse::Handled;
    });
    // A client waiting for "100 Continue" before sending a body over the cap
    // gets the 413 at once instead.
    http_.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
      if (!declares_too_much(req)) return 100;
      empty_status(res, 413);
      return 413;
    });
    // Every path, including ones with line breaks.
    static const char kAnyPath[] = "[\\s\\S]*";
    const auto read_then_respond = [this](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
      std::string body;
      bool too_long = false;
      const auto receive = [&](const char* data, std::size_t size) {
        if (size > kMaxBodyBytes - body.size()) {
          too_long = true;
          return false;
        }
        body.append(data, size);
        return true;
      };
      // The library parses multipart bodies itself; their parts' contents
      // are the body then.
      const bool complete =
          req.is_multipart_form_data()
              ? reader([](const httplib::MultipartFormData&) { return true; }, receive)
              : reader(receive);
      if (!complete) return empty_status(res, too_long ? 413 : 400);
      respond(req, std::move(body), res);
    };
    http_.Post(kAnyPath, read_then_respond);
    http_.Put(kAnyPath, read_then_respond);
    http_.Patch(kAnyPath, read_then_respond);
    http_.Delete(kAnyPath, read_then_respond);
  }

  // Runs on a library thread: hands the complete request to the bridge thread
  // and waits for its response.
  void respond(const httplib::Request& req, std::string body, httplib::Response& res) {
    auto job = std::make_unique<Job>();
    job->request = RawRequest{req.method, req.target, client_headers(req), std::move(body)};
    std::future<BridgeResponse> answer = job->response.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    BridgeResponse response = answer.get();

    // Bodies are sent whole: a Range header must not cut them.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.status = response.status;
    res.headers.clear();
    for (auto& [name, value] : response.headers) res.headers.emplace(name, value);
    res.body = std::move(response.body);
  }

  void bridge_loop() {
    for (;;) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->response.set_value(handle_request(std::move(job->request), *access_, *host_));
    }
  }

  std::shared_ptr<AccessState> access_;
  std::shared_ptr<BridgeHost> host_;
  httplib::Server http_;
  std::uint16_t port_ = 0;
  std::thread listen_thread_;
  std::thread bridge_thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Job>> queue_;
  bool stopping_ = false;
  bool stopped_ = false;
};

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BridgeServer::~BridgeServer() = default;
std::uint16_t BridgeServer::port() const {
  return impl_->port();
}
void BridgeServer::stop() {
  impl_->stop();
}

std::unique_ptr<BridgeServer> start_bridge_server(std::shared_ptr<AccessState> access,
                                                  std::shared_ptr<BridgeHost> host,
                                                  const BridgeOptions& options) {
  auto impl = std::make_unique<BridgeServer::Impl>(std::move(access), std::move(host));
  if (!impl->bind(options)) return nullptr;
  impl->start();
  return std::make_unique<BridgeServer>(std::move(impl));
}

std::optional<std::uint16_t> start_bridge(std::shared_ptr<AccessState> access,
                                          std::shared_ptr<BridgeHost> host,
                                          std::uint16_t first_port, std::uint16_t last_port) {
  BridgeOptions options;
  options.first_port = first_port;
  options.last_port = last_port;
  auto server = start_bridge_server(std::move(access), std::move(host), options);
  if (!server) return std::nullopt;
  const std::uint16_t port = server->port();
  // The bridge lives until the process exits; it is never stopped.
  static auto* running = new std::vector<std::unique_ptr<BridgeServer>>();
  running->push_back(std::move(server));
  return port;
}

std::optional<std::uint16_t> start_bridge(std::shared_ptr<AccessState> access,
                                          std::shared_ptr<BridgeHost> host) {
  return start_bridge(std::move(access), std::move(host), kBridgeFirstPort, kBridgeLastPort);
}

}  // namespace tevara::bridge
