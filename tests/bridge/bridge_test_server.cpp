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
// With --system-spooler the bridge has the shell's own services (the receipt
// service over the system spooler, where CUPS_SERVER chooses the scheduler,
// its keys journalled where XDG_CONFIG_HOME says, the updater, the devices
// of the devices file beside its config.json, read as the shell reads them:
// its printers, scales and pole displays, and its log on standard error);
// each print then prints "spooled <start ns> <end ns> <ok or error code>"
// (steady clock), and the first line also carries the median time of
// encoding a 576 x 3,600 receipt, in nanoseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app/bridge_services.h"
#include "app/devices.h"
#include "bridge/bridge.h"
#include "escpos/escpos.h"
#include "lib/event_log.h"
#include "platform/log_file.h"
#include "updater/updater.h"

namespace {

using tevara::Status;
using tevara::platform::PrintSpooler;
using tevara::platform::QueueFacts;
using tevara::platform::Submission;
using tevara::platform::SubmittedJob;

// The system's spooler as a recorder: jobs are recorded as prints,
// numbered from 1, and count as printed at once.
class RecordingSpooler final : public PrintSpooler {
 public:
  Submission submit_raw(const std::optional<std::string>& printer, const std::string&,
                        std::span<const std::uint8_t> bytes) override {
    std::string hex;
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint8_t b : bytes) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    std::lock_guard lock(mutex_);
    std::cout << "print_raw " << (printer ? *printer : "-") << ' ' << hex << std::endl;
    return Submission::sent({"Receipt", ++jobs_});
  }
  tevara::Result<std::optional<SubmittedJob>> find_job(const std::optional<std::string>&,
                                                       const std::string&) override {
    return std::optional<SubmittedJob>();
  }
  std::vector<std::string> queue_names() override {
    std::lock_guard lock(mutex_);
    std::cout << "list_printers" << std::endl;
    return {"Receipt"};
  }
  std::vector<QueueFacts> queues() override {
    return {{"Receipt", true, 0, tevara::PrinterCondition{"ready", {}}}};
  }
  tevara::Result<QueueFacts> queue(const std::string& name) override {
    return QueueFacts{name, true, 0, tevara::PrinterCondition{"ready", {}}};
  }
  tevara::Result<std::optional<tevara::JobCondition>> job(const std::string&,
                                                          std::uint32_t id) override {
    std::lock_guard lock(mutex_);
    if (id == 0 || id > jobs_) return std::optional<tevara::JobCondition>();
    return std::optional<tevara::JobCondition>(tevara::JobCondition{"completed", {}});
  }

 private:
  std::mutex mutex_;
  std::uint32_t jobs_ = 0;
};

class NothingStaged final : public tevara::updater::StagedUpdates {
 public:
  std::optional<std::string> staged_update_version() override { return std::nullopt; }
  Status install_staged_update() override { return tevara::fail(tevara::Code::no_update); }
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The system's spooler, with the time each job took.
class TimedSpooler final : public PrintSpooler {
 public:
  explicit TimedSpooler(std::unique_ptr<PrintSpooler> inner) : inner_(std::move(inner)) {}
  Submission submit_raw(const std::optional<std::string>& printer, const std::string& name,
                        std::span<const std::uint8_t> bytes) override {
    const std::int64_t start = now_ns();
    Submission sent = inner_->submit_raw(printer, name, bytes);
    const std::int64_t end = now_ns();
    std::cout << "spooled " << start << ' ' << end << ' '
              << (sent.outcome == Submission::Outcome::sent ? "ok" : tevara::word_of(sent.failure))
              << std::endl;
    return sent;
  }
  tevara::Result<std::optional<SubmittedJob>> find_job(const std::optional<std::string>& queue,
                                                       const std::string& name) override {
    return inner_->find_job(queue, name);
  }
  std::vector<std::string> queue_names() override { return inner_->queue_names(); }
  std::vector<QueueFacts> queues() override { return inner_->queues(); }
  tevara::Result<QueueFacts> queue(const std::string& name) override { return inner_->queue(name); }
  tevara::Result<std::optional<tevara::JobCondition>> job(const std::string& queue,
                                                          std::uint32_t number) override {
    return inner_->job(queue, number);
  }
  bool lists_printed_jobs() const override { return inner_->lists_printed_jobs(); }

 private:
  std::unique_ptr<PrintSpooler> inner_;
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
    std::cerr << token.error().text() << '\n';
    return 1;
  }
  auto access = std::make_shared<tevara::AccessState>(*token, argv[1]);
  tevara::bridge::BridgeOptions options;
  options.first_port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  options.last_port = static_cast<std::uint16_t>(std::stoi(argv[3]));
  tevara::Routes routes;
  tevara::app::ShopDevices shop;
  if (system_spooler) {
    // The shell's log on standard error only, as the shell echoes it.
    tevara::install_event_log(
        std::make_shared<tevara::EventLog>(nullptr, tevara::platform::log_echo()));
    tevara::platform::OsSettingsFiles files;
    shop = tevara::app::load_shop_devices(files);
    auto printing = tevara::spooler::make_print_service(
        std::make_shared<TimedSpooler>(tevara::platform::make_print_spooler()),
        std::make_shared<tevara::platform::OsSettingsFiles>());
    printing->set_devices(shop.printers);
    shop.displays = tevara::app::make_pole_displays(shop, printing);
    routes = tevara::app::bridge_routes(printing, tevara::updater::make_updater(), nullptr,
                                        shop.scales, shop.displays);
  } else {
    routes = tevara::app::bridge_routes(std::make_shared<tevara::spooler::PrintService>(
                                            std::make_shared<RecordingSpooler>(), nullptr),
                                        std::make_shared<NothingStaged>());
  }
  auto server = tevara::bridge::start_bridge_server(access, std::move(routes), options);
  if (!server.ok()) {
    std::cerr << server.error().text() << '\n';
    return 1;
  }
  std::cout << (*server)->port() << ' ' << *token;
  if (system_spooler) std::cout << ' ' << encode_median_ns();
  std::cout << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  if (shop.scales) shop.scales->stop();
  (*server)->stop();
  return 0;
}
