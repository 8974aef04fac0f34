// The event loop of one Asio-based link (TCP, serial, a USB printer's
// device): each call runs one asynchronous operation on the caller's thread
// until it completes or its deadline passes (then the operation is
// cancelled and its end awaited), so no call outlives its deadline and no
// synchronous read is left that close() could not end. close() from
// another thread hands the closing to the thread that runs the operation,
// which is the only thread that touches the link's Asio objects.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <mutex>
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
    {
      std::lock_guard lock(mutex_);
      if (closed_) {
        outcome.closed = true;
        return outcome;
      }
      busy_ = true;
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
    {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        busy_ = false;
        return outcome;
      }
    }
    // A close() posted after the loop ran out of work runs here.
    io_.restart();
    io_.poll();
    std::lock_guard lock(mutex_);
    busy_ = false;
    outcome.closed = true;
    return outcome;
  }

  // Runs f() (synchronous, brief: a purge) as an operation of the link; false
  // when the link is closed.
  template <class F>
  bool now(F&& f) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      busy_ = true;
    }
    f();
    {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        busy_ = false;
        return true;
      }
    }
    io_.restart();
    io_.poll();
    std::lock_guard lock(mutex_);
    busy_ = false;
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
  boost::asio::io_context io_{1};
  std::mutex mutex_;
  bool busy_ = false;
  bool closed_ = false;
};

}  // namespace tevara::platform
