#include "spooler/key_journal.h"

#include <nlohmann/json.hpp>

#include "lib/strict_json.h"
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

}  // namespace

std::string serialize_journal(const std::vector<JournalEntry>& entries) {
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
  return json{{"keys", std::move(keys)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<JournalEntry> parse_journal(std::string_view text) {
  std::vector<JournalEntry> out;
  const std::optional<json> document = parse_strict_json(text);
  if (!document || !document->is_object()) return out;
  const auto keys = document->find("keys");
  if (keys == document->end() || !keys->is_array()) return out;
  for (const json& item : *keys) {
    if (!item.is_object()) continue;
    const auto key = item.find("key");
    const auto request = item.find("request");
    const auto since = item.find("since");
    const auto printer = item.find("printer");
    if (key == item.end() || !key->is_string() || !is_valid_key(key->get<std::string>()) ||
        request == item.end() || !request->is_string() || since == item.end() ||
        !since->is_number_integer() || printer == item.end() ||
        !(printer->is_string() || printer->is_null()))
      continue;
    JournalEntry e;
    e.key = key->get<std::string>();
    e.request = request->get<std::string>();
    e.since = from_ms(since->get<std::int64_t>());
    if (printer->is_string()) e.printer = printer->get<std::string>();
    const auto job = item.find("job");
    const auto queue = item.find("queue");
    if (job != item.end()) {
      if (!job->is_number_unsigned() || job->get<std::uint64_t>() == 0 ||
          job->get<std::uint64_t>() > UINT32_MAX || queue == item.end() || !queue->is_string())
        continue;
      e.job = static_cast<std::uint32_t>(job->get<std::uint64_t>());
      e.queue = queue->get<std::string>();
    }
    if (const auto state = item.find("state"); state != item.end()) {
      if (!state->is_string() || e.job == 0) continue;
      e.state = state->get<std::string>();
      if (e.state != "sending" && e.state != "sent" && e.state != "completed" &&
          e.state != "interrupted")
        continue;
    }
    if (const auto ended = item.find("ended"); ended != item.end()) {
      if (!ended->is_number_integer()) continue;
      e.ended = from_ms(ended->get<std::int64_t>());
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tevara::spooler
