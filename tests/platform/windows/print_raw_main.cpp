// Sends one RAW receipt job through the system spooler (winspool under Wine)
// and lists the printers: print_raw_main PRINTER BYTES_OUT [WAIT_SECONDS]
// Writes the bytes it sent to BYTES_OUT, the printer names to standard output
// ("printer: NAME"), then each printer's state ("state: NAME default|other
// STATE [REASON...] JOBS"), the job ("job: ID"), the job found by its name
// ("found: ID|none"), whether the printer gives job notifications
// ("notifications: yes|no"), and, after a wait of WAIT_SECONDS (default 10)
// for its outcome, "outcome: STATE CODE|printed" (the state "-" when the
// spooler no longer knows the job).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "escpos/escpos.h"
#include "platform/windows/winspool_jobs.h"
#include "spooler/print_service.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: print_raw_main PRINTER BYTES_OUT [WAIT_SECONDS]\n");
    return 2;
  }
  // A 16 by 8 pixel receipt, black on the left half, white on the right.
  std::vector<std::uint8_t> rgba(16 * 8 * 4, 255);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* p = &rgba[(y * 16 + x) * 4];
      p[0] = p[1] = p[2] = 0;
    }
  }
  auto spooler = tevara::spooler::make_print_service(nullptr);
  for (const std::string& name : spooler->list_printers())
    std::printf("printer: %s\n", name.c_str());
  auto bytes = tevara::escpos::encode_receipt(16, 8, rgba, tevara::escpos::ReceiptOptions{});
  if (!bytes.ok()) {
    std::fprintf(stderr, "encode: %s\n", bytes.error().text().c_str());
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()),
             static_cast<std::streamsize>(bytes->size()));
  const auto print_states = [&] {
    for (const tevara::spooler::PrinterStatus& printer : spooler->printer_details()) {
      std::printf("state: %s %s %s", printer.name.c_str(), printer.is_default ? "default" : "other",
                  printer.state.c_str());
      for (const std::string& reason : printer.reasons) std::printf(" %s", reason.c_str());
      std::printf(" %u\n", printer.jobs);
    }
  };
  print_states();
  auto sent = spooler->send(std::string(argv[1]), *bytes);
  if (!sent.ok()) {
    std::fprintf(stderr, "print_raw: %s\n", sent.error().text().c_str());
    return 1;
  }
  std::printf("sent %zu bytes\njob: %u\n", bytes->size(), sent->id);
  // The job looked up by its name, as after a lost answer.
  const auto found =
      tevara::platform::make_print_spooler()->find_job(std::string(argv[1]), "Tevara receipt");
  if (!found.ok())
    std::printf("found: %s\n", found.error().text().c_str());
  else if (!*found)
    std::printf("found: none\n");
  else
    std::printf("found: %u\n", (*found)->number);
  {
    tevara::platform::JobFollower follower;
    const std::string name = argv[1];
    std::printf("notifications: %s\n",
                follower.watch(std::wstring(name.begin(), name.end())) ? "yes" : "no");
  }
  std::fflush(stdout);
  const int wait = argc == 4 ? std::atoi(argv[3]) : 10;
  const tevara::spooler::ReceiptOutcome outcome =
      spooler->finish({*sent, std::chrono::seconds(wait), {}}, false);
  const std::string code =
      outcome.failure ? std::string(tevara::word_of(*outcome.failure)) : "printed";
  using tevara::Code;
  if (!outcome.job || outcome.failure == Code::printer_unavailable) {
    std::printf("outcome: %s\n", code.c_str());
    return 1;
  }
  std::printf("outcome: %s %s\n", outcome.job->state.empty() ? "-" : outcome.job->state.c_str(),
              code.c_str());
  print_states();
  return 0;
}
