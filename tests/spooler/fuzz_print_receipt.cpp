// The print_receipt command's options: request headers ("name: value" lines,
// then an empty line) and the pixel body of any bytes. A job reaches the
// spooler only for pixels that fit the sizes, and the printer reads it whole,
// with the cut and drawer pulse the headers asked for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "escpos_decoder.h"
#include "fuzz_check.h"
#include "spooler/print_service.h"

namespace {

class RecordingSpooler : public tevara::platform::PrintSpooler {
 public:
  int jobs = 0;
  tevara::virtual_printer::Job received;
  tevara::platform::Submission submit_raw(const std::optional<std::string>&, const std::string&,
                                          std::span<const std::uint8_t> bytes) override {
    ++jobs;
    received = tevara::virtual_printer::decode(bytes);
    return tevara::platform::Submission::sent({"Receipt", static_cast<std::uint32_t>(jobs)});
  }
  tevara::Result<std::optional<tevara::platform::SubmittedJob>> find_job(
      const std::optional<std::string>&, const std::string&) override {
    return std::optional<tevara::platform::SubmittedJob>();
  }
  std::vector<std::string> queue_names() override { return {}; }
  std::vector<tevara::platform::QueueFacts> queues() override { return {}; }
  tevara::Result<tevara::platform::QueueFacts> queue(const std::string&) override {
    return tevara::fail(tevara::Code::printer_unavailable);
  }
  tevara::Result<std::optional<tevara::JobCondition>> job(const std::string&,
                                                          std::uint32_t) override {
    return std::optional<tevara::JobCondition>();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find("\n\n");
  if (end == std::string_view::npos) return 0;
  std::map<std::string, std::string, std::less<>> headers;
  for (std::string_view rest = input.substr(0, end + 1); !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos) {
      headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
  }
  const std::string_view body = input.substr(end + 2);
  auto recording = std::make_shared<RecordingSpooler>();
  RecordingSpooler& spooler = *recording;
  tevara::spooler::PrintService service(recording, nullptr);
  const tevara::Status printed = tevara::spooler::print_receipt(
      {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, true,
      [&](std::string_view name) -> std::optional<std::string> {
        const auto it = headers.find(name);
        if (it == headers.end()) return std::nullopt;
        return it->second;
      },
      service);
  check(printed.ok() == (spooler.jobs == 1), "a job without success or success without a job");
  if (!printed.ok()) {
    check(printed.error().text() == "bad_request", "unknown failure");
    return 0;
  }
  check(spooler.received.problems.empty(), "the printer finds a problem in the job");
  check(spooler.received.width() * spooler.received.height() / 8 <= body.size(),
        "more dots than pixels");
  // An option header counts only as visible ASCII and tabs; any other value
  // is as if it were absent.
  const auto header = [&](const char* name) -> std::optional<std::string> {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    for (const char c : it->second) {
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    }
    return it->second;
  };
  // A cut unless the header is there and not "1"; a pulse only for "1".
  const std::optional<std::string> cut = header("x-cut");
  if (!cut || *cut == "1") {
    check(spooler.received.cuts.size() == 1, "cut missing");
  } else {
    check(spooler.received.cuts.empty(), "cut not asked for");
  }
  if (header("x-drawer") == "1") {
    check(spooler.received.drawer_pulses.size() == 1, "drawer pulse missing");
  } else {
    check(spooler.received.drawer_pulses.empty(), "pulse not asked for");
  }
  return 0;
}
