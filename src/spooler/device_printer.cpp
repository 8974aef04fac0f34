#include "spooler/device_printer.h"

#include <algorithm>
#include <array>
#include <variant>

namespace tevara::spooler {
namespace {

using platform::LinkClock;
using platform::LinkDeadline;

// A printer that keeps a job from printing this long ends the wait for it.
constexpr std::chrono::seconds kBlockedFor{1};
// A printer is taken to have no GS ( H once it has answered its status but
// not the process id through a wait at least this long.
constexpr std::chrono::seconds kConfirmLearnt{5};

DeviceSend refused(Code code, std::string reason) {
  return {DeviceSend::Outcome::refused, code, std::nullopt, std::move(reason)};
}

std::string reason_of(const Error& error) {
  return error.detail.empty() ? std::string(error.word()) : error.detail;
}

// What a printer that cannot print says, in a cashier's words.
std::string stop_reason(Code code) {
  switch (code) {
    case Code::cover_open:
      return "the printer reports its cover open";
    case Code::paper_out:
      return "the printer reports no paper";
    case Code::printer_error:
      return "the printer reports an error";
    default:
      return "the printer reports that it is offline";
  }
}

// Feeds the reader what the link has until `until` (at most one read):
// false when the link is gone.
Status read_some(platform::DeviceLink& link, escpos::ReplyReader& reader, LinkDeadline until) {
  std::array<std::uint8_t, 256> buffer{};
  Result<std::size_t> got = link.read(buffer, until);
  if (!got) return got.error();
  reader.feed(std::span<const std::uint8_t>(buffer.data(), *got));
  return {};
}

}  // namespace

DevicePrinter::DevicePrinter(DeviceConfig config, LinkOpener open)
    : DevicePrinter(std::move(config), std::move(open), Limits{}) {}

DevicePrinter::DevicePrinter(DeviceConfig config, LinkOpener open, Limits limits)
    : config_(std::move(config)),
      open_(std::move(open)),
      limits_(limits),
      drawer_(config_.options.value("drawer", std::string()) == "low"
                  ? escpos::DrawerSignal::open_when_low
                  : escpos::DrawerSignal::open_when_high),
      confirms_(config_.options.value("confirm", true)),
      // Process ids differ from run to run: an answer meant for an earlier
      // run's job is never taken for this one's.
      next_process_(
          static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count())) {
}

bool DevicePrinter::asks_status() const {
  return !is_label() && config_.options.value("status", true);
}

DevicePrinter::Turn DevicePrinter::take_turn() {
  return turns_.take();
}

void DevicePrinter::remember(std::optional<escpos::Sensors> sensors, std::string unreachable) {
  const std::lock_guard lock(mutex_);
  last_.sensors = sensors;
  last_.unreachable = std::move(unreachable);
}

DeviceCondition DevicePrinter::last() const {
  const std::lock_guard lock(mutex_);
  DeviceCondition out = last_;
  out.jobs = turns_.waiting();
  return out;
}

Result<escpos::Sensors> DevicePrinter::read_status(platform::DeviceLink& link,
                                                   escpos::ReplyReader& reader,
                                                   LinkDeadline until) {
  if (!reader.expect_round()) return fail(Code::device_timeout);
  if (Status asked = link.write(escpos::status_round_request(), until); !asked)
    return asked.error();
  escpos::StatusRound round;
  for (;;) {
    while (std::optional<escpos::PrinterReply> reply = reader.next()) {
      if (const auto* status = std::get_if<escpos::StatusByte>(&*reply)) (void)round.take(*status);
    }
    if (std::optional<escpos::Sensors> sensors = escpos::sensors_of(round, drawer_))
      return *sensors;
    if (LinkClock::now() >= until) {
      reader.give_up_status();
      return fail(Code::device_timeout);
    }
    if (Status read = read_some(link, reader, until); !read) return read.error();
  }
}

DeviceSend DevicePrinter::send(Turn turn, std::span<const std::uint8_t> bytes,
                               std::optional<LinkDeadline> confirm_by) {
  if (!turn.taken()) return refused(Code::print_failed, "the job was already sent");
  turn.wait();
  const LinkDeadline opened_by = LinkClock::now() + limits_.busy;
  // A printer that cannot be reached says so at once; one busy with another
  // sender takes the connection and reads it only once that one is done.
  Result<std::unique_ptr<platform::DeviceLink>> link = open_(config_.address, opened_by);
  if (!link) {
    remember(std::nullopt, reason_of(link.error()));
    return refused(Code::printer_unavailable, reason_of(link.error()));
  }
  platform::DeviceLink& out = **link;
  out.purge();
  escpos::ReplyReader reader;

  // 1. The printer's word before anything is sent. A printer busy with
  // another sender reads this shell's bytes only once that one is done.
  if (asks_status()) {
    const LinkDeadline asked_by = std::max(opened_by, LinkClock::now() + limits_.status);
    Result<escpos::Sensors> sensors = read_status(out, reader, asked_by);
    if (!sensors) {
      out.close();
      const std::string reason =
          sensors.code() == Code::device_timeout
              ? "the printer does not answer its status (busy with another sender, or it gives "
                "none: then set \"status\": false)"
              : reason_of(sensors.error());
      remember(std::nullopt, reason);
      return refused(Code::printer_unavailable, reason);
    }
    remember(*sensors, {});
    if (const std::optional<Code> stop = escpos::stop_code(*sensors)) {
      out.close();
      return refused(*stop, stop_reason(*stop));
    }
  }

  // 2. The job.
  const auto write_time =
      std::chrono::seconds(10) + std::chrono::seconds(bytes.size() / limits_.min_rate);
  if (Status written = out.write(bytes, LinkClock::now() + write_time); !written) {
    out.close();
    return {DeviceSend::Outcome::interrupted, Code::print_failed, std::nullopt,
            reason_of(written.error())};
  }
  // A status answer now means the printer has read every byte before it
  // (it answers DLE EOT as the bytes arrive, even with the job not yet
  // printed); a link that breaks instead broke within the job. A printer
  // that reads nothing more (its buffer full, as when it ran out of paper)
  // leaves the rest in the link's buffers: sent, as far as can be told.
  if (asks_status()) {
    Result<escpos::Sensors> after = read_status(out, reader, LinkClock::now() + limits_.status);
    if (after) {
      remember(*after, {});
    } else if (after.code() != Code::device_timeout) {
      out.close();
      return {DeviceSend::Outcome::interrupted, Code::print_failed, std::nullopt,
              reason_of(after.error())};
    }
  }
  bool confirms;
  {
    const std::lock_guard lock(mutex_);
    confirms = confirms_;
  }
  if (!confirm_by || is_label() || !asks_status() || !confirms) {
    out.close();
    return {DeviceSend::Outcome::sent, Code::print_failed, std::nullopt, {}};
  }

  // 3. Until the printer says it has printed the job: GS ( H with an id of
  // this job's, and its status now and then.
  const LinkDeadline started = LinkClock::now();
  escpos::ProcessId id = escpos::ProcessId::from_number(0);
  {
    const std::lock_guard lock(mutex_);
    id = escpos::ProcessId::from_number(next_process_++);
  }
  reader.expect(id);
  DeviceSend outcome{DeviceSend::Outcome::sent, Code::print_failed, std::nullopt, {}};
  if (Status asked = out.write(escpos::process_id_request(id), *confirm_by); !asked) {
    out.close();
    return outcome;
  }
  escpos::StatusRound round;
  bool round_out = false, answered = false;
  std::optional<Code> blocked;
  LinkDeadline blocked_since{}, next_poll = LinkClock::now() + limits_.poll;
  for (;;) {
    while (std::optional<escpos::PrinterReply> reply = reader.next()) {
      if (const auto* done = std::get_if<escpos::ProcessDone>(&*reply); done && done->id == id) {
        out.close();
        outcome.outcome = DeviceSend::Outcome::completed;
        return outcome;
      }
      if (const auto* status = std::get_if<escpos::StatusByte>(&*reply)) (void)round.take(*status);
    }
    const LinkDeadline now = LinkClock::now();
    if (std::optional<escpos::Sensors> sensors = escpos::sensors_of(round, drawer_)) {
      answered = true;
      round = {};
      round_out = false;
      remember(*sensors, {});
      const std::optional<Code> stop = escpos::stop_code(*sensors);
      if (stop != blocked) blocked_since = now;
      blocked = stop;
      if (blocked && now - blocked_since >= kBlockedFor) {
        out.close();
        outcome.blocked = blocked;
        outcome.reason = stop_reason(*blocked);
        return outcome;
      }
    }
    if (now >= *confirm_by) break;
    if (!round_out && now >= next_poll && reader.in_step()) {
      if (reader.expect_round() && out.write(escpos::status_round_request(), *confirm_by))
        round_out = true;
      next_poll = now + limits_.poll;
    }
    const LinkDeadline until = std::min(*confirm_by, round_out ? *confirm_by : next_poll);
    if (!read_some(out, reader, until)) break;  // gone after the whole job: it was sent
  }
  out.close();
  // It answered its status throughout but never the id: it has no GS ( H.
  if (answered && LinkClock::now() - started >= kConfirmLearnt) {
    const std::lock_guard lock(mutex_);
    confirms_ = false;
  }
  return outcome;
}

DeviceCondition DevicePrinter::look() {
  // Jobs in line: their own word is the freshest there is.
  if (std::optional<Turn> turn = turns_.take_if_free()) look_in_turn(std::move(*turn));
  return last();
}

void DevicePrinter::look_in_turn(Turn turn) {
  (void)turn;  // held to the end: the link is this look's alone
  const LinkDeadline until = LinkClock::now() + limits_.status;
  Result<std::unique_ptr<platform::DeviceLink>> link = open_(config_.address, until);
  if (!link) {
    remember(std::nullopt, reason_of(link.error()));
  } else if (!asks_status()) {
    (*link)->close();
    remember(std::nullopt, {});
  } else {
    (*link)->purge();
    escpos::ReplyReader reader;
    Result<escpos::Sensors> sensors = read_status(**link, reader, until);
    (*link)->close();
    if (sensors) {
      remember(*sensors, {});
    } else {
      remember(std::nullopt, sensors.code() == Code::device_timeout
                                 ? "the printer does not answer its status"
                                 : reason_of(sensors.error()));
    }
  }
}

Status DevicePrinter::pass_on(Turn turn, std::span<const std::uint8_t> bytes) {
  if (!turn.taken()) return fail(Code::device_unavailable, "the turn was already used");
  turn.wait();
  Result<std::unique_ptr<platform::DeviceLink>> link =
      open_(config_.address, LinkClock::now() + limits_.busy);
  if (!link) return link.error();
  const auto write_time =
      std::chrono::seconds(10) + std::chrono::seconds(bytes.size() / limits_.min_rate);
  Status written = (*link)->write(bytes, LinkClock::now() + write_time);
  (*link)->close();
  return written;
}

}  // namespace tevara::spooler
