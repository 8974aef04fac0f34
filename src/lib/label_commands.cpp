#include "lib/label_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "lib/ascii.h"

namespace tevara {
namespace {

// ZPL: Zebra Programming Guide, "ZPL II, ZBI 2, Set-Get-Do, Mirror, WML"
// (Zebra Technologies, P1012728 and its later editions), the ZPL command
// reference. Settings that only last until the printer is switched off
// (darkness, speed, media, print width, ...) are saved for good only by ^JU,
// which is refused.
constexpr RefusedCommand kZpl[] = {
    {"^JU", "saves the settings in force, or brings back the saved or the factory ones"},
    {"^KP", "sets the printer's front-panel password"},
    {"^KN", "sets the printer's name and description"},
    {"^KC", "sets the client identifier the printer gives its DHCP server"},
    {"^NB", "sets where the printer looks for a wired print server when it starts"},
    {"^NC", "chooses the printer's primary network device"},
    {"^ND", "changes the printer's network settings"},
    {"^NI", "sets the printer's network ID number"},
    {"^NN", "changes the printer's SNMP settings"},
    {"^NP", "chooses the printer's primary or secondary network device"},
    {"^NS", "changes the printer's wired network settings"},
    {"^NT", "changes the printer's mail server settings"},
    {"^NW", "sets the printer's web authentication timeout"},
    {"^SC", "changes the printer's serial port settings"},
    {"^SL", "sets the mode and language of the printer's clock"},
    {"^ST", "sets the printer's clock"},
    {"^SX", "sets where and when the printer sends its alerts"},
    {"^WA", "sets the printer's wireless antenna"},
    {"^WE", "sets the printer's wireless encryption"},
    {"^WI", "changes the printer's wireless network settings"},
    {"^WL", "sets the printer's wireless LEAP login"},
    {"^WP", "sets the printer's wireless password"},
    {"^WR", "sets the printer's wireless transmit rate"},
    {"^WS", "changes the printer's wireless radio settings"},
    {"^WX", "changes the printer's wireless security settings"},
    {"~WR", "restarts the printer's wireless radio and print server"},
    {"^JI", "starts the printer's BASIC interpreter (ZBI), whose programs can change any setting"},
    {"~JR", "restarts the printer, as if it were switched off and on"},
    {"~RO", "resets the printer's counters"},
};
// What a prefix change the screen cannot follow is refused as.
constexpr RefusedCommand kPrefixChange = {
    "^CC", "makes a space, a letter, a digit or a control character a command prefix"};

// TSPL: TSC TSPL/TSPL2 Programming Manual (TSC Auto ID Technology), the
// device reconfiguration, network and clock commands. The printer keeps
// what SET sets in its memory; SET COUNTER, a label's own counter, is the
// one SET a label may hold.
constexpr RefusedCommand kTspl[] = {
    {"SET",
     "changes a setting the printer keeps (cutter, peel, tear, gap, head, ribbon, keys, lights, "
     "print key, reprint, serial port); only SET COUNTER may be in a label"},
    {"NET", "changes the printer's Ethernet settings"},
    {"WLAN", "changes the printer's wireless settings"},
    {"INITIALPRINTER", "brings back the printer's factory settings"},
    {"YEAR=", "sets the printer's clock"},
    {"MONTH=", "sets the printer's clock"},
    {"DATE=", "sets the printer's clock"},
    {"DAY=", "sets the printer's clock"},
    {"HOUR=", "sets the printer's clock"},
    {"MINUTE=", "sets the printer's clock"},
    {"SECOND=", "sets the printer's clock"},
};
constexpr std::string_view kTsplAllowedSet = "SETCOUNTER";

// EPL: Zebra EPL Programming Guide (14245L) and the EPL2 Programmer's
// Manual (980352-001). Y and TS take digits right after their letters
// (Y96,N,8,1; TS01,15,04,12,45,23), which tells them from text.
constexpr RefusedCommand kEpl[] = {
    {"^default", "brings back the printer's factory settings"},
    {"^@", "restarts the printer"},
    {"Y", "changes the printer's serial port settings"},
    {"TS", "sets the printer's clock"},
};

// Set-Get-Do: the same Zebra guide, "SGD Printer Commands" and "JSON".
constexpr RefusedCommand kSetGetDo[] = {
    {"! U1 setvar", "changes any of the printer's settings"},
    {"! U1 do", "makes the printer act (restore its defaults, restart, ...)"},
    {"{}{", "reads or changes the printer's settings (Set-Get-Do in JSON)"},
};

struct Hit {
  std::size_t offset = 0;
  const RefusedCommand* row = nullptr;
  std::string spelling;  // as the body writes it, when that differs
};

bool better(const std::optional<Hit>& a, const std::optional<Hit>& b) {
  return a && (!b || a->offset < b->offset);
}

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t';
}
constexpr bool is_line_end(char c) {
  return c == '\r' || c == '\n';
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_alnum(char c) {
  return is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z');
}

// The first byte that is not text: NUL and the other control characters but
// tab, CR and LF, DEL, and every byte of a malformed UTF-8 sequence
// (overlong, surrogate, past U+10FFFF, cut short).
std::optional<std::string> not_text(std::string_view body) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(body.data());
  const std::size_t n = body.size();
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F) {
        char text[80];
        std::snprintf(text, sizeof text, "the label holds the control character 0x%02X at byte %zu",
                      b, i);
        return text;
      }
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t low = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, low = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, low = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, low = 0x10000;
    }
    std::uint32_t cp = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = length != 0 && i + length <= n;
    for (std::size_t k = 1; ok && k < length; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    ok = ok && cp >= low && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) return "the label is not UTF-8 text at byte " + std::to_string(i);
    i += length;
  }
  return std::nullopt;
}

// ZPL, read as the header describes.
class ZplReader {
 public:
  explicit ZplReader(std::string_view body) : body_(body) {
    for (std::size_t i = 0; i < body.size(); ++i)
      if (!is_line_end(body[i])) at_.push_back(i);
    prefix_['^'] = prefix_['~'] = true;
    prefix_[0x1E] = prefix_[0x10] = true;  // RS and DLE stand in for them
  }

  std::optional<Hit> first() {
    for (std::size_t k = 0; k < at_.size(); ++k) {
      const char c = char_at(k);
      if (!prefix_[static_cast<std::uint8_t>(c)]) continue;
      std::size_t j = k + 1;
      std::string letters;
      while (j < at_.size() && letters.size() < 2) {
        const char l = char_at(j++);
        if (!is_space(l)) letters.push_back(l);
      }
      if (letters.size() < 2) return std::nullopt;
      const std::string name = ascii_uppercase(letters);
      const std::string spelling = std::string(1, c) + letters;
      if (name == "CC" || name == "CT") {
        if (j == at_.size()) continue;  // nothing follows: no change
        const char next = char_at(j);
        if (next < 0x21 || next > 0x7E || is_alnum(next)) return hit(k, &kPrefixChange, spelling);
        prefix_[static_cast<std::uint8_t>(next)] = true;  // the old prefix counts too
        continue;
      }
      if (const RefusedCommand* row = refused(name, c)) return hit(k, row, spelling);
    }
    return std::nullopt;
  }

 private:
  char char_at(std::size_t k) const { return body_[at_[k]]; }

  // The row of a command's two letters: the one written with the same
  // prefix (~WR and ^WR differ), else the first.
  static const RefusedCommand* refused(const std::string& name, char prefix) {
    const RefusedCommand* found = nullptr;
    for (const RefusedCommand& row : kZpl) {
      if (row.command.substr(1) != name) continue;
      if (row.command[0] == prefix) return &row;
      if (!found) found = &row;
    }
    return found;
  }

  Hit hit(std::size_t k, const RefusedCommand* row, const std::string& spelling) const {
    return Hit{at_[k], row, spelling == row->command ? std::string() : spelling};
  }

  std::string_view body_;
  std::vector<std::size_t> at_;  // the offsets of every byte but CR and LF
  std::array<bool, 256> prefix_{};
};

// Calls `line(text, offset)` for every line (ended by CR, LF or CR LF), the
// body's byte order mark left out, until it returns a hit.
template <class Line>
std::optional<Hit> each_line(std::string_view body, Line line) {
  std::size_t start = body.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (start <= body.size()) {
    std::size_t end = start;
    while (end < body.size() && !is_line_end(body[end])) ++end;
    if (std::optional<Hit> h = line(body.substr(start, end - start), start)) return h;
    if (end == body.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<Hit> first_tspl(std::string_view body) {
  return each_line(body, [](std::string_view text, std::size_t offset) -> std::optional<Hit> {
    std::string squeezed;
    for (const char c : text)
      if (!is_space(c)) squeezed.push_back(ascii_upper(c));
    for (const RefusedCommand& row : kTspl) {
      if (!squeezed.starts_with(row.command)) continue;
      if (row.command == "SET" && squeezed.starts_with(kTsplAllowedSet)) continue;
      // The command as written: its letters and the spaces between them.
      std::size_t lead = 0;
      while (lead < text.size() && is_space(text[lead])) ++lead;
      std::size_t end = lead;
      for (std::size_t letters = 0; letters < row.command.size(); ++end)
        letters += !is_space(text[end]);
      const std::string spelling(text.substr(lead, end - lead));
      return Hit{offset + lead, &row, spelling == row.command ? std::string() : spelling};
    }
    return std::nullopt;
  });
}

std::optional<Hit> first_epl(std::string_view body) {
  return each_line(body, [](std::string_view text, std::size_t offset) -> std::optional<Hit> {
    std::size_t lead = 0;
    while (lead < text.size() && is_space(text[lead])) ++lead;
    const std::string_view command = text.substr(lead);
    for (const RefusedCommand& row : kEpl) {
      if (!command.starts_with(row.command)) continue;
      if (row.command == "Y" || row.command == "TS") {
        std::size_t k = row.command.size();
        while (k < command.size() && is_space(command[k])) ++k;
        if (k == command.size() || !is_digit(command[k])) continue;
      }
      return Hit{offset + lead, &row, {}};
    }
    return std::nullopt;
  });
}

std::optional<Hit> first_set_get_do(std::string_view body) {
  const auto skip = [&](std::size_t k) {
    while (k < body.size() && (is_space(body[k]) || is_line_end(body[k]))) ++k;
    return k;
  };
  const auto word = [&](std::size_t k, std::string_view w) {
    return k + w.size() <= body.size() && ascii_iequals(body.substr(k, w.size()), w);
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '!') {
      std::size_t k = skip(i + 1);
      if (k == body.size() || ascii_upper(body[k]) != 'U') continue;
      ++k;
      if (k < body.size() && body[k] == '1') ++k;
      k = skip(k);
      if (word(k, "setvar")) return Hit{i, &kSetGetDo[0], std::string(body.substr(i, k + 6 - i))};
      if (word(k, "do")) return Hit{i, &kSetGetDo[1], std::string(body.substr(i, k + 2 - i))};
    } else if (body[i] == '{') {
      std::size_t k = skip(i + 1);
      if (k == body.size() || body[k] != '}') continue;
      k = skip(k + 1);
      if (k < body.size() && body[k] == '{')
        return Hit{i, &kSetGetDo[2], std::string(body.substr(i, k + 1 - i))};
    }
  }
  return std::nullopt;
}

std::size_t line_of(std::string_view body, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
    if (body[i] == '\n' || (body[i] == '\r' && (i + 1 == body.size() || body[i + 1] != '\n')))
      ++line;
  }
  return line;
}

}  // namespace

std::optional<LabelLanguage> label_language_named(std::string_view word) {
  if (word == "zpl") return LabelLanguage::zpl;
  if (word == "tspl") return LabelLanguage::tspl;
  if (word == "epl") return LabelLanguage::epl;
  return std::nullopt;
}

std::string_view label_language_word(LabelLanguage language) {
  switch (language) {
    case LabelLanguage::zpl:
      return "zpl";
    case LabelLanguage::tspl:
      return "tspl";
    case LabelLanguage::epl:
      return "epl";
  }
  return "zpl";
}

std::span<const RefusedCommand> refused_commands(LabelLanguage language) {
  switch (language) {
    case LabelLanguage::zpl:
      return kZpl;
    case LabelLanguage::tspl:
      return kTspl;
    case LabelLanguage::epl:
      return kEpl;
  }
  return {};
}

std::span<const RefusedCommand> refused_set_get_do() {
  return kSetGetDo;
}

Status screen_label(LabelLanguage language, std::string_view body) {
  if (body.empty()) return fail(Code::bad_request, "the label is empty");
  if (body.size() > kMaxLabelBytes)
    return fail(Code::bad_request, "the label is larger than 256 KiB");
  if (std::optional<std::string> why = not_text(body)) return fail(Code::bad_request, *why);

  std::optional<Hit> first = first_set_get_do(body);
  const auto consider = [&](std::optional<Hit> h) {
    if (better(h, first)) first = std::move(h);
  };
  switch (language) {
    case LabelLanguage::zpl:
    case LabelLanguage::epl:  // Zebra printers read both by themselves
      consider(ZplReader(body).first());
      consider(first_epl(body));
      break;
    case LabelLanguage::tspl:
      consider(first_tspl(body));
      break;
  }
  if (!first) return {};
  std::string detail =
      std::string(first->row->command) + " at line " + std::to_string(line_of(body, first->offset));
  if (!first->spelling.empty() && first->spelling != first->row->command)
    detail += " (\"" + first->spelling + "\")";
  detail += ": ";
  detail += first->row->what;
  return fail(Code::label_refused, std::move(detail));
}

}  // namespace tevara
