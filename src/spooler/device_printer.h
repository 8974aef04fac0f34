// A printer of the shop's devices file that the shell reaches itself: an
// ESC/POS receipt printer or a label printer on a TCP port or a USB device
// (platform/device_link.h). Its jobs go out in the order they were asked
// for, one at a time, never interleaved with another of this shell's; a
// printer busy with another sender (it takes the connection and reads
// nothing until that one is done) is waited for up to a bound, and one that
// cannot be reached answers at once. A receipt
// printer's own word is read over the same link (escpos/printer_status.h):
// its status before each job (paper out, cover open, offline, an error:
// the job is refused with that code and nothing is sent), and, where the
// model answers GS ( H, that a job has printed.
//
// A device's options (beside its name, kind and link in the devices file):
//   "status": false    the printer does not answer DLE EOT (a label
//                      printer never is asked)
//   "confirm": false   the printer has no GS ( H: a job is "sent", never
//                      "completed" (learnt by itself too: a printer that
//                      answers its status but not GS ( H within a wait is
//                      not asked again)
//   "drawer": "low"    the drawer's switch reads low when the drawer is open
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "escpos/printer_status.h"
#include "lib/devices_file.h"
#include "lib/printer_words.h"
#include "lib/result.h"
#include "lib/turns.h"
#include "platform/device_link.h"

namespace tevara::spooler {

using LinkOpener = std::function<Result<std::unique_ptr<platform::DeviceLink>>(
    const DeviceAddress& address, platform::LinkDeadline deadline)>;

// What came of one job.
struct DeviceSend {
  enum class Outcome {
    refused,      // nothing was sent: `failure` says why (the key is free again)
    sent,         // every byte reached the printer; it does not say when it has printed
    completed,    // the printer said it has printed the job
    interrupted,  // the link broke part-way: some of it may have printed
  };
  Outcome outcome = Outcome::refused;
  Code failure = Code::print_failed;  // when refused or interrupted
  std::optional<Code> blocked;        // sent, then the printer stopped (paper_out, cover_open, ...)
  std::string reason;                 // the link's or the printer's own words
};

// What the printer said of itself the last time it was asked, or why it
// could not be asked.
struct DeviceCondition {
  std::optional<escpos::Sensors> sensors;  // none: not asked yet, or it gives no status
  std::string unreachable;                 // the link's reason when it could not be reached
  std::size_t jobs = 0;                    // jobs in line now
};

class DevicePrinter {
 public:
  struct Limits {
    // How long a printer busy with another sender is waited for.
    std::chrono::milliseconds busy{10000};
    // How long a status request may take to be answered once the printer
    // reads this shell's bytes.
    std::chrono::milliseconds status{2000};
    // The least rate of writing: a job of n bytes may take 10 s plus n at it.
    std::size_t min_rate = 8u << 10;
    // How often the status is asked while a job's printing is waited for.
    std::chrono::milliseconds poll{500};
  };

  DevicePrinter(DeviceConfig config, LinkOpener open);
  DevicePrinter(DeviceConfig config, LinkOpener open, Limits limits);

  const DeviceConfig& config() const { return config_; }
  const std::string& name() const { return config_.name; }
  bool is_label() const { return config_.kind == DeviceKind::label; }

  // A job's place in line, taken in the order the jobs arrive. A turn that
  // is never used is given up when it is destroyed.
  using Turn = Turns::Turn;
  Turn take_turn();

  // Sends the job in its turn: opens the link (waiting for a busy printer),
  // reads the printer's status first (a printer that cannot print refuses
  // the job with its code, and nothing is sent), writes the bytes, then,
  // until `confirm_by`, waits for the printer to say it has printed them
  // (a printer that stops meanwhile ends the wait with its code; the job
  // stays with it). Blocks the caller's thread until its turn has come and
  // gone.
  DeviceSend send(Turn turn, std::span<const std::uint8_t> bytes,
                  std::optional<platform::LinkDeadline> confirm_by);

  // Bytes for a device behind the printer (a pole display on its display
  // port) in their turn, so that they never fall inside a job: the link
  // opened as for a job, the bytes written within a job's time, the link
  // closed. No status is asked and no job counted. Failures are the link's:
  // device_unavailable (its reason as the detail), device_timeout.
  Status pass_on(Turn turn, std::span<const std::uint8_t> bytes);

  // The printer's word now, asked in a turn of its own when nothing is in
  // line (within the status limit); while jobs are in line, the last word.
  DeviceCondition look();
  // The last word, without asking.
  DeviceCondition last() const;

 private:
  bool asks_status() const;
  // The status round on an open link, until `until`: the sensors, or why
  // there are none (device_timeout: no answer).
  Result<escpos::Sensors> read_status(platform::DeviceLink& link, escpos::ReplyReader& reader,
                                      platform::LinkDeadline until);
  void remember(std::optional<escpos::Sensors> sensors, std::string unreachable);
  void look_in_turn(Turn turn);

  DeviceConfig config_;
  LinkOpener open_;
  Limits limits_;
  escpos::DrawerSignal drawer_;
  Turns turns_;
  mutable std::mutex mutex_;
  DeviceCondition last_;
  bool confirms_ = true;  // the printer answers GS ( H (until it is seen not to)
  std::uint32_t next_process_ = 0;
};

}  // namespace tevara::spooler
