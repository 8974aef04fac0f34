// The printer's own word: the status requests of an ESC/POS printer, a reader
// of its replies, and what the replies say about paper, cover, drawer and
// whether it can print.
//
// Three kinds of reply come back on the same byte stream, told apart by bits
// every printer of the command set keeps fixed ("identification of send
// status" in the ESC/POS reference):
//   - a real-time status byte, the answer to DLE EOT n: 0xx1xx10;
//   - automatic status (after GS a n, on every change): four bytes, the first
//     0xx1xx00, the other three 0xx0xxxx;
//   - the process-id answer of GS ( H fn 48: 37h 22h d1 d2 d3 d4 00h.
// A real-time byte does not say which DLE EOT n it answers: the printer
// answers them in the order they arrive, so the reader matches each one to
// the oldest request the caller has told it about. XON and XOFF (11h, 13h)
// may come anywhere and are skipped.
//
// Pure code: bytes in, typed replies out; the caller owns the link.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/codes.h"
#include "lib/printer_words.h"

namespace tevara::escpos {

// DLE EOT n: which status a real-time request asks for.
enum class StatusQuery : std::uint8_t {
  printer = 1,        // the drawer sensor (kick-out connector pin 3), online or offline
  offline_cause = 2,  // cover, paper-end stop, error
  paper_sensor = 4,   // roll paper near end, roll paper end
};

// The usual round: printer, offline cause, paper sensor, in this order.
inline constexpr std::array<StatusQuery, 3> kStatusRound = {
    StatusQuery::printer, StatusQuery::offline_cause, StatusQuery::paper_sensor};

// DLE EOT n (10 04 n). The printer answers with one byte at once, even with
// data queued before it in its buffer.
std::array<std::uint8_t, 3> status_request(StatusQuery query);
// DLE EOT 1, DLE EOT 2, DLE EOT 4: the nine bytes of kStatusRound.
std::array<std::uint8_t, 9> status_round_request();

// GS a n: the items of automatic status back, bits of n.
inline constexpr std::uint8_t kAutomaticDrawer = 0x01;
inline constexpr std::uint8_t kAutomaticOnline = 0x02;
inline constexpr std::uint8_t kAutomaticError = 0x04;
inline constexpr std::uint8_t kAutomaticPaper = 0x08;
inline constexpr std::uint8_t kAutomaticAll = 0x0F;
// GS a n (1D 61 n): the printer sends its four bytes of status now and on
// every change of an enabled item; n = 0 turns it off.
std::array<std::uint8_t, 3> automatic_status_request(std::uint8_t items = kAutomaticAll);

// The four bytes of a GS ( H process id, each 20h to 7Eh, of the caller's
// choosing: a job's id tells its answer from an earlier job's.
class ProcessId {
 public:
  // Four bytes in range, or nothing.
  static std::optional<ProcessId> of(std::string_view text);
  // A number written in four base-95 digits (20h to 7Eh); numbers 95^4
  // apart give the same id.
  static ProcessId from_number(std::uint32_t number);

  const std::array<std::uint8_t, 4>& bytes() const { return bytes_; }
  std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }
  friend bool operator==(const ProcessId&, const ProcessId&) = default;

 private:
  explicit ProcessId(const std::array<std::uint8_t, 4>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 4> bytes_;
};

// GS ( H 06 00 30 30 d1 d2 d3 d4. The printer answers 37 22 d1 d2 d3 d4 00
// when it has processed the data before it: for print data, when that is
// printed. Not every model has it.
std::array<std::uint8_t, 11> process_id_request(const ProcessId& id);

// A real-time status byte and the request it answers.
struct StatusByte {
  StatusQuery query;
  std::uint8_t value;
  friend bool operator==(const StatusByte&, const StatusByte&) = default;
};
// The four bytes of automatic status.
struct AutomaticStatus {
  std::array<std::uint8_t, 4> bytes;
  friend bool operator==(const AutomaticStatus&, const AutomaticStatus&) = default;
};
// The printer has processed everything before the GS ( H with this id.
struct ProcessDone {
  ProcessId id;
  friend bool operator==(const ProcessDone&, const ProcessDone&) = default;
};
using PrinterReply = std::variant<StatusByte, AutomaticStatus, ProcessDone>;

// Reads the replies of one link as they arrive, in pieces split anywhere.
//
// What it yields is only what the caller can act on: a real-time byte only
// while a DLE EOT the caller sent is unanswered (one byte per request, in
// the order sent), a process-id answer only for an id the caller is waiting
// for (an earlier job's answer is dropped), and automatic status as the
// printer sends it. A frame cut between two calls of feed is kept until its
// end arrives; a byte that cannot continue the frame under way ends that
// frame (its bytes were not a reply) and is read again as the start of the
// next one. Anything else is dropped and counted. A real-time byte may come
// in the middle of automatic status (its fixed bits cannot be automatic
// status's), and is taken out there.
class ReplyReader {
 public:
  // At most this many unanswered requests of each kind; more are refused.
  static constexpr std::size_t kMaxWaiting = 16;

  // The caller has sent DLE EOT `query` (in this order, after any sent
  // before). False when kMaxWaiting are already unanswered, or once the
  // reader is out of step (see give_up_status).
  bool expect(StatusQuery query);
  // All three of kStatusRound, in order.
  bool expect_round();
  // The caller has sent GS ( H with `id`.
  bool expect(const ProcessId& id);

  // The caller stopped waiting for the status bytes it asked for. An answer
  // that comes late would be taken for the next request's, so from now on no
  // real-time byte is matched: a reader is out of step for the rest of its
  // link (read the status again on a new link). Process ids stay matched:
  // their own bytes tell them apart.
  void give_up_status();
  bool in_step() const { return in_step_; }
  // DLE EOT requests sent and not yet answered.
  std::size_t status_waiting() const { return queries_.size(); }

  // The next bytes from the printer.
  void feed(std::span<const std::uint8_t> bytes);
  // The oldest reply not yet taken.
  std::optional<PrinterReply> next();

  // What was dropped: bytes of no reply (garbage, broken frames, other
  // replies this reader does not ask for), real-time bytes nobody waited for
  // or after give_up_status, and process-id answers for ids nobody waits for.
  struct Dropped {
    std::size_t garbage = 0;
    std::size_t unasked_status = 0;
    std::size_t stale_process_ids = 0;
  };
  const Dropped& dropped() const { return dropped_; }

 private:
  enum class Frame { none, automatic, process_id, block };
  void take(std::uint8_t byte);
  void start(std::uint8_t byte);
  void status_byte(std::uint8_t byte);
  void drop_frame();

  std::deque<StatusQuery> queries_;
  std::vector<ProcessId> ids_;
  bool in_step_ = true;
  Frame frame_ = Frame::none;
  std::array<std::uint8_t, 7> partial_{};
  std::size_t partial_size_ = 0;
  std::size_t block_skipped_ = 0;
  std::deque<PrinterReply> replies_;
  Dropped dropped_;
};

// The answers to one round of kStatusRound, as they come.
struct StatusRound {
  std::optional<std::uint8_t> printer, offline_cause, paper_sensor;
  // Keeps a status byte; false when its query already has one.
  bool take(const StatusByte& reply);
  bool complete() const { return printer && offline_cause && paper_sensor; }
};

// How the drawer's switch reads on pin 3 of the drawer kick-out connector:
// the printer pulls the pin up, so a drawer whose switch closes when it is
// shut reads HIGH when open (the usual wiring); some drawers are the other
// way round.
enum class DrawerSignal { open_when_high, open_when_low };

enum class PaperLevel { ok, near_end, out };
// "ok", "near_end", "out".
std::string_view paper_word(PaperLevel level);

// What the printer reports of itself.
struct Sensors {
  PaperLevel paper = PaperLevel::ok;
  bool cover_open = false;
  bool drawer_open = false;
  bool online = true;
  bool error = false;  // a mechanical, cutter or other error stopped it
  friend bool operator==(const Sensors&, const Sensors&) = default;
};

// From the replies to DLE EOT 1, 2 and 4 (ESC/POS reference, DLE EOT):
//   n = 1: bit 2 drawer pin 3 HIGH, bit 3 offline;
//   n = 2: bit 2 cover open, bit 5 printing stopped by a paper end, bit 6 error;
//   n = 4: bits 2-3 roll paper near end, bits 5-6 roll paper end.
// Either bit of a pair counts.
Sensors sensors_of(std::uint8_t printer, std::uint8_t offline_cause, std::uint8_t paper_sensor,
                   DrawerSignal drawer = DrawerSignal::open_when_high);
// The same from a round; nothing until the round is complete.
std::optional<Sensors> sensors_of(const StatusRound& round,
                                  DrawerSignal drawer = DrawerSignal::open_when_high);
// From automatic status (ESC/POS reference, GS a):
//   byte 1: bit 2 drawer pin 3 HIGH, bit 3 offline, bit 5 cover open;
//   byte 2: bits 2, 3, 5, 6 mechanical, cutter, unrecoverable and
//           automatically recoverable errors;
//   byte 3: bits 0-1 roll paper near end, bits 2-3 roll paper end.
Sensors sensors_of(const AutomaticStatus& status,
                   DrawerSignal drawer = DrawerSignal::open_when_high);

// The same in the page's words, source "printer": paper "ok", "near_end" or
// "out", cover and drawer "open" or "closed", online.
PrinterSensors printer_sensors(const Sensors& sensors);

// The code that stops a print, or nothing when the printer can print: an
// open cover first (the paper sensor reads nothing useful then), then no
// paper, an error, and an offline printer.
std::optional<Code> stop_code(const Sensors& sensors);

}  // namespace tevara::escpos
