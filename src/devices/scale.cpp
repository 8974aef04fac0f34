#include "devices/scale.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "lib/event_log.h"
#include "lib/json_writer.h"

namespace tevara::devices {

namespace {

using namespace std::chrono_literals;

// How often a port that cannot be opened is tried again.
constexpr auto kReopenEvery = 500ms;
// The longest a read of the reader waits, so that it sees commands soon.
constexpr auto kReadSlice = 100ms;
constexpr std::chrono::seconds kMaxWait{60};

bool same_reading(const ScaleReading& a, const Frame& b) {
  return a.weight == b.weight && a.stable == (b.weight && b.stable) && a.condition == b.condition;
}

// The reason of a link's failure ("unplugged"), or what else it says.
std::string reason_of(const Error& error) {
  if (error.code == Code::device_unavailable && !error.detail.empty()) return error.detail;
  return error.text();
}

bool answers(const Frame& frame, Answers want) {
  return frame.answers == want || frame.answers == Answers::any;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string reading_name(std::uint64_t id) {
  return "r-" + std::to_string(id);
}

std::optional<std::uint64_t> reading_id(std::string_view name) {
  if (!name.starts_with("r-") || name.size() < 3 || name.size() > 22) return std::nullopt;
  std::uint64_t id = 0;
  const char* first = name.data() + 2;
  const char* last = name.data() + name.size();
  // As the reader names them: digits, no leading zero.
  if (*first < '0' || *first > '9' || (*first == '0' && last - first > 1)) return std::nullopt;
  const auto [end, error] = std::from_chars(first, last, id);
  if (error != std::errc() || end != last) return std::nullopt;
  return id;
}

Result<WeighRequest> read_weigh_request(std::optional<std::string_view> stable,
                                        std::optional<std::string_view> wait,
                                        std::optional<std::string_view> since) {
  WeighRequest request;
  if (stable) {
    if (*stable != "1" && *stable != "0") return fail(Code::bad_request, "stable is 1 or 0");
    request.stable = *stable == "1";
  }
  if (wait) {
    unsigned seconds = 0;
    const auto [end, error] = std::from_chars(wait->data(), wait->data() + wait->size(), seconds);
    if (wait->empty() || error != std::errc() || end != wait->data() + wait->size() ||
        seconds > kMaxWait.count())
      return fail(Code::bad_request, "wait is whole seconds from 0 to 60");
    request.wait = std::chrono::seconds(seconds);
  }
  if (since) {
    request.since = reading_id(*since);
    if (!request.since) return fail(Code::bad_request, "since is a reading's name, as r-77");
  }
  return request;
}

namespace {

// "toledo, continuous, mt-sics"
std::string protocol_names() {
  std::string names;
  for (const ScaleProtocol& protocol : scale_protocols()) {
    if (!names.empty()) names += ", ";
    names += protocol.name;
  }
  return names;
}

}  // namespace

ScaleSettings scale_settings(const DeviceConfig& device) {
  ScaleSettings settings;
  settings.name = device.name;
  const auto protocol = device.options.find("protocol");
  const bool named = protocol != device.options.end() && protocol->is_string();
  if (named) settings.protocol = protocol->get<std::string>();
  if (const auto* serial = std::get_if<SerialAddress>(&device.address)) {
    settings.address = *serial;
  } else {
    settings.address.port = device.link;
    settings.unusable = "not a serial link: " + device.link;
    return settings;
  }
  for (const auto& [key, value] : device.options.items()) {
    if (key != "protocol") {
      settings.unusable = "unknown scale option \"" + key + "\"";
      return settings;
    }
  }
  if (!named) {
    settings.unusable = "no \"protocol\" (" + protocol_names() + ")";
  } else if (scale_protocol(settings.protocol) == nullptr) {
    settings.unusable = "unknown protocol \"" + settings.protocol + "\" (" + protocol_names() + ")";
  }
  return settings;
}

Scale::Scale(ScaleSettings settings, const ScaleProtocol& protocol, Opener open)
    : settings_(std::move(settings)), protocol_(protocol), open_(std::move(open)) {
  opened_at_ = last_answer_ = SteadyClock::now();
  reader_ = std::thread([this] { run(); });
}

Scale::~Scale() {
  stop();
}

void Scale::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (link_) link_->close();
    set_unavailable("closed");
    for (auto& waiting : commands_) {
      waiting->outcome = fail(Code::scale_unavailable, "closed");
      waiting->done = true;
    }
    commands_.clear();
  }
  work_.notify_all();
  changed_.notify_all();
  std::call_once(joined_, [this] { reader_.join(); });
}

ScaleStatus Scale::status() const {
  std::lock_guard lock(mutex_);
  ScaleStatus status{
      settings_.name, std::string(protocol_.name), settings_.address.port, state_, reason_,
      std::nullopt};
  if (reading_ && state_ != "unavailable") status.reading = reading_->id;
  return status;
}

Result<ScaleReading> Scale::weigh(const WeighRequest& request, SteadyClock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // An id this run never gave (a page's from before a restart) is older
  // than every reading.
  const std::uint64_t since =
      request.since && *request.since <= last_id_ ? *request.since : std::uint64_t{0};
  for (;;) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (stopping_) return fail(Code::scale_unavailable, "closed");
    if (state_ == "unavailable") return fail(Code::scale_unavailable, reason_);
    if (state_ == "starting" || !reading_) {
      // Just opened: its protocol's time to answer, then unavailable.
      const SteadyClock::time_point first = opened_at_ + protocol_.answer_within;
      changed_.wait_until(lock, std::max(deadline, first));
      if (stopping_) return fail(Code::scale_unavailable, "closed");
      if (SteadyClock::now() >= std::max(deadline, first) && (state_ == "starting" || !reading_))
        return fail(Code::scale_unavailable, state_ == "starting" ? "no answer" : reason_);
      continue;
    }
    const ScaleReading& reading = *reading_;
    if (reading.condition != ScaleCondition::none && reading.condition != ScaleCondition::motion)
      return fail(Code::scale_error, std::string(condition_word(reading.condition)));
    const bool newer = reading.id > since;
    const bool weighed = reading.weight && (!request.stable || reading.stable);
    if (newer && weighed) return reading;
    if (now >= deadline) {
      if (request.stable && !(reading.weight && reading.stable)) return fail(Code::scale_unstable);
      if (!reading.weight)
        return fail(Code::scale_error, std::string(condition_word(reading.condition)));
      return reading;  // the same reading: nothing newer came
    }
    changed_.wait_until(lock, deadline);
    if (stopping_) return fail(Code::scale_unavailable, "closed");
  }
}

Status Scale::zero() {
  return command(Answers::zero, protocol_.zero_request);
}
Status Scale::tare() {
  return command(Answers::tare, protocol_.tare_request);
}

Status Scale::command(Answers which, std::string_view request) {
  if (request.empty()) return fail(Code::scale_unsupported);
  auto command = std::make_shared<Command>(which, request);
  std::unique_lock lock(mutex_);
  if (stopping_) return fail(Code::scale_unavailable, "closed");
  if (state_ == "unavailable") return fail(Code::scale_unavailable, reason_);
  commands_.push_back(command);
  work_.notify_all();
  // Its turn (after a request under way), then its answer.
  const SteadyClock::time_point deadline =
      SteadyClock::now() + 2 * protocol_.answer_within + protocol_.poll_every + kReadSlice;
  changed_.wait_until(lock, deadline, [&] { return command->done || stopping_; });
  if (command->done) return command->outcome;
  if (stopping_) return fail(Code::scale_unavailable, "closed");
  std::erase(commands_, command);
  if (current_ == command) current_.reset();
  return fail(Code::scale_unavailable, "no answer");
}

void Scale::set_unavailable(std::string reason) {
  if (state_ != "unavailable" || reason_ != reason) {
    state_ = "unavailable";
    reason_ = std::move(reason);
    // What it said before is not what it says now.
    reading_.reset();
    changed_.notify_all();
  }
}

void Scale::finish_command(Status outcome) {
  if (!current_) return;
  current_->outcome = std::move(outcome);
  current_->done = true;
  current_.reset();
  changed_.notify_all();
}

bool Scale::open_link(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  auto opened = open_();
  lock.lock();
  if (stopping_) {
    if (opened) (*opened)->close();
    return false;
  }
  if (!opened) {
    set_unavailable(reason_of(opened.error()));
    for (auto& waiting : commands_) {
      waiting->outcome = fail(Code::scale_unavailable, reason_);
      waiting->done = true;
    }
    commands_.clear();
    changed_.notify_all();
    work_.wait_for(lock, kReopenEvery, [&] { return stopping_; });
    return false;
  }
  link_ = std::move(*opened);
  state_ = "starting";
  reason_.clear();
  reading_.reset();
  opened_at_ = last_answer_ = SteadyClock::now();
  noise_ = false;
  changed_.notify_all();
  return true;
}

void Scale::lose_link(std::string reason) {
  link_->close();
  link_.reset();
  finish_command(fail(Code::scale_unavailable, reason));
  set_unavailable(std::move(reason));
}

void Scale::take_frame(const Frame& frame, SteadyClock::time_point now) {
  last_answer_ = now;
  noise_ = false;
  if (current_ && current_->which != Answers::reading && answers(frame, current_->which)) {
    // A command's answer: done, or refused with a condition.
    finish_command(frame.condition == ScaleCondition::none
                       ? Status()
                       : fail(Code::scale_error, std::string(condition_word(frame.condition))));
    return;
  }
  if (!answers(frame, Answers::reading)) return;  // a command's answer nobody awaits
  if (current_ && current_->which == Answers::reading) current_.reset();
  if (!frame.weight && frame.condition == ScaleCondition::none) {
    // A status without news (toledo's after a zero): it answers, says nothing.
    if (state_ == "starting") changed_.notify_all();
    return;
  }
  if (!reading_ || !same_reading(*reading_, frame)) {
    ScaleReading next;
    next.id = ++last_id_;
    next.at = std::chrono::system_clock::now();
    next.weight = frame.weight;
    next.stable = frame.weight && frame.stable;
    next.condition = frame.condition;
    reading_ = std::move(next);
  }
  const std::string state =
      reading_->condition == ScaleCondition::none
          ? (reading_->stable ? "ready" : "unstable")
          : (reading_->condition == ScaleCondition::motion ? "unstable" : "error");
  state_ = state;
  reason_ = state == "error" ? std::string(condition_word(reading_->condition)) : std::string();
  changed_.notify_all();
}

// The reader: opens the port, asks (a polled protocol) or listens (a
// continuous one), cuts and reads frames, and keeps the scale's state.
void Scale::run() {
  const bool polled = !protocol_.read_request.empty();
  FrameCutter cutter(protocol_);
  std::array<std::uint8_t, 256> buffer;
  SteadyClock::time_point next_poll{};
  SteadyClock::time_point asked_at{};
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!link_) {
      if (!open_link(lock)) continue;
      cutter.resync();
      next_poll = SteadyClock::now();
      current_.reset();
    }
    platform::DeviceLink& link = *link_;
    SteadyClock::time_point now = SteadyClock::now();

    // A request to write: a command waiting, or the next poll.
    if (!current_ && (!commands_.empty() || (polled && now >= next_poll))) {
      std::shared_ptr<Command> ask;
      if (!commands_.empty()) {
        ask = commands_.front();
        commands_.pop_front();
      } else {
        ask = std::make_shared<Command>(Answers::reading, protocol_.read_request);
      }
      current_ = ask;
      lock.unlock();
      if (polled) {
        // Whatever came late for an earlier request is not this one's answer.
        link.purge();
        cutter.resync();
      }
      const Status written = link.write(bytes_of(ask->request), now + protocol_.answer_within);
      lock.lock();
      if (stopping_) break;
      if (!written) {
        if (written.code() == Code::device_timeout) {
          finish_command(fail(Code::scale_unavailable, "no answer"));
          set_unavailable("no answer");
        } else {
          lose_link(reason_of(written.error()));
        }
        continue;
      }
      asked_at = SteadyClock::now();
    }

    // Read what came, up to the next thing to do.
    now = SteadyClock::now();
    SteadyClock::time_point until = now + kReadSlice;
    until = std::min(until, last_answer_ + protocol_.answer_within);
    if (current_) until = std::min(until, asked_at + protocol_.ask_again_after);
    if (!current_ && polled) until = std::min(until, next_poll);
    until = std::max(until, now + 1ms);
    lock.unlock();
    auto got = link.read(buffer, until);
    lock.lock();
    if (stopping_) break;
    if (!got) {
      lose_link(reason_of(got.error()));
      continue;
    }
    now = SteadyClock::now();
    if (*got > 0) {
      noise_ = true;  // until a frame of these bytes reads
      const bool was_asking = current_ != nullptr;
      cutter.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got),
                  [&](std::string_view bytes) {
                    if (const std::optional<Frame> frame = parse_frame(protocol_, bytes))
                      take_frame(*frame, now);
                  });
      if (was_asking && !current_) next_poll = now + protocol_.poll_every;
    }
    if (current_ && now >= asked_at + protocol_.ask_again_after) {
      // No answer to this request (lost, cut short): a read is asked again
      // at once; a command fails once its whole time has passed.
      if (current_->which == Answers::reading) {
        current_.reset();
        next_poll = now;
      } else if (now >= asked_at + protocol_.answer_within) {
        finish_command(fail(Code::scale_unavailable, "no answer"));
      }
    }
    if (now >= last_answer_ + protocol_.answer_within)
      set_unavailable(noise_ ? "unreadable frames" : "no answer");
  }
  if (link_) {
    link_->close();
    link_.reset();
  }
}

Scale::Opener serial_opener(const ScaleSettings& settings, const ScaleProtocol& protocol) {
  return [address = settings.address, within = protocol.answer_within] {
    return platform::open_device_link(address, platform::LinkClock::now() + within);
  };
}

ScaleBank::ScaleBank(const std::vector<ScaleSettings>& scales) : ScaleBank(scales, serial_opener) {}

ScaleBank::ScaleBank(const std::vector<ScaleSettings>& scales, OpenerOf opener_of) {
  for (const ScaleSettings& settings : scales) {
    Entry entry{settings, nullptr};
    const ScaleProtocol* protocol = scale_protocol(settings.protocol);
    if (settings.unusable.empty() && protocol != nullptr)
      entry.scale = std::make_unique<Scale>(settings, *protocol, opener_of(settings, *protocol));
    entries_.push_back(std::move(entry));
  }
}

void ScaleBank::stop() {
  for (Entry& entry : entries_)
    if (entry.scale) entry.scale->stop();
}

std::vector<std::string> ScaleBank::names() const {
  std::vector<std::string> names;
  for (const Entry& entry : entries_) names.push_back(entry.settings.name);
  return names;
}

std::vector<ScaleStatus> ScaleBank::list() const {
  std::vector<ScaleStatus> list;
  for (const Entry& entry : entries_) {
    if (entry.scale) {
      list.push_back(entry.scale->status());
    } else {
      list.push_back({entry.settings.name, entry.settings.protocol, entry.settings.address.port,
                      "unavailable", entry.reason(), std::nullopt});
    }
  }
  return list;
}

Scale* ScaleBank::find(std::string_view name) {
  for (Entry& entry : entries_) {
    if (entry.settings.name == name) return entry.scale.get();
  }
  return nullptr;
}

template <class Call>
auto ScaleBank::with(std::string_view name, Call&& call) -> decltype(call(std::declval<Scale&>())) {
  for (Entry& entry : entries_) {
    if (entry.settings.name != name) continue;
    if (!entry.scale) return fail(Code::scale_unavailable, entry.reason());
    return call(*entry.scale);
  }
  return fail(Code::no_such_scale);
}

Result<ScaleReading> ScaleBank::weigh(std::string_view name, const WeighRequest& request) {
  return with(
      name, [&](Scale& scale) { return scale.weigh(request, SteadyClock::now() + request.wait); });
}

Status ScaleBank::zero(std::string_view name) {
  return with(name, [](Scale& scale) { return scale.zero(); });
}

Status ScaleBank::tare(std::string_view name) {
  return with(name, [](Scale& scale) { return scale.tare(); });
}

std::string utc_text(std::chrono::system_clock::time_point time) {
  return log_time(time);  // the one form of a time the shell writes
}

std::string reading_json(const ScaleReading& reading) {
  JsonWriter json;
  json.begin_object().key("ok").boolean(true);
  if (reading.weight) {
    if (const auto grams = whole_grams(*reading.weight)) {
      json.key("grams").number(*grams);
    } else if (const auto milligrams = whole_milligrams(*reading.weight)) {
      json.key("milligrams").number(*milligrams);
    }
    json.key("weight").string(reading.weight->text).key("unit").string(reading.weight->unit);
  }
  json.key("stable").boolean(reading.stable);
  json.key("reading").string(reading_name(reading.id)).key("at").string(utc_text(reading.at));
  json.end_object();
  return json.take();
}

std::string scales_json(const std::vector<ScaleStatus>& scales) {
  JsonWriter json;
  json.begin_object().key("scales").begin_array();
  for (const ScaleStatus& scale : scales) {
    json.begin_object()
        .key("name")
        .string(scale.name)
        .key("protocol")
        .string(scale.protocol)
        .key("port")
        .string(scale.port)
        .key("state")
        .string(scale.state);
    if (!scale.reason.empty()) json.key("reason").string(scale.reason);
    if (scale.reading) json.key("reading").string(reading_name(*scale.reading));
    json.end_object();
  }
  json.end_array().end_object();
  return json.take();
}

}  // namespace tevara::devices
