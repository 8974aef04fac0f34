// The bridge's two threads: the event loop, which runs the listener and every
// session, and the bridge thread, which takes complete, admitted requests
// from a queue, runs their endpoints one at a time in arrival order and
// posts each answer back to its session.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/listener.h"
#include "bridge/route.h"
#include "bridge/session.h"

namespace tevara::bridge {

namespace asio = boost::asio;

class BridgeServer::Impl {
 public:
  Impl(std::shared_ptr<AccessState> access, BridgeServices services, const BridgeOptions& options)
      : services_(std::move(services)),
        listener_(io_, std::move(access), options, [this](Job job) { enqueue(std::move(job)); }) {}
  ~Impl() { stop(); }

  Status bind() { return listener_.bind(); }
  Status start();
  void stop();
  std::uint16_t port() const { return listener_.port(); }

 private:
  void enqueue(Job job);
  void bridge_loop();
  void end_bridge_thread();

  BridgeServices services_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  Listener listener_;

  std::thread io_thread_;
  std::thread bridge_thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  bool stopped_ = false;
};

Status BridgeServer::Impl::start() {
  listener_.start();
  try {
    bridge_thread_ = std::thread([this] { bridge_loop(); });
  } catch (const std::system_error&) {
    return fail("thread_failed");
  }
  try {
    io_thread_ = std::thread([this] { io_.run(); });
  } catch (const std::system_error&) {
    end_bridge_thread();
    return fail("thread_failed");
  }
  return {};
}

void BridgeServer::Impl::end_bridge_thread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (bridge_thread_.joinable()) bridge_thread_.join();
}

void BridgeServer::Impl::stop() {
  if (stopped_) return;
  stopped_ = true;
  asio::post(io_, [this] {
    listener_.stop();
    work_.reset();
  });
  end_bridge_thread();
  if (io_thread_.joinable()) io_thread_.join();
  // Answers posted after the loop ended, and the listener's own end when the
  // loop never ran: their connections are closed.
  io_.restart();
  io_.run();
}

void BridgeServer::Impl::enqueue(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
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
      std::string bytes = serialize_response(
          respond(job.request, job.origin, *services_.printer, *services_.updates), job.head_only,
          job.close);
      // The body is no longer needed once answered: free it here, not on the
      // event loop.
      job.request.body = {};
      asio::post(io_, [session = std::move(job.session), bytes = std::move(bytes),
                       close = job.close]() mutable { session->deliver(std::move(bytes), close); });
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

Result<std::unique_ptr<BridgeServer>> start_bridge_server(std::shared_ptr<AccessState> access,
                                                          BridgeServices services,
                                                          const BridgeOptions& options) {
  auto impl = std::make_unique<BridgeServer::Impl>(std::move(access), std::move(services), options);
  if (Status bound = impl->bind(); !bound.ok()) return fail(bound.error());
  if (Status started = impl->start(); !started.ok()) return fail(started.error());
  return std::make_unique<BridgeServer>(std::move(impl));
}

std::optional<std::uint16_t> start_bridge(std::shared_ptr<AccessState> access,
                                          BridgeServices services, std::uint16_t first_port,
                                          std::uint16_t last_port) {
  BridgeOptions options;
  options.first_port = first_port;
  options.last_port = last_port;
  auto server = start_bridge_server(std::move(access), std::move(services), options);
  if (!server.ok()) return std::nullopt;
  const std::uint16_t port = (*server)->port();
  // The bridge lives until the process exits; it is never stopped.
  static auto* running = new std::vector<std::unique_ptr<BridgeServer>>();
  running->push_back(std::move(*server));
  return port;
}

std::optional<std::uint16_t> start_bridge(std::shared_ptr<AccessState> access,
                                          BridgeServices services) {
  return start_bridge(std::move(access), std::move(services), kBridgeFirstPort, kBridgeLastPort);
}

}  // namespace tevara::bridge
