#include "bridge/session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "bridge/admission.h"
#include "bridge/listener.h"
#include "bridge/routes.h"
#include "lib/event_log.h"
#include "platform/socket_options.h"

namespace tevara::bridge {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// Each read of a head (the first is usually all of it), and each read while
// draining.
constexpr std::size_t kHeadRead = 4096;
constexpr std::size_t kDrainRead = 16384;
// Each read of a streamed body: small enough that its reader takes the
// bytes while they are still in the processor's cache.
constexpr std::size_t kStreamedRead = 128 * 1024;
// Bytes drained after a closing answer before the connection is reset.
constexpr std::size_t kLingerBytes = 1u << 20;

const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

Session::Session(Listener& listener, Socket socket, std::uint64_t id)
    : listener_(listener),
      socket_(std::move(socket)),
      buffer_(listener.options().max_head_bytes * 2),
      id_(id) {
  enter(Phase::kIdle);
}

template <class Handler>
auto Session::step(Handler handler) {
  busy_ = true;
  return [this, handler = std::move(handler)](error_code ec, std::size_t n) mutable {
    busy_ = false;
    if (closing_) return finish();
    handler(ec, n);
  };
}

void Session::enter(Phase phase, Clock::time_point now) {
  phase_ = phase;
  phase_since_ = now;
}

void Session::expire_after(std::chrono::milliseconds time) {
  deadline_ = phase_since_ + time;
  listener_.watch(deadline_);
}

Session::Standing Session::standing(Clock::time_point now) const {
  switch (phase_) {
    case Phase::kIdle:
    case Phase::kHead:
      if (now - waiting_since_ < listener_.options().connection_grace) return Standing::kInGrace;
      return served_ ? Standing::kServed : Standing::kSilent;
    case Phase::kWaitingBudget:
    case Phase::kBody:
    case Phase::kHandling:
      return Standing::kBusy;
    case Phase::kWriting:
      if (authorised_) return Standing::kBusy;
      // A preflight's answer (a browser's, as likely as not) has the grace
      // to leave; one its peer does not read is then refused.
      if (!refused_ && now - phase_since_ < listener_.options().connection_grace) {
        return Standing::kInGrace;
      }
      return Standing::kRefused;
    case Phase::kLingering:
    case Phase::kClosed:
      break;
  }
  return authorised_ ? Standing::kServed : Standing::kRefused;
}

Session::Clock::time_point Session::standing_since() const {
  return phase_ == Phase::kIdle || phase_ == Phase::kHead ? waiting_since_ : phase_since_;
}

void Session::start() {
  // Best effort: a descriptor a child inherits only keeps the port busy.
  (void)platform::keep_from_child_processes(
      static_cast<platform::NativeSocket>(socket_.native_handle()));
  next_request();
}

void Session::prepare_for_answers() {
  if (prepared_) return;
  error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  // send_now() must never wait: without this it is not used.
  socket_.non_blocking(true, ec);
  prepared_ = !ec;
}

void Session::close() {
  if (phase_ == Phase::kClosed || closing_) return;
  closing_ = true;
  // The answer may be being sent on another thread: the socket is closed
  // when it is back (deliver()).
  if (phase_ == Phase::kHandling) return;
  if (busy_) {
    // The outstanding operation ends with an error; its handler finishes.
    error_code ec;
    socket_.close(ec);
    return;
  }
  finish();
}

void Session::next_request() {
  enter(Phase::kIdle);
  waiting_since_ = phase_since_;
  authorised_ = false;
  parser_.emplace();
  apply_limits(*parser_, listener_.options());
  head_ = {};
  origin_.clear();
  body_ = {};
  request_.reset();
  reader_.reset();
  // Pipelined bytes are the next request's first.
  if (buffer_.size() > 0) return read_head();
  expire_after(listener_.options().keep_alive_idle);
  socket_.async_read_some(buffer_.prepare(kHeadRead), step([this](error_code ec, std::size_t n) {
                            if (ec) return finish();
                            buffer_.commit(n);
                            read_head();
                          }));
}

void Session::read_head() {
  enter(Phase::kHead);
  // From the head's first byte, however it trickles in.
  expire_after(listener_.options().head_deadline);
  parse_head();
}

void Session::parse_head() {
  // What has arrived, through the parser up to the end of the head (the
  // parser takes a head only once it is whole, and stops there).
  error_code ec;
  const std::size_t used = parser_->put(buffer_.data(), ec);
  buffer_.consume(used);
  if (!ec && parser_->is_header_done()) return on_head();
  if (ec && ec != http::error::need_more) return framing_failed(ec);
  const std::size_t room = std::min(kHeadRead, buffer_.max_size() - buffer_.size());
  if (room == 0) return framing_failed(http::error::buffer_overflow);
  socket_.async_read_some(buffer_.prepare(room), step([this](error_code read_ec, std::size_t n) {
                            // The peer's end or reset, or the deadline: no answer.
                            if (read_ec) return finish();
                            buffer_.commit(n);
                            parse_head();
                          }));
}

void Session::framing_failed(error_code ec) {
  const auto pending = buffer_.data();
  const std::string_view head(static_cast<const char*>(pending.data()), pending.size());
  refuse_framing(framing_status(ec, head));
}

void Session::on_head() {
  const BridgeOptions& options = listener_.options();
  if (const std::uint16_t refused = bridge::read_head(*parser_, options, head_)) {
    return refuse_framing(refused);
  }
  Admission admission = admit(head_, listener_.access(), listener_.port());
  if (admission.refusal) {
    log_event("bridge", refusal_line(head_, admission),
              std::string("bridge-refused-") + std::string(admission.refused_by));
    return answer_and_close(serialize_response(*admission.refusal, head_.is_head, true));
  }
  origin_ = std::move(admission.origin);
  if (head_.is_options) {
    // Answered here, never queued; a body it announces is never read.
    const bool close = !head_.keep_alive || head_.has_body();
    return write(serialize_response(preflight(origin_), false, close), 0, close);
  }
  // Past the token check: from here on never closed for the cap.
  authorised_ = served_ = true;
  prepare_for_answers();
  if (!head_.has_body()) return submit();
  enter(Phase::kWaitingBudget);
  expire_never();
  listener_.reserve_body(shared_from_this(),
                         head_.chunked ? kMaxBodyBytes + 1 : *head_.content_length);
}

void Session::budget_granted(std::size_t bytes) {
  reserved_ = bytes;
  start_body();
}

void Session::start_body() {
  enter(Phase::kBody);
  // One deadline for the whole body, at the least rate it may arrive.
  expire_after(
      listener_.options().body_time(head_.chunked ? kMaxBodyBytes : *head_.content_length));
  if (head_.expects_continue) {
    // The client waits for this before it sends the body.
    asio::async_write(socket_, asio::buffer(kContinue), step([this](error_code ec, std::size_t) {
                        if (ec) return finish();
                        read_body();
                      }));
    return;
  }
  read_body();
}

void Session::read_body() {
  if (head_.chunked) {
    http::async_read(socket_, buffer_, *parser_,
                     step([this](error_code ec, std::size_t) { on_body(ec); }));
    return;
  }
  const std::size_t length = *head_.content_length;
  request_ = make_request(*parser_);
  const Route* route = find_route(listener_.routes(), request_->method, request_->path);
  if (route && route->reader) reader_ = route->reader(*request_, length);
  if (reader_) {
    // Through the reader: what was read with the head, then the rest.
    const std::size_t have = std::min(buffer_.size(), length);
    const auto pending = buffer_.data();
    reader_->add({static_cast<const std::uint8_t*>(pending.data()), have});
    buffer_.consume(have);
    streamed_left_ = length - have;
    return read_streamed();
  }
  // Straight into the body's own storage: what was read with the head, then
  // the rest from the socket.
  body_ = RequestBody(length);
  const std::size_t have = std::min(buffer_.size(), length);
  asio::buffer_copy(asio::buffer(body_.data(), have), buffer_.data());
  buffer_.consume(have);
  if (have == length) return submit();
  asio::async_read(socket_, asio::buffer(body_.data() + have, length - have),
                   step([this](error_code ec, std::size_t) { on_body(ec); }));
}

void Session::read_streamed() {
  if (streamed_left_ == 0) {
    piece_ = {};
    Result<std::vector<std::uint8_t>> made = reader_->finish();
    reader_.reset();
    if (made) request_->streamed = std::move(*made);
    return submit();
  }
  piece_.resize(kStreamedRead);
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(kStreamedRead, streamed_left_));
  socket_.async_read_some(asio::buffer(piece_.data(), n),
                          step([this](error_code ec, std::size_t read) {
                            if (ec) return on_body(ec);
                            reader_->add({piece_.data(), read});
                            streamed_left_ -= read;
                            read_streamed();
                          }));
}

void Session::on_body(error_code ec) {
  if (ec) {
    // A chunked body's framing error is answered; the stream's own end (the
    // peer's close or reset, the deadline) is not.
    const bool framing =
        ec.category() == http::make_error_code(http::error::need_more).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (!framing) return finish();
    return refuse_framing(framing_status(ec, {}));
  }
  if (head_.chunked) body_ = RequestBody(std::move(parser_->get().body()));
  submit();
}

void Session::submit() {
  enter(Phase::kHandling);
  expire_never();
  // The request is made on the bridge thread from the parser (untouched
  // until the answer is back), unless a streamed body's reader needed it.
  const bool made = request_.has_value();
  Job job{shared_from_this(), std::move(request_), made ? nullptr : &*parser_, std::move(body_),
          std::move(origin_), head_.is_head,       !head_.keep_alive};
  request_.reset();
  listener_.submit(std::move(job));
}

std::size_t Session::send_now(std::string_view bytes) {
  if (!prepared_) return 0;
  error_code ec;
  const std::size_t sent = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
  return ec ? 0 : sent;
}

void Session::deliver(std::string bytes, std::size_t sent, bool close_after) {
  release_budget();
  if (closing_) return finish();
  if (phase_ != Phase::kHandling) return;
  // What is left, here as there: at once if the socket takes it, else as
  // it drains.
  if (!bytes.empty() && sent < bytes.size()) {
    sent += send_now(std::string_view(bytes).substr(sent));
  }
  if (bytes.empty() || sent >= bytes.size()) return written(close_after);
  write(std::move(bytes), sent, close_after);
}

void Session::write(std::string bytes, std::size_t from, bool close_after) {
  enter(Phase::kWriting);
  out_ = std::move(bytes);
  expire_after(listener_.options().write_deadline);
  asio::async_write(socket_, asio::buffer(out_.data() + from, out_.size() - from),
                    step([this, close_after](error_code ec, std::size_t) {
                      out_.clear();
                      if (ec) return finish();
                      written(close_after);
                    }));
}

void Session::written(bool close_after) {
  if (close_after) return linger();
  next_request();
}

void Session::refuse_framing(std::uint16_t status) {
  std::string_view why = "a request the bridge cannot read";
  switch (status) {
    case 413:
      why = "its body is larger than the bridge takes";
      break;
    case 414:
    case 431:
      why = "its head is larger than the bridge takes";
      break;
    case 505:
      why = "an HTTP version other than 1.0 and 1.1";
      break;
    default:
      break;
  }
  log_event("bridge", std::to_string(status) + " without reading the request: " + std::string(why),
            "bridge-framing");
  answer_and_close(framing_answer(status));
}

void Session::answer_and_close(std::string bytes) {
  refused_ = true;
  release_budget();
  write(std::move(bytes), 0, true);
}

void Session::linger() {
  enter(Phase::kLingering);
  error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  buffer_.consume(buffer_.size());
  drained_ = 0;
  expire_after(listener_.options().linger);
  drain();
}

void Session::drain() {
  // Read and dropped, never parsed; a client that streams on is cut off.
  socket_.async_read_some(buffer_.prepare(kDrainRead), step([this](error_code ec, std::size_t n) {
                            drained_ += n;
                            if (ec || drained_ > kLingerBytes) return finish();
                            drain();
                          }));
}

void Session::finish() {
  if (phase_ == Phase::kClosed) return;
  enter(Phase::kClosed);
  expire_never();
  release_budget();
  error_code ec;
  socket_.close(ec);
  // Last: the listener may let go of this session.
  listener_.ended(id_);
}

void Session::release_budget() {
  if (reserved_ == 0) return;
  const std::size_t bytes = reserved_;
  reserved_ = 0;
  listener_.release_body(bytes);
}

}  // namespace tevara::bridge
