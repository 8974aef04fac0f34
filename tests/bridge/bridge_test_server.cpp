// A real bridge for the tests that drive it from outside (Chromium, the
// JavaScript client, the Windows build under Wine) and for the benchmark.
// Usage:
//   tevara_bridge_test_server <allowed origin> <first port> <last port> [--system-spooler]
// Prints "<port> <token>" on the first line and runs until its standard
// input closes.
//
// Without a flag the printer only records: one line per call,
//   print_raw <printer or -> <hex bytes>
//   list_printers
// With --system-spooler the bridge has the shell's own services (the system
// spooler, where CUPS_SERVER chooses the scheduler, and the updater); each
// print then prints "spooled <start ns> <end ns> <ok or error code>" (steady
// clock), and the first line also carries the median time of encoding a
// 576 x 3,600 receipt, in nanoseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/bridge_services.h"
#include "bridge/bridge.h"
#include "escpos/escpos.h"

namespace {

using tevara::Status;
using tevara::bridge::Printer;

class RecordingPrinter final : public Printer {
 public:
  Status print_raw(const std::optional<std::string>& printer,
                   std::span<const std::uint8_t> bytes) override {
    std::string hex;
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint8_t b : bytes) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    std::lock_guard lock(mutex_);
    std::cout << "print_raw " << (printer ? *printer : "-") << ' ' << hex << std::endl;
    return {};
  }
  std::vector<std::string> list_printers() override {
    std::lock_guard lock(mutex_);
    std::cout << "list_printers" << std::endl;
    return {"Receipt"};
  }
  // Jobs are recorded as prints, numbered from 1, and count as printed at
  // once: job_status and wait_for_job answer "completed" for them.
  tevara::Result<tevara::spooler::JobStatus> print_raw_job(
      const std::optional<std::string>& printer, std::span<const std::uint8_t> bytes) override {
    (void)print_raw(printer, bytes);
    return tevara::spooler::JobStatus{++jobs_, "Receipt", "queued", {}};
  }
  std::vector<tevara::spooler::PrinterStatus> printer_details() override {
    return {{"Receipt", true, "ready", {}, 0}};
  }
  tevara::Result<tevara::spooler::JobStatus> job_status(std::uint32_t id) override {
    if (id == 0 || id > jobs_) return tevara::fail("unknown_job");
    return tevara::spooler::JobStatus{id, "Receipt", "completed", {}};
  }
  tevara::Result<tevara::spooler::JobOutcome> wait_for_job(std::uint32_t id,
                                                           std::chrono::milliseconds) override {
    auto job = job_status(id);
    if (!job) return tevara::fail(job.error());
    return tevara::spooler::JobOutcome{*job, ""};
  }

 private:
  std::mutex mutex_;
  std::atomic<std::uint32_t> jobs_{0};
};

class NothingStaged final : public tevara::bridge::Updates {
 public:
  std::optional<std::string> staged_update_version() override { return std::nullopt; }
  Status install_staged_update() override { return tevara::fail("no_update"); }
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The shell's printer, with the time each job took.
class TimedPrinter final : public Printer {
 public:
  explicit TimedPrinter(std::shared_ptr<Printer> inner) : inner_(std::move(inner)) {}
  Status print_raw(const std::optional<std::string>& printer,
                   std::span<const std::uint8_t> bytes) override {
    const std::int64_t start = now_ns();
    Status status = inner_->print_raw(printer, bytes);
    const std::int64_t end = now_ns();
    std::cout << "spooled " << start << ' ' << end << ' ' << (status.ok() ? "ok" : status.error())
              << std::endl;
    return status;
  }
  std::vector<std::string> list_printers() override { return inner_->list_printers(); }
  tevara::Result<tevara::spooler::JobStatus> print_raw_job(
      const std::optional<std::string>& printer, std::span<const std::uint8_t> bytes) override {
    const std::int64_t start = now_ns();
    auto job = inner_->print_raw_job(printer, bytes);
    const std::int64_t end = now_ns();
    std::cout << "spooled " << start << ' ' << end << ' ' << (job.ok() ? "ok" : job.error())
              << std::endl;
    return job;
  }
  std::vector<tevara::spooler::PrinterStatus> printer_details() override {
    return inner_->printer_details();
  }
  tevara::Result<tevara::spooler::JobStatus> job_status(std::uint32_t id) override {
    return inner_->job_status(id);
  }
  tevara::Result<tevara::spooler::JobOutcome> wait_for_job(
      std::uint32_t id, std::chrono::milliseconds timeout) override {
    return inner_->wait_for_job(id, timeout);
  }

 private:
  std::shared_ptr<Printer> inner_;
};

// The median time of encoding a 576 x 3,600 receipt of text-like stripes.
std::int64_t encode_median_ns() {
  std::vector<std::uint8_t> pixels(576u * 3600u * 4u, 255);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    if ((i / 4 / 576) % 24 < 12 && (i / 4) % 7 < 4) pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
  }
  std::vector<std::int64_t> times;
  for (int i = 0; i < 15; ++i) {
    const std::int64_t start = now_ns();
    const auto bytes = tevara::escpos::encode_receipt(576, 3600, pixels, {});
    times.push_back(now_ns() - start);
    if (!bytes.ok()) return -1;
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool system_spooler = argc == 5 && std::string(argv[4]) == "--system-spooler";
  if (argc != 4 && !system_spooler) {
    std::cerr << "usage: " << argv[0]
              << " <allowed origin> <first port> <last port> [--system-spooler]\n";
    return 2;
  }
  auto token = tevara::bridge::make_bridge_token();
  if (!token.ok()) {
    std::cerr << token.error() << '\n';
    return 1;
  }
  auto access = std::make_shared<tevara::AccessState>(*token, argv[1]);
  tevara::bridge::BridgeOptions options;
  options.first_port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  options.last_port = static_cast<std::uint16_t>(std::stoi(argv[3]));
  tevara::bridge::BridgeServices services;
  if (system_spooler) {
    services = tevara::app::bridge_services(tevara::spooler::make_system_spooler(),
                                            tevara::updater::make_updater());
    services.printer = std::make_shared<TimedPrinter>(services.printer);
  } else {
    services = {std::make_shared<RecordingPrinter>(), std::make_shared<NothingStaged>()};
  }
  auto server = tevara::bridge::start_bridge_server(access, services, options);
  if (!server.ok()) {
    std::cerr << server.error() << '\n';
    return 1;
  }
  std::cout << (*server)->port() << ' ' << *token;
  if (system_spooler) std::cout << ' ' << encode_median_ns();
  std::cout << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  (*server)->stop();
  return 0;
}
