// The TCP link: a raw port on the shop's network (a printer's 9100, a
// display's or a scale's converter), on Asio.
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/link_loop.h"
#include "platform/links.h"

namespace tevara::platform {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string reason_of(const error_code& error) {
  // (On Windows the lookup's errors are system errors like any other.)
  if (error == asio::error::host_not_found || error == asio::error::host_not_found_try_again ||
      error == asio::error::no_data || error == asio::error::no_recovery ||
      error == asio::error::service_not_found)
    return "host not found";
  if (error == asio::error::connection_refused) return "connection refused";
  if (error == asio::error::network_unreachable || error == asio::error::network_down)
    return "network unreachable";
  if (error == asio::error::host_unreachable) return "host unreachable";
  if (error == asio::error::timed_out) return "no answer";
  if (error == asio::error::connection_reset) return "connection reset";
  if (error == asio::error::connection_aborted) return "connection aborted";
  if (error == asio::error::eof || error == asio::error::broken_pipe ||
      error == asio::error::shut_down || error == asio::error::not_connected)
    return "connection closed";
  return error.message();
}

// A name lookup bounded by the deadline: the system's resolver cannot be
// interrupted, so it runs on a thread of its own, which a lookup that
// outlives the deadline is left to finish alone.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  error_code error;
  tcp::resolver::results_type results;
};

Result<tcp::resolver::results_type> resolve(const TcpAddress& address, LinkDeadline deadline) {
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host = address.host, port = std::to_string(address.port)] {
    asio::io_context io;
    tcp::resolver resolver(io);
    error_code error;
    auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, error);
    std::lock_guard lock(lookup->mutex);
    lookup->error = error;
    lookup->results = std::move(results);
    lookup->done = true;
    lookup->finished.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; }))
    return fail(Code::device_timeout);
  if (lookup->error) return fail(Code::device_unavailable, reason_of(lookup->error));
  if (lookup->results.empty()) return fail(Code::device_unavailable, "host not found");
  return lookup->results;
}

class TcpLink final : public AsioLink<tcp::socket> {
 public:
  TcpLink() : AsioLink(reason_of) {}

  Status connect(const tcp::resolver::results_type& endpoints, LinkDeadline deadline) {
    const LinkLoop::Outcome outcome = loop_.run(
        deadline,
        [&](LinkLoop::Done done) {
          asio::async_connect(
              stream_, endpoints,
              [done](const error_code& error, const tcp::endpoint&) { done(error, 0); });
        },
        [&] {
          error_code ignored;
          stream_.close(ignored);
        });
    if (outcome.error) {
      if (outcome.timed_out) return fail(Code::device_timeout);
      return fail(Code::device_unavailable, reason_of(outcome.error));
    }
    error_code ignored;
    stream_.set_option(tcp::no_delay(true), ignored);
    return {};
  }

  void purge() override {
    loop_.now([&] {
      std::array<std::uint8_t, 4096> dropped;
      for (;;) {
        error_code error;
        const std::size_t waiting = stream_.available(error);
        if (error || waiting == 0) return;
        stream_.read_some(asio::buffer(dropped.data(), std::min(waiting, dropped.size())), error);
        if (error) return;
      }
    });
  }
};

}  // namespace

Result<std::unique_ptr<DeviceLink>> open_tcp_link(const TcpAddress& address,
                                                  LinkDeadline deadline) {
  tcp::resolver::results_type endpoints;
  error_code not_numeric;
  const asio::ip::address numeric = asio::ip::make_address(address.host, not_numeric);
  if (!not_numeric) {
    endpoints = tcp::resolver::results_type::create(tcp::endpoint(numeric, address.port),
                                                    address.host, std::to_string(address.port));
  } else {
    auto found = resolve(address, deadline);
    if (!found) return found.error();
    endpoints = std::move(*found);
  }
  auto link = std::make_unique<TcpLink>();
  if (Status connected = link->connect(endpoints, deadline); !connected) return connected.error();
  return std::unique_ptr<DeviceLink>(std::move(link));
}

}  // namespace tevara::platform
