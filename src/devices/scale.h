// The shop's scales, read over their device links. Each scale has a reader
// thread of its own that keeps the port open (opening it again when it has
// gone: an adapter unplugged and plugged back), asks the scale for its
// weight as its protocol says (or listens to a continuous one) and keeps
// the newest reading, with its id and time. Pages wait for a reading newer
// than the one they have, a stable one, or both, each wait bounded; zero and
// tare are the protocol's own commands, and nothing else is ever written to
// the port.
//
// A reading is what the scale says: a weight (stable or not) or a
// condition instead of one (moving, over or under its range, ...). It keeps
// its id while the scale says the same, and takes the next id when that
// changes, so the same weight read twice is one reading and a page waiting
// for a newer one waits for a change. Its time is when the scale first said
// it; a reading is answered only while the scale keeps answering within its
// protocol's time.
//
// Failures, as values (codes of lib/codes.h, the reason in the detail):
// no_such_scale; scale_unavailable (the port's reason, "no answer",
// "unreadable frames", "unknown protocol"); scale_unstable (no stable
// weight by the end of the wait); scale_error (the condition:
// "over_capacity", "under_zero", "motion", "busy", "zero_range", "fault");
// scale_unsupported (no zero or tare in its protocol); bad_request.
//
// The bridge's rows over the bank are in scale_routes.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devices/scale_protocols.h"
#include "lib/device_address.h"
#include "lib/devices_file.h"
#include "lib/result.h"
#include "platform/device_link.h"

namespace tevara::devices {

using SteadyClock = std::chrono::steady_clock;

// A scale of the shop, as its devices file describes it.
struct ScaleSettings {
  std::string name;
  SerialAddress address;
  std::string protocol;  // a name of scale_protocols()
  // Why the shop's entry cannot be a scale (a link that is not a serial
  // port, an option no scale has): the scale is listed as unavailable with
  // this reason and never opened. Empty for a usable entry.
  std::string unusable;
};

// A scale entry of the devices file: its serial port, its line and the
// protocol of its options ("protocol", the only option a scale has). An
// entry that cannot be read as one keeps its name and says why in
// `unusable` ("not a serial link: tcp://10.0.0.9:4001", "no \"protocol\"
// (toledo, continuous, mt-sics)", "unknown scale option \"speed\""); its
// `address.port` is then the link as the file writes it.
ScaleSettings scale_settings(const DeviceConfig& device);

struct ScaleReading {
  std::uint64_t id = 0;
  std::chrono::system_clock::time_point at;
  std::optional<Weight> weight;  // none: `condition` says why
  bool stable = false;
  ScaleCondition condition = ScaleCondition::none;
};

// "r-77", and back ("r-" and a decimal number, else nothing).
std::string reading_name(std::uint64_t id);
std::optional<std::uint64_t> reading_id(std::string_view name);

// What a page asks of GET /scale: a stable weight only, one newer than
// `since`, waiting up to `wait` (0 to 60 s) for it.
struct WeighRequest {
  bool stable = false;
  std::optional<std::uint64_t> since;
  std::chrono::seconds wait{0};
};
// The query's values as the page sent them (absent: nothing): stable "1"
// or "0"; wait whole seconds 0 to 60; since a reading's name. Anything
// else: bad_request.
Result<WeighRequest> read_weigh_request(std::optional<std::string_view> stable,
                                        std::optional<std::string_view> wait,
                                        std::optional<std::string_view> since);

// A scale's state for GET /scales: "starting" (port just opened, no answer
// yet), "ready" (a stable weight), "unstable", "error" (a condition: the
// reason), "unavailable" (the reason).
struct ScaleStatus {
  std::string name;
  std::string protocol;
  std::string port;
  std::string state;
  std::string reason;
  std::optional<std::uint64_t> reading;
};

class Scale {
 public:
  using Opener = std::function<Result<std::unique_ptr<platform::DeviceLink>>()>;

  // Starts the reader thread on the link `open` makes (again after a loss).
  Scale(ScaleSettings settings, const ScaleProtocol& protocol, Opener open);
  // Stops the reader (stop()).
  ~Scale();
  Scale(const Scale&) = delete;
  Scale& operator=(const Scale&) = delete;

  ScaleStatus status() const;

  // The reading `request` asks for, by `deadline` (now + its wait): at once
  // when there is one; else when one comes; at the deadline the newest as
  // it is, or scale_unstable when a stable one was asked for. A scale
  // that is unavailable answers so at once; one just opened is given its
  // protocol's time to answer first.
  Result<ScaleReading> weigh(const WeighRequest& request, SteadyClock::time_point deadline);

  // The protocol's zero or tare command, answered by the scale: done, or
  // scale_error with the condition when it refused; scale_unsupported when
  // its protocol has none; bounded by the protocol's time.
  Status zero();
  Status tare();

  // Ends the reader: the link is closed, which ends a call under way; waits
  // and commands under way end at once with scale_unavailable "closed", as
  // does every call after; the reader thread is joined.
  void stop();

  const ScaleProtocol& protocol() const { return protocol_; }

 private:
  struct Command {
    Command(Answers which_, std::string_view request_) : which(which_), request(request_) {}
    Answers which;
    std::string_view request;
    bool done = false;
    Status outcome;
  };

  Status command(Answers which, std::string_view request);
  void run();
  bool open_link(std::unique_lock<std::mutex>& lock);
  void lose_link(std::string reason);
  void take_frame(const Frame& frame, SteadyClock::time_point now);
  void finish_command(Status outcome);
  void set_unavailable(std::string reason);

  const ScaleSettings settings_;
  const ScaleProtocol& protocol_;
  Opener open_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a reading, a state, a command's end
  std::condition_variable work_;     // a command or the stop, for the reader
  std::unique_ptr<platform::DeviceLink> link_;
  bool stopping_ = false;
  std::string state_ = "starting";
  std::string reason_;
  SteadyClock::time_point opened_at_{};
  SteadyClock::time_point last_answer_{};
  bool noise_ = false;  // bytes that made no frame since the last answer
  std::optional<ScaleReading> reading_;
  std::uint64_t last_id_ = 0;
  std::deque<std::shared_ptr<Command>> commands_;
  std::shared_ptr<Command> current_;  // written, awaiting its answer
  std::thread reader_;
  std::once_flag joined_;
};

// The shop's scales, by name.
class ScaleBank {
 public:
  // Each scale over its serial port (open_device_link), or, for an entry
  // that is unusable or whose protocol does not exist, listed as
  // unavailable with its reason ("unknown protocol").
  explicit ScaleBank(const std::vector<ScaleSettings>& scales);
  // The same with another way to the ports.
  using OpenerOf = std::function<Scale::Opener(const ScaleSettings&, const ScaleProtocol&)>;
  ScaleBank(const std::vector<ScaleSettings>& scales, OpenerOf opener_of);

  std::vector<ScaleStatus> list() const;
  // The scales' names, in the file's order.
  std::vector<std::string> names() const;
  // nullptr: no such scale.
  Scale* find(std::string_view name);

  Result<ScaleReading> weigh(std::string_view name, const WeighRequest& request);
  Status zero(std::string_view name);
  Status tare(std::string_view name);

  // Stops every scale's reader (Scale::stop()): for the end of the shell,
  // while pages may still be waiting.
  void stop();

 private:
  struct Entry {
    ScaleSettings settings;
    std::unique_ptr<Scale> scale;  // none: unusable, or an unknown protocol
    std::string reason() const {
      return settings.unusable.empty() ? "unknown protocol" : settings.unusable;
    }
  };
  template <class Call>
  auto with(std::string_view name, Call&& call) -> decltype(call(std::declval<Scale&>()));

  std::vector<Entry> entries_;
};

// The serial link to a scale's port, opened within its protocol's time.
Scale::Opener serial_opener(const ScaleSettings& settings, const ScaleProtocol& protocol);

// The answers' bodies: a reading
// {"ok":true,"grams":1234,"weight":"1.234","unit":"kg","stable":true,"reading":"r-77","at":"2027-01-05T10:30:00.123Z"}
// ("grams" when the weight is a whole number of grams, else "milligrams"
// when it is one of those, neither for pounds and ounces), and the list
// {"scales":[{"name":"Till","protocol":"toledo","port":"COM3","state":"ready","reading":"r-77"},...]}
// ("reason" with "error" and "unavailable").
std::string reading_json(const ScaleReading& reading);
std::string scales_json(const std::vector<ScaleStatus>& scales);
// "2027-01-05T10:30:00.123Z"
std::string utc_text(std::chrono::system_clock::time_point time);

}  // namespace tevara::devices
