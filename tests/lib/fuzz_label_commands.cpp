// The label screen with any body. The first byte picks the language, the next
// two a place in the body; the rest is the body. The screen never crashes and
// answers ok, bad_request or label_refused naming a row of its tables; it
// refuses exactly the bodies in which a plain reading of the rules (below,
// written apart from the screen) finds a refused command; and a body with a
// refused command put in at that place, in a spelling the printer reads, is
// refused whatever came before it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "lib/label_commands.h"

namespace {

using namespace tevara;

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool in_row(std::span<const RefusedCommand> rows, std::string_view name, std::size_t from) {
  for (const RefusedCommand& r : rows)
    if (r.command.substr(from) == name) return true;
  return false;
}

// ZPL: drop every CR and LF, then walk the prefixes.
bool zpl_refuses(std::string_view body) {
  std::string t;
  for (const char c : body)
    if (c != '\r' && c != '\n') t += c;
  std::set<char> prefixes = {'^', '~', '\x1E', '\x10'};
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!prefixes.contains(t[i])) continue;
    std::string name;
    std::size_t j = i + 1;
    for (; j < t.size() && name.size() < 2; ++j)
      if (t[j] != ' ' && t[j] != '\t') name += upper(t[j]);
    if (name.size() < 2) break;
    if (name == "CC" || name == "CT") {
      if (j >= t.size()) continue;
      const char p = t[j];
      const bool alnum = (p >= '0' && p <= '9') || (upper(p) >= 'A' && upper(p) <= 'Z');
      if (p < 0x21 || p > 0x7E || alnum) return true;
      prefixes.insert(p);
      continue;
    }
    if (in_row(refused_commands(LabelLanguage::zpl), name, 1)) return true;
  }
  return false;
}

template <class Each>
bool any_line(std::string_view body, Each each) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  std::string line;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == '\r' || body[i] == '\n') {
      if (each(line)) return true;
      line.clear();
    } else {
      line += body[i];
    }
  }
  return false;
}

bool tspl_refuses(std::string_view body) {
  return any_line(body, [](const std::string& line) {
    std::string s;
    for (const char c : line)
      if (c != ' ' && c != '\t') s += upper(c);
    for (const RefusedCommand& r : refused_commands(LabelLanguage::tspl)) {
      if (s.rfind(r.command, 0) == 0 && !(r.command == "SET" && s.rfind("SETCOUNTER", 0) == 0))
        return true;
    }
    return false;
  });
}

bool epl_refuses(std::string_view body) {
  return any_line(body, [](const std::string& line) {
    const std::size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos) return false;
    const std::string s = line.substr(lead);
    if (s.rfind("^default", 0) == 0 || s.rfind("^@", 0) == 0) return true;
    for (const std::string command : {"Y", "TS"}) {
      if (s.rfind(command, 0) != 0) continue;
      const std::size_t k = s.find_first_not_of(" \t", command.size());
      if (k != std::string::npos && s[k] >= '0' && s[k] <= '9') return true;
    }
    return false;
  });
}

bool set_get_do_refuses(std::string_view body) {
  const auto ws = [&](std::size_t k) {
    while (k < body.size() && std::string_view(" \t\r\n").find(body[k]) != std::string_view::npos)
      ++k;
    return k;
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '!') {
      std::size_t k = ws(i + 1);
      if (k >= body.size() || upper(body[k]) != 'U') continue;
      if (++k < body.size() && body[k] == '1') ++k;
      k = ws(k);
      std::string word;
      for (std::size_t m = k; m < body.size() && word.size() < 6; ++m) word += upper(body[m]);
      if (word == "SETVAR" || word.rfind("DO", 0) == 0) return true;
    }
    if (body[i] == '{') {
      const std::size_t k = ws(i + 1);
      if (k < body.size() && body[k] == '}') {
        const std::size_t m = ws(k + 1);
        if (m < body.size() && body[m] == '{') return true;
      }
    }
  }
  return false;
}

bool reference_refuses(LabelLanguage language, std::string_view body) {
  if (set_get_do_refuses(body)) return true;
  if (language == LabelLanguage::tspl) return tspl_refuses(body);
  return zpl_refuses(body) || epl_refuses(body);
}

bool names_a_row(std::string_view detail) {
  for (const LabelLanguage l : {LabelLanguage::zpl, LabelLanguage::tspl, LabelLanguage::epl})
    for (const RefusedCommand& r : refused_commands(l))
      if (detail.starts_with(std::string(r.command) + " at line ")) return true;
  for (const RefusedCommand& r : refused_set_get_do())
    if (detail.starts_with(std::string(r.command) + " at line ")) return true;
  return detail.starts_with("^CC at line ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto language = static_cast<LabelLanguage>(data[0] % 3);
  std::size_t place = data[1] | (data[2] << 8);
  const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);

  const Status s = screen_label(language, body);
  if (!s.ok() && s.code() == Code::bad_request) return 0;
  check(s.ok() || s.code() == Code::label_refused, "ok, bad_request or label_refused");
  if (!s.ok()) check(names_a_row(s.error().detail), "the detail names a row");
  check(s.ok() != reference_refuses(language, body), "refused exactly where the rules find one");

  // A refused command put in between two characters.
  place = body.empty() ? 0 : place % (body.size() + 1);
  while (place < body.size() && (static_cast<std::uint8_t>(body[place]) & 0xC0) == 0x80) ++place;
  const char* inserts[] = {"^JU", "\n  set cutter", "\nY9"};
  for (const std::string_view insert :
       {std::string_view(inserts[static_cast<int>(language)]), std::string_view("! U1 do")}) {
    std::string changed = body;
    changed.insert(place, insert);
    if (changed.size() > kMaxLabelBytes) continue;
    const Status c = screen_label(language, changed);
    check(!c.ok() && c.code() == Code::label_refused, "a command put in is refused");
  }
  return 0;
}
