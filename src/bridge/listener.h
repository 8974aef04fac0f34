// The bridge's listening socket and the registry of its connections: the
// first free port of the range, the accept loop, the connection cap, the
// connections' deadlines and the body budget that every connection's body
// is read against. Event-loop thread only, except bind().
#pragma once

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "bridge/options.h"
#include "bridge/request_head.h"
#include "lib/access_state.h"
#include "lib/result.h"
#include "lib/route.h"

namespace tevara::bridge {

class Session;

// A connection's socket, bound to the event loop's own executor (no
// type-erased executor on every operation).
using Socket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// A complete, admitted request on its way to the bridge thread.
struct Job {
  std::shared_ptr<Session> session;
  // The request as its handler gets it: made already (a streamed body's
  // reader needed it), or made on the bridge thread from the head's parser,
  // which the session leaves as it is until the answer is back.
  std::optional<BridgeRequest> request;
  const RequestParser* parser = nullptr;
  RequestBody body;
  std::string origin;
  bool head_only = false;
  bool close = false;

  BridgeRequest take_request();
};

class Listener {
 public:
  using Clock = std::chrono::steady_clock;
  using Acceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp,
                                                      boost::asio::io_context::executor_type>;
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>,
                                                  boost::asio::io_context::executor_type>;

  // Accepts waiting at once on the listening socket: a connection is taken
  // while the one before it is being set up (on Windows each is an AcceptEx
  // of its own), so that the kernel's backlog does not fill behind a flood.
  static constexpr int kAcceptsAhead = 16;
  // Deadlines are kept to within this: the connections are looked over at
  // most this often.
  static constexpr std::chrono::milliseconds kDeadlineSlack{20};

  Listener(boost::asio::io_context& io, std::shared_ptr<AccessState> access,
           const BridgeOptions& options, const Routes& routes, std::function<void(Job)> submit);
  ~Listener();

  // Binds 127.0.0.1 on the first port of the range that can be bound
  // exclusively; "no_port" when none can.
  Status bind();
  void start();
  // Stops accepting and closes every connection.
  void stop();
  std::uint16_t port() const { return port_; }

  // The sessions' side.
  const BridgeOptions& options() const { return options_; }
  const AccessState& access() const { return *access_; }
  const Routes& routes() const { return routes_; }
  boost::asio::io_context& io() { return io_; }
  // Grants `bytes` of the budget now or, first come first served, later.
  void reserve_body(const std::shared_ptr<Session>& session, std::size_t bytes);
  void release_body(std::size_t bytes);
  void submit(Job job) { submit_(std::move(job)); }
  void ended(std::uint64_t id);
  // A session's new deadline: the connections are looked over by then (or
  // within kDeadlineSlack of it).
  void watch(Clock::time_point deadline);

 private:
  struct Waiter {
    std::weak_ptr<Session> session;
    std::size_t bytes;
  };

  // Keeps kAcceptsAhead accepts waiting, unless accepting is paused.
  void accept();
  void on_accept(Socket socket);
  void pause_accepting();
  // Closes one connection for the cap (BridgeOptions::max_connections) when
  // more than the cap are open; false when every one but `newest` is busy
  // with an authorised request.
  bool make_room(std::uint64_t newest);
  void grant_waiters();
  void arm(Clock::time_point at);
  // Closes every connection past its deadline and arms the timer for the
  // next deadline.
  void look_over();

  boost::asio::io_context& io_;
  std::shared_ptr<AccessState> access_;
  BridgeOptions options_;
  const Routes& routes_;
  std::function<void(Job)> submit_;
  Acceptor acceptor_;
  Timer accept_retry_;
  Timer deadlines_;
  Clock::time_point armed_for_ = Clock::time_point::max();
  std::uint16_t port_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;  // oldest first
  std::uint64_t next_id_ = 0;
  int accepts_waiting_ = 0;
  bool accept_paused_ = false;
  bool retry_pending_ = false;
  bool stopping_ = false;
  std::size_t budget_left_;
  std::deque<Waiter> waiters_;
};

}  // namespace tevara::bridge
