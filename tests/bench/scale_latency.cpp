// From a stable weight at the scale to the answer a page's wait gets,
// against a program that reads the pseudo-terminal directly, in the same
// run: the virtual scale (its control port in TEVARA_LINK_PEER, its port
// in TEVARA_SERIAL_PORT, its protocol in TEVARA_SCALE_PROTOCOL) is given a
// new stable weight at a random moment, and the time from the moment it
// took it (the steady clock it answers with) to
//   - the scale reader: the end of weigh(stable, since the last reading),
//     what the GET /scale endpoint hands to the page;
//   - the page: the whole HTTP answer to GET /scale?stable=1&wait=5&since=R
//     from a real bridge on the loopback interface over the scale rows;
//   - the baseline: a loop on the raw port that asks as fast as the
//     protocol allows (or reads a continuous scale's lines) and sees the
//     weight's text in a frame.
// Rounds of each in turn; prints the medians and their ratios to the
// baseline.
// TEVARA_BENCH_SAMPLES: samples per round (10), rounds 3.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../bridge/raw_http.h"
#include "../platform/links/link_checks.h"
#include "../platform/links/peer.h"
#include "bridge/bridge.h"
#include "devices/scale.h"
#include "devices/scale_routes.h"

namespace {

using namespace std::chrono_literals;
using namespace tevara;
using Clock = std::chrono::steady_clock;

std::string env(const char* name, const char* otherwise = "") {
  const char* value = std::getenv(name);
  return value == nullptr ? otherwise : value;
}

// The steady time the virtual scale answers "ok NS" with.
Clock::time_point took_at(const std::string& answer) {
  return Clock::time_point(std::chrono::nanoseconds(std::stoll(answer.substr(3))));
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const char* kWeights[] = {"1.234", "2.345", "0.875", "3.010"};

// The scale reader, as the endpoint calls it.
std::vector<double> through_the_reader(test::LinkPeer& sim, const devices::ScaleProtocol& protocol,
                                       const std::string& port, int samples, std::mt19937& random) {
  devices::ScaleSettings settings;
  settings.name = "Bench";
  settings.address.port = port;
  settings.protocol = protocol.name;
  devices::Scale scale(settings, protocol, devices::serial_opener(settings, protocol));
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    devices::WeighRequest now;
    auto before = scale.weigh(now, Clock::now() + 2s);
    if (!before) {
      std::fprintf(stderr, "scale-bench: %s\n", test::said(before.error()).c_str());
      std::exit(1);
    }
    devices::WeighRequest request;
    request.stable = true;
    request.since = before->id;
    Clock::time_point answered{};
    std::thread page([&] {
      auto reading = scale.weigh(request, Clock::now() + 5s);
      answered = Clock::now();
      if (!reading) std::fprintf(stderr, "scale-bench: %s\n", test::said(reading.error()).c_str());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100 + 20));
    const std::string weight = kWeights[i % 4];
    const Clock::time_point at = took_at(sim.ask("weight " + weight + " stable"));
    page.join();
    latencies.push_back(ms(answered - at));
  }
  return latencies;
}

// The page: HTTP requests to a real bridge over the scale rows.
std::vector<double> through_the_bridge(test::LinkPeer& sim, const devices::ScaleProtocol& protocol,
                                       const std::string& port, int samples, std::mt19937& random) {
  using namespace bridge::testing;
  devices::ScaleSettings settings;
  settings.name = "Bench";
  settings.address.port = port;
  settings.protocol = protocol.name;
  auto bank = std::make_shared<devices::ScaleBank>(std::vector<devices::ScaleSettings>{settings});
  auto server = bridge::start_bridge_server(std::make_shared<AccessState>(kToken, kOrigin),
                                            devices::scale_routes(bank),
                                            {.first_port = 24391, .last_port = 24490});
  if (!server) {
    std::fprintf(stderr, "scale-bench: %s\n", server.error().text().c_str());
    std::exit(1);
  }
  const std::uint16_t at_port = (*server)->port();
  const auto get = [&](const std::string& target) {
    const auto answer = roundtrip(
        at_port, http_request(at_port, "GET", target, {{"Origin", kOrigin}, {"x-tevara-token", kToken}}));
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "scale-bench: GET %s: %s\n", target.c_str(),
                   answer ? answer->body.c_str() : "no answer");
      std::exit(1);
    }
    return answer->body;
  };
  // The reading's name in an answer's body.
  const auto reading_of = [](const std::string& body) {
    const std::size_t at = body.find("\"reading\":\"") + 11;
    return body.substr(at, body.find('"', at) - at);
  };
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    const std::string before = reading_of(get("/scale?name=Bench&wait=2"));
    Clock::time_point answered{};
    std::thread page([&] {
      get("/scale?name=Bench&stable=1&wait=5&since=" + before);
      answered = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100 + 20));
    const std::string weight = kWeights[i % 4];
    const Clock::time_point at = took_at(sim.ask("weight " + weight + " stable"));
    page.join();
    latencies.push_back(ms(answered - at));
  }
  (*server)->stop();
  bank->stop();
  return latencies;
}

// The baseline: the raw port, read by hand.
std::vector<double> reading_the_port(test::LinkPeer& sim, const devices::ScaleProtocol& protocol,
                                     const std::string& port, int samples, std::mt19937& random) {
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY);
  termios raw{};
  ::tcgetattr(fd, &raw);
  ::cfmakeraw(&raw);
  ::cfsetispeed(&raw, B9600);
  ::cfsetospeed(&raw, B9600);
  ::tcsetattr(fd, TCSANOW, &raw);
  ::tcflush(fd, TCIOFLUSH);
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    const std::string weight = kWeights[i % 4];
    std::atomic<bool> seen = false;
    Clock::time_point seen_at{};
    std::thread reader([&] {
      std::string line;
      while (!seen) {
        if (!protocol.read_request.empty()) {
          if (::write(fd, protocol.read_request.data(), protocol.read_request.size()) < 0) return;
        }
        // One frame, to its end.
        line.clear();
        char c;
        while (!std::string_view(line).ends_with(protocol.end) && ::read(fd, &c, 1) == 1) line += c;
        if (line.find(weight) != std::string::npos) {
          seen_at = Clock::now();
          seen = true;
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100 + 20));
    const Clock::time_point at = took_at(sim.ask("weight " + weight + " stable"));
    reader.join();
    latencies.push_back(ms(seen_at - at));
    // The next sample starts from another weight.
  }
  ::close(fd);
  return latencies;
}

}  // namespace

int main() {
  const devices::ScaleProtocol* protocol = devices::scale_protocol(env("TEVARA_SCALE_PROTOCOL"));
  const std::string port = env("TEVARA_SERIAL_PORT");
  const int samples = std::atoi(env("TEVARA_BENCH_SAMPLES", "10").c_str());
  if (protocol == nullptr || port.empty() || samples < 1) {
    std::fprintf(stderr, "scale-bench: TEVARA_SCALE_PROTOCOL, TEVARA_SERIAL_PORT\n");
    return 2;
  }
  test::LinkPeer sim;
  sim.ask("reset");
  std::mt19937 random(7);
  std::vector<double> reader, page, direct;
  for (int round = 0; round < 3; ++round) {
    for (double v : through_the_reader(sim, *protocol, port, samples, random)) reader.push_back(v);
    for (double v : through_the_bridge(sim, *protocol, port, samples, random)) page.push_back(v);
    for (double v : reading_the_port(sim, *protocol, port, samples, random)) direct.push_back(v);
  }
  const double a = median(reader), p = median(page), b = median(direct);
  std::printf(
      "%s: stable weight to the answer, median of %zu: reader %.1f ms, the page's HTTP "
      "answer %.1f ms, the port read directly %.1f ms; ratios %.2f and %.2f\n",
      std::string(protocol->name).c_str(), reader.size(), a, p, b, a / b, p / b);
  return 0;
}
