#include "spooler/key_journal.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "spooler/print_orders.h"

namespace tevara::spooler {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

std::int64_t to_ms(system_clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}
system_clock::time_point from_ms(std::int64_t ms) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(milliseconds(ms)));
}

// A time as the journal writes it (milliseconds since 1970), when the
// system's clock can hold it.
std::optional<system_clock::time_point> time_of(const json& value) {
  static const std::int64_t most =
      std::chrono::duration_cast<milliseconds>(system_clock::duration::max()).count();
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(most)) return std::nullopt;
  } else if (!value.is_number_integer()) {
    return std::nullopt;
  }
  const std::int64_t ms = value.get<std::int64_t>();
  if (ms > most || ms < -most) return std::nullopt;
  return from_ms(ms);
}

// One entry of the "keys" array, or nothing when it is unusable.
std::optional<JournalEntry> entry_of(const json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto key = item.find("key");
  const auto request = item.find("request");
  const auto since = item.find("since");
  const auto printer = item.find("printer");
  if (key == item.end() || !key->is_string() || !is_valid_key(key->get<std::string>()) ||
      request == item.end() || !request->is_string() || since == item.end() || !time_of(*since) ||
      printer == item.end() || !(printer->is_string() || printer->is_null()))
    return std::nullopt;
  JournalEntry e;
  e.key = key->get<std::string>();
  e.request = request->get<std::string>();
  e.since = *time_of(*since);
  if (printer->is_string()) e.printer = printer->get<std::string>();
  const auto job = item.find("job");
  const auto queue = item.find("queue");
  if (job != item.end()) {
    if (!job->is_number_unsigned() || job->get<std::uint64_t>() == 0 ||
        job->get<std::uint64_t>() > UINT32_MAX || queue == item.end() || !queue->is_string())
      return std::nullopt;
    e.job = static_cast<std::uint32_t>(job->get<std::uint64_t>());
    e.queue = queue->get<std::string>();
  }
  if (const auto state = item.find("state"); state != item.end()) {
    if (!state->is_string() || e.job == 0) return std::nullopt;
    e.state = state->get<std::string>();
    if (e.state != "sending" && e.state != "sent" && e.state != "completed" &&
        e.state != "interrupted")
      return std::nullopt;
  }
  if (const auto ended = item.find("ended"); ended != item.end()) {
    e.ended = time_of(*ended);
    if (!e.ended) return std::nullopt;
  }
  return e;
}

// Reads the document as it streams by, without building it: each entry of
// "keys" is made of its members alone (a member that is an object or an
// array makes it unusable), every other value is only walked, and no more
// than twice `keep` entries are held at a time, so that neither the time
// nor the memory grows with more than the file's length. As strict as
// parse_strict_json: no member name twice in one object, at any depth.
class JournalReader final : public nlohmann::json_sax<json> {
 public:
  explicit JournalReader(std::size_t keep) : keep_(keep) {}

  bool null() override { return value(json(nullptr)); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override { return value(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
  bool string(string_t& v) override { return value(json(std::move(v))); }
  bool binary(binary_t&) override { return value(json()); }

  bool start_object(std::size_t) override {
    names_.emplace_back();
    if (depth_ == 0) {
      top_is_object_ = true;
    } else if (depth_ == 2 && in_keys_) {
      item_ = json::object();
      in_item_ = true;
      item_usable_ = true;
    } else {
      container();
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    names_.pop_back();
    --depth_;
    if (depth_ == 2 && in_item_) take_item();
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1 && member_ == "keys") {
      in_keys_ = true;
      keys_seen_ = true;
    } else if (depth_ == 0) {
      // A document that is an array is no journal.
    } else {
      container();
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1 && in_keys_) in_keys_ = false;
    return true;
  }
  bool key(string_t& name) override {
    if (!names_.back().insert(name).second) {
      fault_ = "a member named twice in one object";
      return false;
    }
    if (depth_ == 1) member_ = name;
    if (depth_ == 3 && in_item_) item_member_ = name;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    fault_ = "not JSON from byte " + std::to_string(position);
    return false;
  }

  JournalRead finish() {
    JournalRead out;
    out.fault = fault_;
    if (out.fault.empty() && (!top_is_object_ || !keys_seen_)) out.fault = "no \"keys\" list";
    if (out.fault.empty() && unusable_ > 0)
      out.fault = std::to_string(unusable_) + " unusable entries";
    if (out.fault.empty() && bad_damaged_) out.fault = "an unusable \"damaged\" time";
    out.damaged = damaged_;
    shrink(keep_);
    out.entries = std::move(entries_);
    out.dropped = dropped_;
    return out;
  }

 private:
  // A scalar where it stands: a member of an entry, the journal's "damaged"
  // time, or something else that is only walked.
  bool value(json v) {
    if (depth_ == 3 && in_item_) {
      item_[item_member_] = std::move(v);
    } else if (depth_ == 2 && in_keys_) {
      ++unusable_;  // an entry that is not an object
    } else if (depth_ == 1 && member_ == "damaged") {
      damaged_ = time_of(v);
      bad_damaged_ = !damaged_;
    }
    return true;
  }
  // An object or array that is not an entry.
  void container() {
    if (depth_ == 3 && in_item_) item_usable_ = false;  // a member that is not a scalar
    if (depth_ == 2 && in_keys_) ++unusable_;           // an entry that is an array
    if (depth_ == 1 && member_ == "damaged") bad_damaged_ = true;
  }
  void take_item() {
    std::optional<JournalEntry> entry = item_usable_ ? entry_of(item_) : std::nullopt;
    item_ = json();
    in_item_ = false;
    if (!entry) {
      ++unusable_;
      return;
    }
    // A key written twice counts once: the entry that making room would
    // keep longest.
    if (const auto held = index_.find(entry->key); held != index_.end()) {
      JournalEntry& first = entries_[held->second];
      if (goes_first(first, *entry)) first = std::move(*entry);
      ++dropped_;
      return;
    }
    index_.emplace(entry->key, entries_.size());
    entries_.push_back(std::move(*entry));
    if (keep_ != SIZE_MAX && entries_.size() >= 2 * keep_ + 16) shrink(keep_);
  }
  // Keeps the `most` entries that making room keeps: linear on average.
  void shrink(std::size_t most) {
    if (entries_.size() <= most) return;
    const auto cut = entries_.end() - static_cast<std::ptrdiff_t>(most);
    std::nth_element(entries_.begin(), cut, entries_.end(), goes_first);
    dropped_ += static_cast<std::size_t>(cut - entries_.begin());
    entries_.erase(entries_.begin(), cut);
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
  }

  std::size_t keep_;
  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> names_;
  std::string member_;       // the top object's member being read
  std::string item_member_;  // the entry's member being read
  bool top_is_object_ = false;
  bool keys_seen_ = false;
  bool in_keys_ = false;
  bool in_item_ = false;  // in an object of "keys": an entry
  json item_;
  bool item_usable_ = true;
  std::size_t unusable_ = 0;
  std::optional<JournalTime> damaged_;
  bool bad_damaged_ = false;
  std::string fault_;
  std::vector<JournalEntry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // each held entry by its key
  std::size_t dropped_ = 0;
};

}  // namespace

bool goes_first(const JournalEntry& a, const JournalEntry& b) {
  if (a.ended.has_value() != b.ended.has_value()) return a.ended.has_value();
  return a.since < b.since;
}

std::string serialize_journal(const std::vector<JournalEntry>& entries,
                              std::optional<JournalTime> damaged) {
  json keys = json::array();
  for (const JournalEntry& e : entries) {
    json item = {{"key", e.key}, {"request", e.request}, {"since", to_ms(e.since)}};
    item["printer"] = e.printer ? json(*e.printer) : json(nullptr);
    if (e.job != 0) {
      item["job"] = e.job;
      item["queue"] = e.queue;
    }
    if (!e.state.empty()) item["state"] = e.state;
    if (e.ended) item["ended"] = to_ms(*e.ended);
    keys.push_back(std::move(item));
  }
  json document = {{"keys", std::move(keys)}};
  if (damaged) document["damaged"] = to_ms(*damaged);
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

JournalRead read_journal(std::string_view text, std::size_t keep) {
  JournalReader reader(keep);
  if (text.starts_with("\xEF\xBB\xBF")) {
    JournalRead out;
    out.fault = "a byte-order mark";
    return out;
  }
  // The library would stop at a NUL as if the text ended there.
  const std::size_t nul = text.find('\0');
  (void)json::sax_parse(text.substr(0, nul), &reader, json::input_format_t::json,
                        /*strict=*/true);
  JournalRead out = reader.finish();
  if (nul != std::string_view::npos && out.fault.empty())
    out.fault = "a NUL byte at byte " + std::to_string(nul);
  return out;
}

std::vector<JournalEntry> parse_journal(std::string_view text) {
  return read_journal(text).entries;
}

}  // namespace tevara::spooler
