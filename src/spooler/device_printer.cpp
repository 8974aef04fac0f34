#include "spooler/device_printer.h"

#include <thread>

namespace tevara::spooler {
namespace {

using platform::LinkClock;
using platform::LinkDeadline;

DeviceSend refused(Code code, std::string reason) {
  return {DeviceSend::Outcome::refused, code, std::nullopt, std::move(reason)};
}

// Opens the link, trying again while the printer refuses a connection
// (busy with another sender) until `until`.
Result<std::unique_ptr<platform::DeviceLink>> open_waiting(const LinkOpener& open,
                                                           const DeviceAddress& address,
                                                           LinkDeadline until) {
  for (;;) {
    Result<std::unique_ptr<platform::DeviceLink>> link = open(address, until);
    if (link || LinkClock::now() >= until) return link;
    if (link.code() != Code::device_unavailable || link.error().detail != "connection refused")
      return link;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

DevicePrinter::Turn::~Turn() {
  if (printer_) printer_->done(number_);
}

DevicePrinter::DevicePrinter(DeviceConfig config, LinkOpener open)
    : DevicePrinter(std::move(config), std::move(open), Limits{}) {}

DevicePrinter::DevicePrinter(DeviceConfig config, LinkOpener open, Limits limits)
    : config_(std::move(config)), open_(std::move(open)), limits_(limits) {}

LinkDeadline DevicePrinter::write_deadline(std::size_t bytes) const {
  return LinkClock::now() + std::chrono::seconds(10) +
         std::chrono::seconds(bytes / limits_.min_rate);
}

DevicePrinter::Turn DevicePrinter::take_turn() {
  const std::lock_guard lock(mutex_);
  return Turn(this, next_turn_++);
}

void DevicePrinter::serve(std::uint64_t number) {
  std::unique_lock lock(mutex_);
  turn_changed_.wait(lock, [&] { return serving_ == number; });
}

void DevicePrinter::done(std::uint64_t number) {
  {
    const std::lock_guard lock(mutex_);
    if (number != serving_) {
      given_up_.insert(number);
      return;
    }
    ++serving_;
    while (given_up_.erase(serving_) > 0) ++serving_;
  }
  turn_changed_.notify_all();
}

DeviceSend DevicePrinter::send(Turn turn, std::span<const std::uint8_t> bytes,
                               std::optional<LinkDeadline> confirm_by) {
  if (!turn.printer_) return refused(Code::print_failed, "the job was already sent");
  serve(turn.number_);
  const LinkDeadline opened_by = LinkClock::now() + limits_.busy;
  Result<std::unique_ptr<platform::DeviceLink>> link =
      open_waiting(open_, config_.address, opened_by);
  if (!link)
    return refused(Code::printer_unavailable, link.error().detail.empty()
                                                  ? std::string(link.error().word())
                                                  : link.error().detail);
  platform::DeviceLink& out = **link;
  if (Status written = out.write(bytes, write_deadline(bytes.size())); !written) {
    out.close();
    return {DeviceSend::Outcome::interrupted, Code::print_failed, std::nullopt,
            written.error().detail.empty() ? std::string(written.error().word())
                                           : written.error().detail};
  }
  (void)confirm_by;
  out.close();
  return {DeviceSend::Outcome::sent, Code::print_failed, std::nullopt, {}};
}

Status DevicePrinter::pass_on(Turn turn, std::span<const std::uint8_t> bytes) {
  if (!turn.printer_) return fail(Code::device_unavailable, "the turn was already used");
  serve(turn.number_);
  Result<std::unique_ptr<platform::DeviceLink>> link =
      open_waiting(open_, config_.address, LinkClock::now() + limits_.busy);
  if (!link) return link.error();
  Status written = (*link)->write(bytes, write_deadline(bytes.size()));
  (*link)->close();
  return written;
}

}  // namespace tevara::spooler
