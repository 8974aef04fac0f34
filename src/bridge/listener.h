// The bridge's listening socket and the registry of its connections: the
// first free port of the range, the connection cap, and the body budget
// that every connection's body is read against. Event-loop thread only,
// except bind().
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "bridge/options.h"
#include "lib/access_state.h"
#include "lib/result.h"
#include "lib/route.h"

namespace tevara::bridge {

class Session;

// A complete, admitted request on its way to the bridge thread.
struct Job {
  std::shared_ptr<Session> session;
  BridgeRequest request;
  std::string origin;
  bool head_only = false;
  bool close = false;
};

class Listener {
 public:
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

 private:
  struct Waiter {
    std::weak_ptr<Session> session;
    std::size_t bytes;
  };

  void accept();
  void on_accept(boost::asio::ip::tcp::socket socket);
  // Closes one connection for the cap (BridgeOptions::max_connections) when
  // more than the cap are open; false when every one but `newest` is busy
  // with an authorised request.
  bool make_room(std::uint64_t newest);
  void grant_waiters();

  boost::asio::io_context& io_;
  std::shared_ptr<AccessState> access_;
  BridgeOptions options_;
  const Routes& routes_;
  std::function<void(Job)> submit_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_retry_;
  std::uint16_t port_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;  // oldest first
  std::uint64_t next_id_ = 0;
  bool accept_paused_ = false;
  bool stopping_ = false;
  std::size_t budget_left_;
  std::deque<Waiter> waiters_;
};

}  // namespace tevara::bridge
