// Bounded load on the bridge over loopback: many concurrent keep-alive
// connections send GET /status; reports requests per second and latency
// percentiles, beside the same load on a bare cpp-httplib server answering
// the same body on its own threads (the baseline, measured in the same run).
//
// Usage: tevara_bridge_load [connections=64] [requests=20000] [max seconds=30]
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"

namespace {

using Clock = std::chrono::steady_clock;
// The token and origin go both into the bridge's AccessState and into each request, so the two
// sides agree.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kOrigin[] = "https://shop.example.com";
// Only the baseline server sends this text. If the bridge's status answer changes, change it here
// too, or the two runs no longer carry the same load.
constexpr char kBody[] =
    R"({"ok":true,"app":"tevara-desktop","version":"0.3.3","platform":"windows"})";

// A host without printers or updates. The load asks only for /status, so these methods exist to
// satisfy the interface.
class NullHost : public tevara::bridge::BridgeHost {
 public:
  tevara::Status print_raw(const std::optional<std::string>&,
                           std::span<const std::uint8_t>) override {
    return {};
  }
  std::vector<std::string> list_printers() override { return {}; }
  std::optional<std::string> staged_update_version() override { return std::nullopt; }
  tevara::Status install_staged_update() override { return tevara::fail("no_update"); }
};

// Returns a connected socket that the caller must close, or -1.
int connect_to(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  // Sends each small request at once; Nagle's algorithm could otherwise hold data back and distort
  // the latencies.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // After 10 silent seconds recv fails and the request counts as an error, so a stuck server
  // cannot block the final join forever.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request on a keep-alive connection; false when the connection broke.
// `closing` is set when the server announced that it closes the connection.
bool one_request(int fd, const std::string& request, std::string& buffer, bool& closing) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default SIGPIPE
  // would end the program. A partial send also counts as broken.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  buffer.clear();
  char chunk[4096];
  // Stays npos until the headers are complete, then holds the full length of the reply.
  std::size_t need = std::string::npos;
  for (;;) {
    const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (need == std::string::npos) {
      const std::size_t end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const std::size_t cl = buffer.find("Content-Length: ");
      // "HTTP/1.1 " is 9 characters long, so the status code is at positions 9 to 11.
      if (cl == std::string::npos || buffer.compare(9, 3, "200") != 0) return false;
      // "Content-Length: " has 16 characters, and stoul stops at the line end. With the blank line
      // found at 150 and a length of 73, the reply is complete at 150 + 4 + 73 = 227 bytes.
      need = end + 4 + std::stoul(buffer.substr(cl + 16));
      closing = buffer.substr(0, end).find("Connection: close") != std::string::npos;
    }
    // Also reached in the round that found the headers, because the body often arrives in the same
    // chunk.
    if (buffer.size() >= need) return true;
  }
}

struct Result {
  double seconds = 0;
  std::size_t done = 0;
  std::size_t errors = 0;
  std::vector<double> latencies_us;
};

Result drive(std::uint16_t port, int connections, std::size_t requests, double max_seconds) {
  const std::string request = std::string("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ") +
                              kOrigin + "\r\nx-tevara-token: " + kToken + "\r\n\r\n";
  // Shared by all threads: each fetch_add claims one request, so a faster connection simply takes
  // more of the total.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> errors{0};
  // Sized before the threads start and never resized, so each thread can append to its own list
  // without a lock.
  std::vector<std::vector<double>> per_thread(static_cast<std::size_t>(connections));
  const auto start = Clock::now();
  const auto stop_at = start + std::chrono::duration<double>(max_seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      auto& lat = per_thread[static_cast<std::size_t>(c)];
      std::string buffer;
      int fd = connect_to(port);
      while (next.fetch_add(1) < requests && Clock::now() < stop_at) {
        // Reconnecting happens before the timer starts, so latencies leave out connection setup,
        // while the run's total time includes it.
        if (fd < 0) fd = connect_to(port);
        const auto t0 = Clock::now();
        bool closing = false;
        if (fd >= 0 && one_request(fd, request, buffer, closing)) {
          lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
          if (closing) {  // the server's keep-alive limit: open a new connection
            close(fd);
            fd = -1;
          }
        } else {
          // A failed request is not repeated. Finished and failed requests together can fall short
          // of the total only when time runs out.
          ++errors;
          if (fd >= 0) close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) close(fd);
    });
  }
  for (auto& t : threads) t.join();
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& v : per_thread) r.latencies_us.insert(r.latencies_us.end(), v.begin(), v.end());
  r.done = r.latencies_us.size();
  r.errors = errors;
  // percentile() picks by position and relies on this order.
  std::sort(r.latencies_us.begin(), r.latencies_us.end());
  return r;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // For 20000 values and p = 0.50 this is index 10000. The min keeps p = 1 on the last element
  // instead of one past it.
  const std::size_t i = std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()));
  return sorted[i];
}

void report(const char* name, const Result& r) {
  std::printf("%-22s %8zu ok %4zu errors %7.2f s %9.0f req/s   p50 %7.0f us   p99 %7.0f us\n", name,
              r.done, r.errors, r.seconds, r.done / r.seconds, percentile(r.latencies_us, 0.50),
              percentile(r.latencies_us, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::atoi(argv[1]) : 64;
  const std::size_t requests = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
  const double max_seconds = argc > 3 ? std::atof(argv[3]) : 30;

  auto access = std::make_shared<tevara::AccessState>(kToken, kOrigin);
  auto bridge = tevara::bridge::start_bridge_server(access, std::make_shared<NullHost>(),
                                                    {29991, 30090, std::chrono::seconds(5)});
  if (!bridge) {
    std::fprintf(stderr, "no free port for the bridge\n");
    return 1;
  }

  // Baseline: the library alone, answering on its own threads.
  httplib::Server bare;
  // A pool thread stays with its keep-alive connection, so 64 threads serve the default 64
  // connections at once; with more, the rest wait for a free thread.
  bare.new_task_queue = [] { return new httplib::ThreadPool(64); };
  bare.set_tcp_nodelay(true);
  bare.set_keep_alive_max_count(1000);
  bare.Get("/status", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kBody, "application/json; charset=utf-8");
  });
  // Binding apart from listening makes the port known before the server thread starts.
  const int bare_port = bare.bind_to_any_port("127.0.0.1");
  std::thread bare_thread([&] { bare.listen_after_bind(); });
  while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::printf("%d connections, %zu requests each run, at most %.0f s\n", connections, requests,
              max_seconds);
  // The runs follow one another, so the two servers do not compete for the processor.
  const Result base =
      drive(static_cast<std::uint16_t>(bare_port), connections, requests, max_seconds);
  const Result br = drive(bridge->port(), connections, requests, max_seconds);
  report("bare httplib baseline", base);
  report("bridge", br);
  std::printf("bridge / baseline: throughput %.2f, p99 latency %.2f\n",
              (br.done / br.seconds) / (base.done / base.seconds),
              percentile(br.latencies_us, 0.99) / percentile(base.latencies_us, 0.99));

  // Makes listen_after_bind return; without it the join below would never finish.
  bare.stop();
  bare_thread.join();
  bridge->stop();
  // Any failed request in either run gives exit code 1. Running out of time alone does not.
  return br.errors == 0 && base.errors == 0 ? 0 : 1;
}
