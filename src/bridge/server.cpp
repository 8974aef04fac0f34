// The bridge's threads: the event loop, which runs the listener and every
// session; the bridge thread, which takes complete, admitted requests from a
// queue, runs their endpoints one at a time in arrival order and posts each
// answer back to its session; and a few waiter threads, started as needed,
// that run the waits for jobs' outcomes (the job itself is sent on the
// bridge thread, in order) and post those answers back. A session has at
// most one request on either side, so it never has two writes outstanding.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/listener.h"
#include "bridge/response.h"
#include "bridge/routes.h"
#include "bridge/session.h"
#include "lib/event_log.h"

namespace tevara::bridge {

namespace asio = boost::asio;

namespace {

// What the log says of a request: "POST /print" and the printer it names.
std::string request_words(const BridgeRequest& request) {
  std::string words = request.method + " " + request.path.substr(0, 200);
  if (const auto printer = request.query.find("printer"); printer != request.query.end()) {
    words += " (printer \"" + printer->second.substr(0, 200) + "\")";
  }
  return words;
}

// Every answer that is not a success goes to the log with its code (and the
// job it names); a page that repeats one is counted, not written each time.
void log_answer(const std::string& request, const BridgeResponse& response) {
  if (response.status < 400) return;
  const nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
  std::string code = "(no code)";
  std::string job;
  if (body.is_object()) {
    if (const auto it = body.find("code"); it != body.end() && it->is_string()) {
      code = it->get<std::string>();
    }
    if (const auto it = body.find("job"); it != body.end() && it->is_number_unsigned()) {
      job = ", job " + std::to_string(it->get<std::uint64_t>());
    }
  }
  log_event("bridge", std::to_string(response.status) + " " + code + " " + request + job,
            "bridge-answer-" + code);
}

}  // namespace

// The waiter threads: at most kMaxWaiters, started when every one is busy;
// waits beyond that queue in order.
class Waiters {
 public:
  static constexpr std::size_t kMaxWaiters = 8;

  ~Waiters() { stop(); }

  // False when the wait cannot run: stopping, or no thread runs and none can
  // be started.
  bool run(std::function<void()> wait) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(wait));
    if (idle_ < queue_.size() && threads_.size() < kMaxWaiters) {
      try {
        threads_.emplace_back([this] { loop(); });
      } catch (const std::system_error&) {
        if (threads_.empty()) {
          queue_.pop_back();
          return false;
        }
      }
    }
    lock.unlock();
    ready_.notify_one();
    return true;
  }

  // Lets the waits under way and queued finish, then joins the threads.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      std::function<void()> wait = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      wait();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class BridgeServer::Impl {
 public:
  Impl(std::shared_ptr<AccessState> access, Routes routes, const BridgeOptions& options)
      : routes_(std::move(routes)),
        listener_(io_, std::move(access), options, routes_,
                  [this](Job job) { enqueue(std::move(job)); }) {}
  ~Impl() { stop(); }

  Status bind() { return listener_.bind(); }
  Status start();
  void stop();
  std::uint16_t port() const { return listener_.port(); }

 private:
  void enqueue(Job job);
  void bridge_loop();
  // Posts an answer to its session on the event loop.
  void deliver(std::shared_ptr<Session> session, std::string bytes, bool close);
  void end_bridge_thread();

  Routes routes_;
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
  Waiters waiters_;
};

Status BridgeServer::Impl::start() {
  listener_.start();
  try {
    bridge_thread_ = std::thread([this] { bridge_loop(); });
  } catch (const std::system_error&) {
    return fail(Code::system, "the bridge thread cannot be started");
  }
  try {
    io_thread_ = std::thread([this] { io_.run(); });
  } catch (const std::system_error&) {
    end_bridge_thread();
    return fail(Code::system, "the bridge thread cannot be started");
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
  // Waits under way end within their time (at most a minute).
  waiters_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  // Answers posted after the loop ended, and the listener's own end when the
  // loop never ran: their connections are closed.
  io_.restart();
  io_.run();
}

void BridgeServer::Impl::deliver(std::shared_ptr<Session> session, std::string bytes, bool close) {
  asio::post(io_, [session = std::move(session), bytes = std::move(bytes), close]() mutable {
    session->deliver(std::move(bytes), close);
  });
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
      Routed routed = respond(job.request, job.origin, routes_);
      // The body is no longer needed once answered: free it here, not on the
      // event loop.
      job.request.body = {};
      std::string words = request_words(job.request);
      if (routed.later) {
        auto wait = [this, session = job.session, later = routed.later, head_only = job.head_only,
                     close = job.close, words]() mutable {
          const BridgeResponse answer = later(false);
          log_answer(words, answer);
          deliver(std::move(session), serialize_response(answer, head_only, close), close);
        };
        if (waiters_.run(std::move(wait))) continue;
        // No thread to wait on: the answer as it stands now.
        routed.response = routed.later(true);
      }
      log_answer(words, routed.response);
      deliver(std::move(job.session), serialize_response(routed.response, job.head_only, job.close),
              job.close);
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
                                                          Routes routes,
                                                          const BridgeOptions& options) {
  auto impl = std::make_unique<BridgeServer::Impl>(std::move(access), std::move(routes), options);
  if (Status bound = impl->bind(); !bound.ok()) return bound.error();
  if (Status started = impl->start(); !started.ok()) return started.error();
  return std::make_unique<BridgeServer>(std::move(impl));
}

}  // namespace tevara::bridge
