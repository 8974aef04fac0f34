// One client connection, in the shape of Beast's asynchronous servers: the
// session owns its stream (whose deadline bounds every read and write), its
// buffer and the parser of the current request, and runs one step at a time:
//
//   wait for the first byte -> read the head -> admit -> reserve the body's
//   share of the budget -> read the body (streamed through its route's
//   reader as it arrives, or whole) -> the bridge thread -> write the answer -> the
//   next request, or drain and close.
//
// At most one read or write is outstanding, and nothing the outstanding
// operation uses is touched until its handler runs. Event-loop thread only.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/request_head.h"
#include "lib/route.h"

namespace tevara::bridge {

class Listener;

class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Phase {
    kIdle,           // waiting for the first byte of the next request
    kHead,           // reading the head
    kWaitingBudget,  // admitted, waiting for its body to fit the budget (nothing read)
    kBody,           // reading the body
    kHandling,       // on the bridge thread; nothing read meanwhile
    kWriting,        // sending an answer
    kLingering,      // answered and closing: draining unread bytes, parsing none
    kClosed,
  };

  // What the connection has shown, in the order the connection cap closes
  // connections (BridgeOptions::max_connections): the lowest first, never
  // kBusy.
  enum class Standing {
    kRefused,  // answered without the token: a refusal being sent, lingering
    kSilent,   // past its grace without a complete head
    kServed,   // past its grace after an authorised answer, or lingering after one
    kInGrace,  // in its grace without a complete head, or sending a preflight's answer
    kBusy,     // an authorised request, until its answer is sent
  };

  Session(Listener& listener, boost::asio::ip::tcp::socket socket, std::uint64_t id);

  std::uint64_t id() const { return id_; }
  Phase phase() const { return phase_; }
  // Closed, or closing and no longer counted.
  bool closing() const { return closing_ || phase_ == Phase::kClosed; }
  Standing standing(std::chrono::steady_clock::time_point now) const;
  // Within a standing, the earliest of these is closed first: since the
  // connection began waiting for its head, or since its answer.
  std::chrono::steady_clock::time_point standing_since() const;

  void start();
  // Ends the connection (eviction, shutdown); an outstanding operation ends
  // with an error and its handler finishes the session.
  void close();
  // The body's share of the budget, granted.
  void budget_granted(std::size_t bytes);
  // The bridge thread's answer.
  void deliver(std::string bytes, bool close_after);

 private:
  void enter(Phase phase);
  void next_request();
  void read_head();
  void on_head(boost::system::error_code ec);
  void start_body();
  void read_body();
  void read_streamed();
  void on_body(boost::system::error_code ec);
  void submit();
  void write(std::string bytes, bool close_after);
  void answer_and_close(std::string bytes);
  // A framing refusal (400, 413, 414, 431, 505): logged, answered, closed.
  void refuse_framing(std::uint16_t status);
  void linger();
  void drain();
  void finish();
  void release_budget();
  // Starts an operation; `busy_` is true until its handler runs.
  template <class Handler>
  auto step(Handler handler);

  Listener& listener_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  RequestHead head_;
  std::string origin_;
  RequestBody body_;
  // A streamed body goes through its route's reader as it arrives, read
  // into `piece_` piece by piece; `request_` is then made with the head.
  std::optional<BridgeRequest> request_;
  std::unique_ptr<BodyReader> reader_;
  std::vector<std::uint8_t> piece_;
  std::uint64_t streamed_left_ = 0;
  std::string out_;
  std::uint64_t id_;
  Phase phase_ = Phase::kIdle;
  std::chrono::steady_clock::time_point phase_since_;
  // Since the accept or the last answer kept alive: the head's grace.
  std::chrono::steady_clock::time_point waiting_since_;
  // The current request passed the token check; some request on this
  // connection did.
  bool authorised_ = false;
  bool served_ = false;
  // Answered with a refusal or a framing error, and closing.
  bool refused_ = false;
  bool busy_ = false;
  bool closing_ = false;
  std::size_t reserved_ = 0;
  std::size_t drained_ = 0;
};

}  // namespace tevara::bridge
