// One client connection, in the shape of Beast's asynchronous servers: the
// session owns its socket, its buffer and the parser of the current request,
// and runs one step at a time:
//
//   wait for the first byte -> read the head -> admit -> reserve the body's
//   share of the budget -> read the body (streamed through its route's
//   reader as it arrives, or whole) -> the bridge thread, which also sends
//   the answer when the socket takes it at once -> write the rest of the
//   answer, if any -> the next request, or drain and close.
//
// At most one read or write is outstanding, and nothing the outstanding
// operation uses is touched until its handler runs. Each step has a
// deadline (deadline()), which the listener enforces: past it the session
// is closed, as a stream's own timeout would close it. Event-loop thread
// only, but for send_now().
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/listener.h"
#include "bridge/request_head.h"
#include "lib/route.h"

namespace tevara::bridge {

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Phase {
    kIdle,           // waiting for the first byte of the next request
    kHead,           // reading the head
    kWaitingBudget,  // admitted, waiting for its body to fit the budget (nothing read)
    kBody,           // reading the body
    kHandling,       // on the bridge thread; nothing read meanwhile
    kWriting,        // sending an answer (or the rest of one)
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

  Session(Listener& listener, Socket socket, std::uint64_t id);

  std::uint64_t id() const { return id_; }
  Phase phase() const { return phase_; }
  // Closed, or closing and no longer counted.
  bool closing() const { return closing_ || phase_ == Phase::kClosed; }
  Standing standing(Clock::time_point now) const;
  // Within a standing, the earliest of these is closed first: since the
  // connection began waiting for its head, or since its answer.
  Clock::time_point standing_since() const;
  // When the current step has to be over; Clock::time_point::max() for
  // none (waiting for the budget, on the bridge thread).
  Clock::time_point deadline() const { return deadline_; }

  void start();
  // Ends the connection (eviction, deadline, shutdown); an outstanding
  // operation ends with an error and its handler finishes the session. A
  // request on the bridge thread keeps its socket until its answer is back.
  void close();
  // The body's share of the budget, granted.
  void budget_granted(std::size_t bytes);

  // As much of `bytes` as the socket takes at once, never waiting. On the
  // thread that has the answer (the bridge thread, a waiter) while the
  // request is there (nothing on the event loop touches the socket then),
  // or on the event loop when it is back.
  std::size_t send_now(std::string_view bytes);
  // Back on the event loop: the answer, whose first `sent` bytes send_now()
  // sent; `bytes` is empty when that was all of it.
  void deliver(std::string bytes, std::size_t sent, bool close_after);

 private:
  void enter(Phase phase, Clock::time_point now = Clock::now());
  void expire_after(std::chrono::milliseconds time);
  void expire_never() { deadline_ = Clock::time_point::max(); }
  void next_request();
  void read_head();
  void parse_head();
  void on_head();
  void framing_failed(boost::system::error_code ec);
  void start_body();
  void read_body();
  void read_streamed();
  void on_body(boost::system::error_code ec);
  void submit();
  void write(std::string bytes, std::size_t from, bool close_after);
  void written(bool close_after);
  void answer_and_close(std::string bytes);
  // A framing refusal (400, 413, 414, 431, 505): logged, answered, closed.
  void refuse_framing(std::uint16_t status);
  void linger();
  void drain();
  void finish();
  void release_budget();
  // Ready for send_now() and for answers without delay: set once, on the
  // first head that is admitted (a flood's connections never get there).
  void prepare_for_answers();
  // Starts an operation; `busy_` is true until its handler runs. The
  // session outlives it: the listener holds it until finish(), which runs
  // only once no operation is outstanding.
  template <class Handler>
  auto step(Handler handler);

  Listener& listener_;
  Socket socket_;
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
  Clock::time_point phase_since_;
  Clock::time_point deadline_ = Clock::time_point::max();
  // Since the accept or the last answer kept alive: the head's grace.
  Clock::time_point waiting_since_;
  // The current request passed the token check; some request on this
  // connection did.
  bool authorised_ = false;
  bool served_ = false;
  // Answered with a refusal or a framing error, and closing.
  bool refused_ = false;
  bool busy_ = false;
  bool closing_ = false;
  bool prepared_ = false;
  std::size_t reserved_ = 0;
  std::size_t drained_ = 0;
};

}  // namespace tevara::bridge
