// A printer of the shop's devices file that the shell reaches itself: an
// ESC/POS receipt printer or a label printer on a TCP port or a USB device
// (platform/device_link.h). Its jobs go out in the order they were asked
// for, one at a time, never interleaved with another of this shell's; a
// printer busy with another sender is waited for up to a bound. The
// printer's own word (paper, cover, drawer, online, and whether a job has
// printed) is read over the same link.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "lib/devices_file.h"
#include "lib/result.h"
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
  Code failure = Code::print_failed;  // when refused or interrupted, or why a wait ended early
  std::optional<Code> blocked;        // sent, then the printer stopped (paper_out, cover_open, ...)
  std::string reason;                 // the link's or the printer's own words
};

class DevicePrinter {
 public:
  struct Limits {
    // How long a printer busy with another sender is waited for.
    std::chrono::milliseconds busy{10000};
    // How long each status request may take to be answered.
    std::chrono::milliseconds status{2000};
    // The least rate of writing: a job of n bytes may take 10 s plus n at it.
    std::size_t min_rate = 8u << 10;
  };

  DevicePrinter(DeviceConfig config, LinkOpener open);
  DevicePrinter(DeviceConfig config, LinkOpener open, Limits limits);

  const DeviceConfig& config() const { return config_; }
  const std::string& name() const { return config_.name; }
  bool is_label() const { return config_.kind == DeviceKind::label; }

  // A job's place in line, taken in the order the jobs arrive. A turn that
  // is never used is given up when it is destroyed.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : printer_(other.printer_), number_(other.number_) {
      other.printer_ = nullptr;
    }
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class DevicePrinter;
    Turn(DevicePrinter* printer, std::uint64_t number) : printer_(printer), number_(number) {}
    DevicePrinter* printer_ = nullptr;
    std::uint64_t number_ = 0;
  };
  Turn take_turn();

  // Sends the job in its turn: opens the link (waiting for a busy printer),
  // reads the printer's status first (paper out, cover open, offline: the
  // job is refused with that code and nothing is sent), writes the bytes,
  // then, until `confirm_by`, waits for the printer to say it has printed
  // them. Blocks the caller's thread until its turn has come and gone.
  DeviceSend send(Turn turn, std::span<const std::uint8_t> bytes,
                  std::optional<platform::LinkDeadline> confirm_by);

  // Bytes for a device behind the printer (a pole display on its display
  // port) in their turn, so that they never fall inside a job: the link
  // opened as for a job (waiting for a busy printer), the bytes written
  // within a job's time, the link closed. No status is asked and no job
  // counted. Failures are the link's: device_unavailable (its reason as the
  // detail), device_timeout.
  Status pass_on(Turn turn, std::span<const std::uint8_t> bytes);

 private:
  void serve(std::uint64_t number);  // waits for the turn
  void done(std::uint64_t number);   // the turn is over (used or given up)
  // The end of the time `bytes` may take to write: 10 s, plus the bytes at the least rate.
  platform::LinkDeadline write_deadline(std::size_t bytes) const;

  DeviceConfig config_;
  LinkOpener open_;
  Limits limits_;
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_turn_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> given_up_;
};

}  // namespace tevara::spooler
