// The event loop of one Asio-based link (TCP, serial, a USB printer's
// device): each call runs one asynchronous operation on the caller's thread
// until it completes or its deadline passes (then the operation is
// cancelled and its end awaited), so no call outlives its deadline and no
// synchronous read is left that close() could not end. close() from
// another thread hands the closing to the thread that runs the operation,
// which is the only thread that touches the link's Asio objects.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "platform/device_link.h"

namespace tevara::platform {

class LinkLoop {
 public:
  struct Outcome {
    boost::system::error_code error;
    std::size_t bytes = 0;
    bool timed_out = false;  // the deadline passed and the operation was cancelled
    bool closed = false;     // close() came first, or during it
  };
  using Done = std::function<void(const boost::system::error_code&, std::size_t)>;

  boost::asio::io_context& io() { return io_; }

  // Starts one operation with start(done) and runs the loop until done is
  // called. At the deadline cancel() is called (it must make the operation
  // end soon, with an error). An operation that ends without an error keeps
  // its bytes, even when the deadline or a close() came just after.
  template <class Start, class Cancel>
  Outcome run(LinkDeadline deadline, Start&& start, Cancel&& cancel) {
    Outcome outcome;
    if (!begin()) {
      outcome.closed = true;
      return outcome;
    }
    io_.restart();
    bool done = false;
    start([&](const boost::system::error_code& error, std::size_t bytes) {
      outcome.error = error;
      outcome.bytes = bytes;
      done = true;
    });
    boost::asio::steady_timer timer(io_, deadline);
    timer.async_wait([&](const boost::system::error_code& error) {
      if (!error && !done) {
        outcome.timed_out = true;
        cancel();
      }
    });
    while (!done) io_.run_one();
    timer.cancel();
    io_.run();  // the timer's own end, and a close() posted meanwhile
    outcome.closed = end();
    return outcome;
  }

  // Runs f() (synchronous, brief: a purge) as an operation of the link; false
  // when the link is closed.
  template <class F>
  bool now(F&& f) {
    if (!begin()) return false;
    f();
    end();
    return true;
  }

  // close_now() runs once: at once when no operation is under way, else on
  // the operation's thread, which it ends.
  void close(std::function<void()> close_now) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (busy_) {
      boost::asio::post(io_, std::move(close_now));
    } else {
      close_now();
    }
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  // An operation starts (false: the link is closed) and ends (true: it was
  // closed meanwhile; a close() posted after the loop ran out of work runs
  // here).
  bool begin() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    busy_ = true;
    return true;
  }
  bool end() {
    {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        busy_ = false;
        return false;
      }
    }
    io_.restart();
    io_.poll();
    std::lock_guard lock(mutex_);
    busy_ = false;
    return true;
  }

  boost::asio::io_context io_{1};
  std::mutex mutex_;
  bool busy_ = false;
  bool closed_ = false;
};

// The calls of every link on an Asio stream (a socket, a serial port, a
// device's descriptor), each bounded by its deadline: write every byte, read
// what comes, close. A link gives its stream, its words for the stream's
// failures and its own purge.
template <class Stream>
class AsioLink : public DeviceLink {
 public:
  using ReasonOf = std::string (*)(const boost::system::error_code&);

  template <class... Args>
  explicit AsioLink(ReasonOf reason_of, Args&&... args)
      : stream_(loop_.io(), std::forward<Args>(args)...), reason_of_(reason_of) {}

  Status write(std::span<const std::uint8_t> bytes, LinkDeadline deadline) override {
    const LinkLoop::Outcome outcome = loop_.run(
        deadline,
        [&](LinkLoop::Done done) {
          boost::asio::async_write(stream_, boost::asio::buffer(bytes.data(), bytes.size()), done);
        },
        [&] { cancel(); });
    if (!outcome.error && !outcome.closed) return {};
    if (outcome.closed) return fail(Code::device_unavailable, "closed");
    if (outcome.timed_out) return fail(Code::device_timeout);
    return fail(Code::device_unavailable, reason_of_(outcome.error));
  }

  Result<std::size_t> read(std::span<std::uint8_t> into, LinkDeadline deadline) override {
    const LinkLoop::Outcome outcome = loop_.run(
        deadline,
        [&](LinkLoop::Done done) {
          stream_.async_read_some(boost::asio::buffer(into.data(), into.size()), done);
        },
        [&] { cancel(); });
    if (!outcome.error && (outcome.bytes > 0 || !outcome.closed)) return outcome.bytes;
    if (outcome.closed) return fail(Code::device_unavailable, "closed");
    if (outcome.timed_out) return std::size_t{0};
    return fail(Code::device_unavailable, reason_of_(outcome.error));
  }

  void close() override {
    loop_.close([this] {
      boost::system::error_code ignored;
      stream_.close(ignored);
    });
  }

 protected:
  void cancel() {
    boost::system::error_code ignored;
    stream_.cancel(ignored);
  }

  LinkLoop loop_;
  Stream stream_;

 private:
  ReasonOf reason_of_;
};

}  // namespace tevara::platform
