// The bridge's listener on Boost.Asio: one event-loop thread does all the
// connection I/O (accepting, framing, timers, writing answers); complete,
// admitted requests go through a queue to the one bridge thread, which runs
// the endpoints one at a time in arrival order and posts each answer back.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#endif

#include "bridge/bridge.h"
#include "bridge/framing.h"
#include "bridge/pipeline.h"

namespace tevara::bridge {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// A chunked body's size is unknown: it reserves the whole limit (and the one
// byte past it that makes it too long).
constexpr std::size_t kChunkedReservation = kMaxBodyBytes + 1;
constexpr std::size_t kHeadReadBytes = 4096;
constexpr std::size_t kBodyReadBytes = 256u << 10;
// Bytes drained after a closing answer before the connection is reset.
constexpr std::size_t kLingerBytes = 1u << 20;

#ifdef _WIN32
void not_inherited(SOCKET handle) {
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}
#else
void not_inherited(int handle) {
  fcntl(handle, F_SETFD, fcntl(handle, F_GETFD) | FD_CLOEXEC);
}
#endif

}  // namespace

class Connection;

class BridgeServer::Impl {
 public:
  Impl(std::shared_ptr<AccessState> access, std::shared_ptr<BridgeHost> host,
       const BridgeOptions& options);
  ~Impl() { stop(); }

  bool bind();
  void start();
  void stop();
  std::uint16_t port() const { return port_; }

  // Event-loop side, used by the connections.
  const BridgeOptions& options() const { return options_; }
  const HeadLimits& head_limits() const { return head_limits_; }
  const AccessState& access() const { return *access_; }
  asio::io_context& io() { return io_; }
  void reserve_body(const std::shared_ptr<Connection>& connection, std::size_t bytes);
  void release_body(std::size_t bytes);
  void removed(std::uint64_t id);
  // Bridge-thread side.
  void enqueue(std::shared_ptr<Connection> connection, RawRequest request, std::string origin,
               bool head_only, bool close);

 private:
  struct Job {
    std::shared_ptr<Connection> connection;
    RawRequest request;
    std::string origin;
    bool head_only;
    bool close;
  };
  struct Waiter {
    std::weak_ptr<Connection> connection;
    std::size_t bytes;
  };

  void accept();
  void on_accept(tcp::socket socket);
  bool make_room(std::uint64_t newest);
  void grant_waiters();
  void bridge_loop();

  std::shared_ptr<AccessState> access_;
  std::shared_ptr<BridgeHost> host_;
  BridgeOptions options_;
  HeadLimits head_limits_;

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  tcp::acceptor acceptor_{io_};
  asio::steady_timer accept_retry_{io_};
  std::uint16_t port_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;  // oldest first
  std::uint64_t next_id_ = 0;
  bool accept_paused_ = false;
  bool shutting_down_ = false;
  std::size_t budget_left_;
  std::deque<Waiter> waiters_;

  std::thread io_thread_;
  std::thread bridge_thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  bool stopped_ = false;
};

// One client connection, owned by the event loop.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Phase {
    kIdle,           // no byte of the next request yet
    kHead,           // reading the head
    kWaitingBudget,  // admitted, waiting for its body to fit the budget (nothing read)
    kBody,           // reading the body
    kHandling,       // on the bridge thread; nothing read meanwhile
    kWriting,        // sending an answer
    kLingering,      // answered and closing: draining unread bytes, parsing none
    kClosed,
  };

  Connection(BridgeServer::Impl& server, tcp::socket socket, std::uint64_t id)
      : server_(server),
        socket_(std::move(socket)),
        timer_(server.io()),
        id_(id),
        framer_(server.head_limits()) {}

  std::uint64_t id() const { return id_; }
  Phase phase() const { return phase_; }
  Clock::time_point phase_since() const { return phase_since_; }

  void start() {
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    not_inherited(socket_.native_handle());
    enter(Phase::kIdle);
    arm(server_.options().keep_alive_idle);
    read();
  }

  // Ends the connection at once (eviction, shutdown).
  void close() {
    if (phase_ == Phase::kClosed) return;
    if (phase_ != Phase::kHandling) release_budget();
    enter(Phase::kClosed);
    timer_.cancel();
    error_code ec;
    socket_.close(ec);
    server_.removed(id_);
  }

  void budget_granted() {
    if (phase_ != Phase::kWaitingBudget) return;
    start_body();
  }

  // The bridge thread's answer.
  void deliver(std::string bytes, bool close_after) {
    release_budget();
    if (phase_ != Phase::kHandling) return;  // closed meanwhile
    write(std::move(bytes), close_after);
  }

 private:
  void enter(Phase phase) {
    phase_ = phase;
    phase_since_ = Clock::now();
  }

  void arm(std::chrono::milliseconds after) {
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation = ++timer_generation_](error_code ec) {
      if (!ec && generation == self->timer_generation_) self->on_timeout();
    });
  }
  void disarm() {
    ++timer_generation_;
    timer_.cancel();
  }

  void on_timeout() {
    switch (phase_) {
      case Phase::kIdle:
      case Phase::kLingering:
      case Phase::kWriting:
        close();
        break;
      case Phase::kHead:
        answer_and_close(framing_answer(408));
        break;
      case Phase::kBody:
        answer_and_close(framing_answer(400));
        break;
      default:
        break;
    }
  }

  void read() {
    const std::size_t want =
        phase_ == Phase::kBody || phase_ == Phase::kLingering ? kBodyReadBytes : kHeadReadBytes;
    socket_.async_read_some(
        buffer_.prepare(want),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(error_code ec, std::size_t n) {
    if (phase_ == Phase::kClosed) return;
    if (phase_ == Phase::kLingering) {
      // Drained, never parsed; a client that streams on is cut off.
      drained_ += n;
      if (ec || drained_ > kLingerBytes) return close();
      return read();
    }
    if (ec) {
      // The peer went away (or sent a reset): nothing to answer.
      return close();
    }
    buffer_.commit(n);
    advance();
  }

  std::string_view buffered() const {
    const auto data = buffer_.data();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  // Runs the framer over the buffered bytes; reads more when it needs them.
  void advance() {
    for (;;) {
      if (phase_ == Phase::kIdle) {
        if (buffer_.size() == 0) return read();
        enter(Phase::kHead);
        arm(server_.options().head_deadline);
      }
      const RequestFramer::Step step = framer_.parse(buffered());
      buffer_.consume(step.consumed);
      switch (step.event) {
        case RequestFramer::Event::kNeedMore:
          if (phase_ == Phase::kBody) arm(server_.options().read_timeout);
          return read();
        case RequestFramer::Event::kError:
          return answer_and_close(framing_answer(framer_.error_status()));
        case RequestFramer::Event::kHead:
          if (!on_head()) return;
          continue;
        case RequestFramer::Event::kComplete:
          return submit();
      }
    }
  }

  // The verdict on the head; false when the connection waits or is answered.
  bool on_head() {
    Admission admission = admit(framer_.request(), server_.access());
    if (admission.refusal) {
      // Its body is never read.
      const bool head_only = framer_.info().is_head;
      answer_and_close(serialize_response(*admission.refusal, head_only, true));
      return false;
    }
    origin_ = std::move(admission.origin);
    const RequestHeadInfo& info = framer_.info();
    if (!info.has_body()) {
      framer_.begin_body();
      return true;
    }
    disarm();
    enter(Phase::kWaitingBudget);
    const std::size_t bytes =
        info.chunked ? kChunkedReservation : static_cast<std::size_t>(*info.content_length);
    server_.reserve_body(shared_from_this(), bytes);
    return false;
  }

  void start_body() {
    enter(Phase::kBody);
    framer_.begin_body();
    arm(server_.options().read_timeout);
    if (framer_.info().expects_continue) {
      // The client waits for this before it sends the body.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                          if (self->phase_ != Phase::kBody) return;
                          if (ec) return self->close();
                          self->advance();
                        });
      return;
    }
    advance();
  }

  void submit() {
    disarm();
    enter(Phase::kHandling);
    const RequestHeadInfo& info = framer_.info();
    server_.enqueue(shared_from_this(), std::move(framer_.request()), std::move(origin_),
                    info.is_head, !info.keep_alive);
  }

  void write(std::string bytes, bool close_after) {
    enter(Phase::kWriting);
    arm(server_.options().read_timeout);
    out_ = std::move(bytes);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), close_after](error_code ec, std::size_t) {
                        self->on_written(ec, close_after);
                      });
  }

  void on_written(error_code ec, bool close_after) {
    if (phase_ != Phase::kWriting) return;
    out_.clear();
    if (ec) return close();
    if (close_after) return linger();
    // The next request, which may already be buffered (pipelining).
    framer_.reset();
    enter(Phase::kIdle);
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    arm(server_.options().keep_alive_idle);
    advance();
  }

  // An answer after which nothing more of this connection is parsed.
  void answer_and_close(std::string bytes) {
    release_budget();
    write(std::move(bytes), true);
  }

  void linger() {
    enter(Phase::kLingering);
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    buffer_.clear();
    buffer_.shrink_to_fit();
    arm(server_.options().linger);
    read();
  }

  void release_budget() {
    if (reserved_ == 0) return;
    const std::size_t bytes = reserved_;
    reserved_ = 0;
    server_.release_body(bytes);
  }

  friend class BridgeServer::Impl;

  BridgeServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t timer_generation_ = 0;
  std::uint64_t id_;
  Phase phase_ = Phase::kIdle;
  Clock::time_point phase_since_ = Clock::now();
  boost::beast::flat_buffer buffer_;
  RequestFramer framer_;
  std::string origin_;
  std::string out_;
  std::size_t reserved_ = 0;
  std::size_t drained_ = 0;
};

BridgeServer::Impl::Impl(std::shared_ptr<AccessState> access, std::shared_ptr<BridgeHost> host,
                         const BridgeOptions& options)
    : access_(std::move(access)), host_(std::move(host)), options_(options) {
  head_limits_.max_line_bytes = options_.max_line_bytes;
  head_limits_.max_head_bytes = options_.max_head_bytes;
  head_limits_.max_header_count = options_.max_header_count;
  options_.body_budget = std::max(options_.body_budget, kChunkedReservation);
  options_.max_connections = std::max<std::size_t>(options_.max_connections, 2);
  budget_left_ = options_.body_budget;
}

bool BridgeServer::Impl::bind() {
  for (std::uint32_t port = options_.first_port; port <= options_.last_port; ++port) {
    error_code ec;
    tcp::acceptor acceptor(io_);
    acceptor.open(tcp::v4(), ec);
    if (ec) continue;
    not_inherited(acceptor.native_handle());
    // Exclusive: never SO_REUSEPORT (Linux) and, on Windows, SO_EXCLUSIVEADDRUSE
    // instead of SO_REUSEADDR (which would let a second socket take over a
    // port in use). On Linux SO_REUSEADDR only allows binding again while old
    // connections are in TIME_WAIT.
    int yes = 1;
#ifdef _WIN32
    setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
    setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
    acceptor.bind({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}, ec);
    if (ec) continue;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    acceptor_ = std::move(acceptor);
    port_ = static_cast<std::uint16_t>(port);
    return true;
  }
  return false;
}

void BridgeServer::Impl::start() {
  accept();
  bridge_thread_ = std::thread([this] { bridge_loop(); });
  io_thread_ = std::thread([this] { io_.run(); });
}

void BridgeServer::Impl::stop() {
  if (stopped_ || !io_thread_.joinable()) return;
  stopped_ = true;
  asio::post(io_, [this] {
    shutting_down_ = true;
    error_code ec;
    acceptor_.close(ec);
    accept_retry_.cancel();
    auto connections = connections_;
    for (auto& [id, connection] : connections) connection->close();
    work_.reset();
  });
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  bridge_thread_.join();
  io_thread_.join();
  // Answers posted after the loop ended: their connections are closed.
  io_.restart();
  io_.run();
  connections_.clear();
}

void BridgeServer::Impl::accept() {
  if (shutting_down_) return;
  acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
    if (shutting_down_) return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken:
      // try again shortly rather than spin.
      if (ec == asio::error::operation_aborted) return;
      accept_retry_.expires_after(std::chrono::milliseconds(50));
      accept_retry_.async_wait([this](error_code wait_ec) {
        if (!wait_ec) accept();
      });
      return;
    }
    on_accept(std::move(socket));
    if (!accept_paused_) accept();
  });
}

void BridgeServer::Impl::on_accept(tcp::socket socket) {
  const std::uint64_t id = next_id_++;
  auto connection = std::make_shared<Connection>(*this, std::move(socket), id);
  connections_.emplace(id, connection);
  connection->start();
  // Past the cap with every other connection busy: further connections wait
  // in the listen backlog until one ends.
  if (connections_.size() > options_.max_connections && !make_room(id)) accept_paused_ = true;
}

// Closes the connection that has waited longest without a request (or, when
// there is none, the one that has spent longest on an unfinished head),
// never the newest. False when every connection is busy.
bool BridgeServer::Impl::make_room(std::uint64_t newest) {
  std::shared_ptr<Connection> victim;
  for (const Connection::Phase phase : {Connection::Phase::kIdle, Connection::Phase::kHead}) {
    for (const auto& [id, connection] : connections_) {
      if (id == newest || connection->phase() != phase) continue;
      if (!victim || connection->phase_since() < victim->phase_since()) victim = connection;
    }
    if (victim) break;
  }
  if (!victim) return false;
  victim->close();
  return true;
}

void BridgeServer::Impl::removed(std::uint64_t id) {
  connections_.erase(id);
  if (accept_paused_ && !shutting_down_ && connections_.size() <= options_.max_connections) {
    accept_paused_ = false;
    accept();
  }
}

void BridgeServer::Impl::reserve_body(const std::shared_ptr<Connection>& connection,
                                      std::size_t bytes) {
  if (waiters_.empty() && bytes <= budget_left_) {
    budget_left_ -= bytes;
    connection->reserved_ = bytes;
    connection->budget_granted();
    return;
  }
  waiters_.push_back({connection, bytes});
}

void BridgeServer::Impl::release_body(std::size_t bytes) {
  budget_left_ += bytes;
  grant_waiters();
}

void BridgeServer::Impl::grant_waiters() {
  // First come, first served: a large upload is not passed by smaller ones.
  while (!waiters_.empty()) {
    Waiter& waiter = waiters_.front();
    std::shared_ptr<Connection> connection = waiter.connection.lock();
    if (!connection || connection->phase() != Connection::Phase::kWaitingBudget) {
      waiters_.pop_front();
      continue;
    }
    if (waiter.bytes > budget_left_) return;
    budget_left_ -= waiter.bytes;
    connection->reserved_ = waiter.bytes;
    waiters_.pop_front();
    connection->budget_granted();
  }
}

void BridgeServer::Impl::enqueue(std::shared_ptr<Connection> connection, RawRequest request,
                                 std::string origin, bool head_only, bool close) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(
        {std::move(connection), std::move(request), std::move(origin), head_only, close});
  }
  ready_.notify_one();
}

void BridgeServer::Impl::bridge_loop() {
  for (;;) {
    std::deque<Job> batch;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    for (Job& job : batch) {
      std::string bytes = serialize_response(respond(std::move(job.request), job.origin, *host_),
                                             job.head_only, job.close);
      asio::post(io_,
                 [connection = std::move(job.connection), bytes = std::move(bytes),
                  close = job.close]() mutable { connection->deliver(std::move(bytes), close); });
    }
  }
}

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
  auto impl = std::make_unique<BridgeServer::Impl>(std::move(access), std::move(host), options);
  if (!impl->bind()) return nullptr;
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
