// The bridge's threads: the event loop, which runs the listener and every
// session; the bridge thread, which takes complete, admitted requests from a
// queue, runs their endpoints one at a time in arrival order and hands each
// answer back to its session; and a few waiter threads, started as needed,
// that run the waits for jobs' outcomes (the job itself is sent on the
// bridge thread, in order) and hand those answers back the same way. A
// session has at most one request on either side, so its socket has one
// writer at a time.
//
// The hand-offs between the two threads are where a busy bridge spends its
// time: waking a sleeping thread costs more than answering the request. So
// each thread, once out of work, looks for more for kStayAwake before it
// sleeps; the event loop takes the answers handed back whenever it looks
// for work, and is woken for them only when it sleeps; and an answer is
// sent by the thread that made it, as far as the socket takes it at once,
// unless the event loop is awake with nothing to do (it then sends it, and
// the bridge thread goes on with the next request).
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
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
using Clock = std::chrono::steady_clock;

// How long the event loop and the bridge thread look for more work before
// they sleep: a request's answer and the next request of a busy page come
// within it, and an idle shell sleeps at once after it.
constexpr std::chrono::microseconds kStayAwake{30};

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
  // An answer on its way back to its session: what is left of it to send
  // (nothing, usually), from `sent` on.
  struct Delivery {
    std::shared_ptr<Session> session;
    std::string rest;
    std::size_t sent;
    bool close;
  };

  void enqueue(Job job);
  void run_event_loop();
  void bridge_loop();
  // Sends an answer to its session's client, as much as the socket takes at
  // once, and hands it to the session on the event loop.
  void deliver(std::shared_ptr<Session> session, std::string bytes, bool close);
  // On the event loop: every answer handed over since the last time; how
  // many.
  std::size_t take_deliveries();
  void end_bridge_thread();

  Routes routes_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  Listener listener_;

  std::thread io_thread_;
  std::thread bridge_thread_;
  // The bridge thread's queue; a batch is taken whole.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Job> queue_;
  // queue_.size(), to look at without the lock.
  std::atomic<std::size_t> queued_{0};
  bool stopping_ = false;
  bool stopped_ = false;
  // Answers for the event loop, which takes them whenever it looks for
  // work; handed_over_ is deliveries_.size(), to look at without the lock.
  // A loop that sleeps (asleep_) is woken by the first one.
  std::mutex deliveries_mutex_;
  std::vector<Delivery> deliveries_;
  std::vector<Delivery> delivering_;
  std::atomic<std::size_t> handed_over_{0};
  std::atomic<bool> asleep_{false};
  // The event loop is awake and found nothing to do when it last looked.
  std::atomic<bool> loop_has_time_{false};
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
    io_thread_ = std::thread([this] { run_event_loop(); });
  } catch (const std::system_error&) {
    end_bridge_thread();
    return fail(Code::system, "the bridge thread cannot be started");
  }
  return {};
}

void BridgeServer::Impl::run_event_loop() {
  // As io_context::run(), but awake for kStayAwake after the last thing
  // done, and taking the answers handed over whenever it looks for work.
  auto active = Clock::now();
  for (;;) {
    if (io_.poll() + take_deliveries() > 0) {
      loop_has_time_.store(false, std::memory_order_relaxed);
      active = Clock::now();
      continue;
    }
    loop_has_time_.store(true, std::memory_order_relaxed);
    if (Clock::now() - active < kStayAwake) continue;
    // Going to sleep: an answer handed over from now on wakes the loop
    // (deliver() posts the wake when it sees this).
    loop_has_time_.store(false, std::memory_order_relaxed);
    asleep_.store(true);
    if (handed_over_.load() > 0) {
      asleep_.store(false);
      continue;
    }
    const std::size_t ran = io_.run_one();
    asleep_.store(false);
    if (ran == 0) return;
    active = Clock::now();
  }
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
  // Answers handed over after the loop ended, and the listener's own end
  // when the loop never ran: their connections are closed.
  take_deliveries();
  io_.restart();
  io_.run();
}

void BridgeServer::Impl::deliver(std::shared_ptr<Session> session, std::string bytes, bool close) {
  // Sent here when the socket takes it at once, unless the event loop is
  // awake with nothing to do: then it sends it, at once, and this thread
  // goes on with the next request. Either way the event loop sends the
  // rest, if any, and goes on with the connection.
  const std::size_t sent =
      loop_has_time_.load(std::memory_order_relaxed) ? 0 : session->send_now(bytes);
  // Freed on the thread that made it, when all of it is gone.
  if (sent == bytes.size()) bytes = {};
  {
    std::lock_guard lock(deliveries_mutex_);
    deliveries_.push_back({std::move(session), std::move(bytes), sent, close});
    handed_over_.store(deliveries_.size());
  }
  // The loop takes it when it next looks for work; asleep, it is woken once.
  if (asleep_.load() && asleep_.exchange(false)) asio::post(io_, [this] { take_deliveries(); });
}

std::size_t BridgeServer::Impl::take_deliveries() {
  if (handed_over_.load(std::memory_order_relaxed) == 0) return 0;
  // Busy from here: the answers that come meanwhile are sent where they
  // are made.
  loop_has_time_.store(false, std::memory_order_relaxed);
  {
    std::lock_guard lock(deliveries_mutex_);
    delivering_.swap(deliveries_);
    handed_over_.store(0, std::memory_order_relaxed);
  }
  for (Delivery& delivery : delivering_) {
    delivery.session->deliver(std::move(delivery.rest), delivery.sent, delivery.close);
  }
  const std::size_t taken = delivering_.size();
  delivering_.clear();
  return taken;
}

void BridgeServer::Impl::enqueue(Job job) {
  loop_has_time_.store(false, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_relaxed);
  }
  ready_.notify_one();
}

void BridgeServer::Impl::bridge_loop() {
  std::vector<Job> batch;
  for (;;) {
    batch.clear();
    {
      // Awake a little longer before sleeping: the next request of a busy
      // page is often on its way.
      const auto awake_until = Clock::now() + kStayAwake;
      while (queued_.load(std::memory_order_relaxed) == 0 && Clock::now() < awake_until) {
      }
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      batch.swap(queue_);
      queued_.store(0, std::memory_order_relaxed);
    }
    for (Job& job : batch) {
      BridgeRequest request = job.take_request();
      Routed routed = dispatch(routes_, request);
      // The body is no longer needed once answered: free it here, not on the
      // event loop.
      request.body = {};
      if (routed.later) {
        auto wait = [this, session = job.session, later = routed.later, origin = job.origin,
                     head_only = job.head_only, close = job.close,
                     words = request_words(request)]() mutable {
          const BridgeResponse answer = later(false);
          log_answer(words, answer);
          deliver(std::move(session), serialize_response(answer, head_only, close, origin), close);
        };
        if (waiters_.run(std::move(wait))) continue;
        // No thread to wait on: the answer as it stands now.
        routed.response = routed.later(true);
      }
      // The words of a failure only: a success costs nothing here.
      if (routed.response.status >= 400) log_answer(request_words(request), routed.response);
      deliver(std::move(job.session),
              serialize_response(routed.response, job.head_only, job.close, job.origin), job.close);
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
