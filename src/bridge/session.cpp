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

// The first read of a request, and each read while draining.
constexpr std::size_t kFirstRead = 4096;
constexpr std::size_t kDrainRead = 16384;
// Each read of a streamed body: small enough that its reader takes the
// bytes while they are still in the processor's cache.
constexpr std::size_t kStreamedRead = 128 * 1024;
// Bytes drained after a closing answer before the connection is reset.
constexpr std::size_t kLingerBytes = 1u << 20;

const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A framing error of the parser (answered), as opposed to the stream's
// own end: its timeout, a reset or the peer's close (not answered).
bool is_framing_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::need_more).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

Session::Session(Listener& listener, tcp::socket socket, std::uint64_t id)
    : listener_(listener),
      stream_(std::move(socket)),
      buffer_(listener.options().max_head_bytes * 2),
      id_(id) {
  enter(Phase::kIdle);
}

template <class Handler>
auto Session::step(Handler handler) {
  busy_ = true;
  return [self = shared_from_this(), handler = std::move(handler)](error_code ec,
                                                                   std::size_t n) mutable {
    self->busy_ = false;
    if (self->closing_) return self->finish();
    handler(ec, n);
  };
}

void Session::enter(Phase phase) {
  phase_ = phase;
  phase_since_ = std::chrono::steady_clock::now();
}

Session::Standing Session::standing(std::chrono::steady_clock::time_point now) const {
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

std::chrono::steady_clock::time_point Session::standing_since() const {
  return phase_ == Phase::kIdle || phase_ == Phase::kHead ? waiting_since_ : phase_since_;
}

void Session::start() {
  error_code ec;
  stream_.socket().set_option(tcp::no_delay(true), ec);
  // Best effort: a descriptor a child inherits only keeps the port busy.
  (void)platform::keep_from_child_processes(
      static_cast<platform::NativeSocket>(stream_.socket().native_handle()));
  next_request();
}

void Session::close() {
  if (phase_ == Phase::kClosed || closing_) return;
  closing_ = true;
  if (busy_) {
    // The outstanding operation ends with an error; its handler finishes.
    stream_.close();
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
  stream_.expires_after(listener_.options().keep_alive_idle);
  stream_.async_read_some(buffer_.prepare(kFirstRead), step([this](error_code ec, std::size_t n) {
                            if (ec) return finish();
                            buffer_.commit(n);
                            read_head();
                          }));
}

void Session::read_head() {
  enter(Phase::kHead);
  // From the head's first byte, however it trickles in.
  stream_.expires_after(listener_.options().head_deadline);
  http::async_read_header(stream_, buffer_, *parser_,
                          step([this](error_code ec, std::size_t) { on_head(ec); }));
}

void Session::on_head(error_code ec) {
  if (ec) {
    if (!is_framing_error(ec)) return finish();
    const auto pending = buffer_.data();
    const std::string_view head(static_cast<const char*>(pending.data()), pending.size());
    return refuse_framing(framing_status(ec, head));
  }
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
    return write(serialize_response(preflight(origin_), false, close), close);
  }
  // Past the token check: from here on never closed for the cap.
  authorised_ = served_ = true;
  if (!head_.has_body()) return submit();
  enter(Phase::kWaitingBudget);
  stream_.expires_never();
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
  stream_.expires_after(
      listener_.options().body_time(head_.chunked ? kMaxBodyBytes : *head_.content_length));
  if (head_.expects_continue) {
    // The client waits for this before it sends the body.
    asio::async_write(stream_, asio::buffer(kContinue), step([this](error_code ec, std::size_t) {
                        if (ec) return finish();
                        read_body();
                      }));
    return;
  }
  read_body();
}

void Session::read_body() {
  if (head_.chunked) {
    http::async_read(stream_, buffer_, *parser_,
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
  asio::async_read(stream_, asio::buffer(body_.data() + have, length - have),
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
  stream_.async_read_some(asio::buffer(piece_.data(), n),
                          step([this](error_code ec, std::size_t read) {
                            if (ec) return on_body(ec);
                            reader_->add({piece_.data(), read});
                            streamed_left_ -= read;
                            read_streamed();
                          }));
}

void Session::on_body(error_code ec) {
  if (ec) {
    if (!is_framing_error(ec)) return finish();
    return refuse_framing(framing_status(ec, {}));
  }
  if (head_.chunked) body_ = RequestBody(std::move(parser_->get().body()));
  submit();
}

void Session::submit() {
  enter(Phase::kHandling);
  stream_.expires_never();
  Job job{shared_from_this(), request_ ? std::move(*request_) : make_request(*parser_), origin_,
          head_.is_head, !head_.keep_alive};
  request_.reset();
  job.request.body = std::move(body_);
  listener_.submit(std::move(job));
}

void Session::deliver(std::string bytes, bool close_after) {
  release_budget();
  if (phase_ != Phase::kHandling || closing_) return;
  write(std::move(bytes), close_after);
}

void Session::write(std::string bytes, bool close_after) {
  enter(Phase::kWriting);
  out_ = std::move(bytes);
  stream_.expires_after(listener_.options().write_deadline);
  asio::async_write(stream_, asio::buffer(out_),
                    step([this, close_after](error_code ec, std::size_t) {
                      out_.clear();
                      if (ec) return finish();
                      if (close_after) return linger();
                      next_request();
                    }));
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
  write(std::move(bytes), true);
}

void Session::linger() {
  enter(Phase::kLingering);
  error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  buffer_.consume(buffer_.size());
  drained_ = 0;
  stream_.expires_after(listener_.options().linger);
  drain();
}

void Session::drain() {
  // Read and dropped, never parsed; a client that streams on is cut off.
  stream_.async_read_some(buffer_.prepare(kDrainRead), step([this](error_code ec, std::size_t n) {
                            drained_ += n;
                            if (ec || drained_ > kLingerBytes) return finish();
                            drain();
                          }));
}

void Session::finish() {
  if (phase_ == Phase::kClosed) return;
  enter(Phase::kClosed);
  release_budget();
  stream_.close();
  listener_.ended(id_);
}

void Session::release_budget() {
  if (reserved_ == 0) return;
  const std::size_t bytes = reserved_;
  reserved_ = 0;
  listener_.release_body(bytes);
}

}  // namespace tevara::bridge
