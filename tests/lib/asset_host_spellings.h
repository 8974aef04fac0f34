// Random spellings of addresses on the asset host, on the allowed server and
// on hosts that only look like them, each with what it names as an engine
// reads it, and the check of the page rules against that reading and against
// the URL parser's canonical form. One generator for the differential test
// (asset_host_test.cpp, a seeded random source) and its fuzz target
// (fuzz_asset_host.cpp, the fuzzer's bytes as the choices).
//
// What an address names is known from how it was written, not from the
// parser: a letter in another case, percent-encoded, as its fullwidth form,
// with a soft hyphen before it, with tabs or newlines among its characters,
// a dot as one of the three that IDNA maps to it, one or more dots after the
// name, other slashes after a special scheme, a default port, empty user info:
// engines read all of these as the same host (and a name with a trailing dot
// as another origin on the same host). Another port, user info, another
// scheme or a longer name are another address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib/navigation.h"
#include "lib/page_rules.h"
#include "lib/url/url.h"

namespace tevara::spellings {

// Where the choices come from.
class Choices {
 public:
  virtual ~Choices() = default;
  // A number below `count` (count > 0).
  virtual unsigned below(unsigned count) = 0;
  // One chance in `in`.
  bool one_in(unsigned in) { return below(in) == 0; }
};

class RandomChoices final : public Choices {
 public:
  explicit RandomChoices(std::uint32_t seed) : random_(seed) {}
  unsigned below(unsigned count) override {
    return std::uniform_int_distribution<unsigned>(0, count - 1)(random_);
  }

 private:
  std::mt19937 random_;
};

// A fuzzer's bytes, two at a time; once they are used up every choice is
// the last one (one_in: never), so that a short input is a plain spelling.
class ByteChoices final : public Choices {
 public:
  ByteChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned below(unsigned count) override {
    if (at_ >= size_) return count - 1;
    unsigned value = 0;
    for (int i = 0; i < 2 && at_ < size_; ++i) value = value << 8 | data_[at_++];
    return value % count;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The allowed servers the scopes use, with their hosts as a generator writes
// them.
enum class HostKind { kDomain, kIpv4, kIpv6 };
struct Server {
  const char* origin;
  const char* scheme;
  HostKind kind;
  const char* domain;          // kDomain: lower-case ASCII
  const char* unicode_domain;  // kDomain: the same name in Unicode, or null
  std::uint16_t port;          // the effective port
};
inline constexpr Server kServers[] = {
    {"https://shop.example", "https", HostKind::kDomain, "shop.example", nullptr, 443},
    {"http://localhost:8080", "http", HostKind::kDomain, "localhost", nullptr, 8080},
    {"http://127.0.0.1:8080", "http", HostKind::kIpv4, nullptr, nullptr, 8080},
    {"http://[::1]:8080", "http", HostKind::kIpv6, nullptr, nullptr, 8080},
    {"https://xn--mgbh0fb.example", "https", HostKind::kDomain, "xn--mgbh0fb.example",
     "\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84.example", 443},  // "مثال.example"
};

inline constexpr AssetOrigin kOwnScheme{.scheme = "tevara", .host = "tevara.localhost"};
inline constexpr AssetOrigin kHttpAssets{.scheme = "http", .host = "tevara.localhost"};

// Names that begin or end like the asset host or a server and are neither.
inline constexpr const char* kLookalikes[] = {
    "a.tevara.localhost", "tevara.localhost.example", "tevara.localhos", "tevaralocalhost",
    "shop.example.evil",  "tevara.localhost-1",       "evil.example",
};

enum class Names { kAssetHost, kServerHost, kOtherHost };

struct Spelling {
  std::string text;
  Names host = Names::kOtherHost;
  const Server* server = nullptr;  // kServerHost
  std::string scheme;              // lower case
  bool special = false;
  // The host's characters as they stand, with none of the rewritings above
  // (a non-special scheme's opaque host is compared as written).
  bool plain_host = true;
  unsigned trailing_dots = 0;
  std::optional<std::uint16_t> port;  // the effective port: none for the default
  bool credentials = false;           // a user name or a password that is not empty
};

namespace detail {

inline std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

inline std::string percent(unsigned char byte, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  return std::string{'%', digits[byte >> 4], digits[byte & 0xF]};
}

// The text's characters (UTF-8), each whole: a page's address text is
// always whole characters.
inline std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
      ++length;
    }
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

// A dot as "." or one of the dots that IDNA maps to it.
inline std::string dot(Choices& choices, bool& plain) {
  static constexpr char32_t kDots[] = {U'.', U'\u3002', U'\uFF0E', U'\uFF61'};
  const unsigned which = choices.one_in(4) ? choices.below(4) : 0;
  if (which != 0) plain = false;
  return utf8(kDots[which]);
}

// A domain, rewritten character by character into a spelling that IDNA and
// the host parser read as the same name.
inline std::string domain(std::string_view name, Choices& choices, bool& plain) {
  std::string spelled;
  for (const std::string_view character : characters(name)) {
    if (choices.one_in(16)) {
      spelled += utf8(U'\u00AD');  // soft hyphen: mapped to nothing
      plain = false;
    }
    const char c = character.size() == 1 ? character[0] : '\0';
    if (c == '\0') {
      spelled += character;
    } else if (c == '.') {
      spelled += dot(choices, plain);
    } else if (((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) && choices.one_in(8)) {
      spelled += utf8(static_cast<char32_t>(0xFF00 + (c - 0x20)));  // fullwidth
      plain = false;
    } else if (c >= 'a' && c <= 'z' && choices.one_in(3)) {
      spelled += static_cast<char>(c - 'a' + 'A');
      plain = false;
    } else {
      spelled += c;
    }
  }
  return spelled;
}

// Some characters of the host percent-encoded, each with all its bytes (the
// parser decodes the host before IDNA; a page's address text is always whole
// characters).
inline std::string percent_encoded(std::string_view text, Choices& choices, bool& plain) {
  std::string out;
  for (const std::string_view character : characters(text)) {
    if (!choices.one_in(8)) {
      out += character;
      continue;
    }
    const bool upper = choices.one_in(2);
    for (const char byte : character) out += percent(static_cast<unsigned char>(byte), upper);
    plain = false;
  }
  return out;
}

inline std::string number(std::uint32_t value, Choices& choices) {
  switch (choices.below(3)) {
    case 0: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string digits;
      for (std::uint32_t v = value; v != 0; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
      if (digits.empty()) digits = "0";
      return (choices.one_in(2) ? "0x" : "0X") + digits;
    }
    case 1: {
      std::string digits;
      for (std::uint32_t v = value; v != 0; v >>= 3) {
        digits.insert(digits.begin(), static_cast<char>('0' + (v & 7)));
      }
      return "0" + digits;
    }
    default:
      return std::to_string(value);
  }
}

// 127.0.0.1 in one of the forms of the IPv4 parser: one to four parts, the
// last one holding the remaining bytes, each in decimal, hexadecimal or octal.
inline std::string loopback_ipv4(Choices& choices) {
  const std::uint32_t address = 0x7F000001;
  const unsigned parts = 1 + choices.below(4);
  std::string out;
  for (unsigned i = 0; i + 1 < parts; ++i) {
    out += number((address >> (24 - 8 * i)) & 0xFF, choices) + ".";
  }
  const unsigned rest_bits = 32 - 8 * (parts - 1);
  const std::uint32_t rest = rest_bits == 32 ? address : address & ((1u << rest_bits) - 1);
  return out + number(rest, choices);
}

// ::1 in brackets: any run of zero pieces compressed, leading zeros, or its
// last 32 bits as dotted decimal.
inline std::string loopback_ipv6(Choices& choices) {
  std::array<std::string, 8> pieces;
  for (unsigned i = 0; i < 8; ++i) {
    pieces[i] = std::string(choices.below(4), '0') + (i == 7 ? "1" : "0");
    if (pieces[i].size() > 4) pieces[i].erase(0, pieces[i].size() - 4);
  }
  const bool dotted = choices.one_in(4);
  const unsigned count = dotted ? 6 : 8;
  std::vector<std::string> written(pieces.begin(), pieces.begin() + count);
  if (dotted) written.push_back("0.0.0.1");
  // Compress a run of zero pieces [from, to) into "::".
  const unsigned zeros = count == 8 ? 7 : 6;
  std::string out = "[";
  if (choices.one_in(4)) {
    for (std::size_t i = 0; i < written.size(); ++i) out += (i ? ":" : "") + written[i];
  } else {
    const unsigned from = choices.below(zeros);
    const unsigned to = from + 1 + choices.below(zeros - from);
    for (unsigned i = 0; i < from; ++i) out += written[i] + ":";
    if (from == 0) out += ":";
    out += ":";
    for (std::size_t i = to; i < written.size(); ++i) {
      out += written[i] + (i + 1 < written.size() ? ":" : "");
    }
  }
  return out + "]";
}

// Tabs and newlines anywhere: the parser removes them before it reads.
inline std::string with_breaks(std::string_view text, Choices& choices) {
  std::string out;
  for (const std::string_view character : characters(text)) {
    if (choices.one_in(24)) out += "\t\n\r"[choices.below(3)];
    out += character;
  }
  return out;
}

}  // namespace detail

// One spelling, for a scope whose server is `server` (or none).
inline Spelling spell(Choices& choices, const Server* server) {
  using detail::dot;
  Spelling s;
  static constexpr const char* kSchemes[] = {"http", "https", "ws", "wss", "ftp", "tevara", "foo"};
  // Mostly the web's schemes and the asset host or the server.
  const unsigned scheme_pick = choices.one_in(3) ? choices.below(7) : choices.below(2);
  s.scheme = kSchemes[scheme_pick];
  s.special = scheme_pick < 5;
  const unsigned host_pick = choices.below(8);
  const Server& named = server ? *server : kServers[choices.below(std::size(kServers))];
  s.host = host_pick < 3   ? Names::kAssetHost
           : host_pick < 6 ? Names::kServerHost
                           : Names::kOtherHost;
  if (s.host == Names::kServerHost) s.server = &named;

  std::string host;
  const bool ipv6 = s.host == Names::kServerHost && named.kind == HostKind::kIpv6;
  if (s.host == Names::kServerHost && named.kind == HostKind::kIpv4) {
    const std::string written = detail::loopback_ipv4(choices);
    s.plain_host = written == "127.0.0.1";
    host = detail::domain(written, choices, s.plain_host);
  } else if (ipv6) {
    host = detail::loopback_ipv6(choices);
    s.plain_host = host == "[::1]";
  } else {
    std::string_view name = s.host == Names::kAssetHost ? "tevara.localhost"
                            : s.host == Names::kServerHost
                                ? named.domain
                                : kLookalikes[choices.below(std::size(kLookalikes))];
    if (s.host == Names::kServerHost && named.unicode_domain && choices.one_in(2)) {
      name = named.unicode_domain;
      s.plain_host = false;
    }
    host = detail::domain(name, choices, s.plain_host);
  }
  if (!ipv6) {
    s.trailing_dots = choices.one_in(2) ? 0 : 1 + (choices.one_in(3) ? choices.below(3) : 0);
    for (unsigned i = 0; i < s.trailing_dots; ++i) host += dot(choices, s.plain_host);
    // Only a special scheme's host is decoded; an opaque host stays as written.
    host = detail::percent_encoded(host, choices, s.plain_host);
  }

  std::string text;
  for (const char c : s.scheme) text += choices.one_in(4) ? static_cast<char>(c - 32) : c;
  text += ':';
  if (s.special) {
    // Any run of slashes and backslashes, none included.
    static constexpr const char* kSlashes[] = {"//", "//", "//", "", "/", "\\\\", "/\\", "///"};
    text += kSlashes[choices.below(std::size(kSlashes))];
  } else {
    text += "//";
  }

  static constexpr const char* kUserInfo[] = {"", "", "", "@", ":@", "u@", "u:p@", ":p@", "u:@"};
  const std::string_view user_info = kUserInfo[choices.below(std::size(kUserInfo))];
  s.credentials = user_info.size() > 2 || user_info == "u@";
  text += user_info;
  text += host;

  const std::optional<std::uint16_t> scheme_default = url::default_port(s.scheme);
  switch (choices.below(6)) {
    case 0:
      text += ':';  // an empty port is none
      break;
    case 1:
    case 2: {
      static constexpr std::uint16_t kPorts[] = {80, 443, 21, 8080, 8081, 1, 65535, 8123};
      const std::uint16_t port = choices.one_in(4)
                                     ? static_cast<std::uint16_t>(choices.below(65536))
                                     : kPorts[choices.below(std::size(kPorts))];
      text += ':' + std::string(choices.below(3), '0') + std::to_string(port);
      if (port != scheme_default) s.port = port;
      break;
    }
    case 3:
      if (s.host == Names::kServerHost) {
        text += ':' + std::to_string(named.port);
        if (named.port != scheme_default) s.port = named.port;
      }
      break;
    default:
      break;
  }
  static constexpr const char* kRests[] = {
      "", "/", "/x", "/__tevara__/invoke/get_start_state", "?q", "#f", "/a?b#c"};
  text += kRests[choices.below(std::size(kRests))];
  text = detail::with_breaks(text, choices);
  if (choices.one_in(8)) text = (choices.one_in(2) ? " " : "\x01") + text + " ";
  s.text = std::move(text);
  return s;
}

// ---- What the rules must say ---------------------------------------------------------

struct Scope {
  AssetOrigin assets;
  const Server* server = nullptr;  // none: no allowed origin
  PageScope page_scope() const {
    return PageScope{
        .assets = assets,
        .allowed_origin = server ? std::optional<std::string>(server->origin) : std::nullopt};
  }
};

// Every spelling with its scope: the assets on either kind of origin, any
// server or none.
inline Scope scope(Choices& choices) {
  const std::size_t servers = std::size(kServers);
  const unsigned pick = choices.below(static_cast<unsigned>(servers) + 1);
  return Scope{.assets = choices.one_in(2) ? kHttpAssets : kOwnScheme,
               .server = pick < servers ? &kServers[pick] : nullptr};
}

// The address names the asset host: any spelling of a special scheme's host,
// a non-special scheme's host only as written.
inline bool names_asset_host(const Spelling& s) {
  return s.host == Names::kAssetHost && (s.special || (s.plain_host && s.trailing_dots == 0));
}

// The address is exactly the asset origin, as the engine reads it.
inline bool is_asset_origin(const Spelling& s, const AssetOrigin& assets) {
  return names_asset_host(s) && s.scheme == assets.scheme && s.trailing_dots == 0 && !s.port &&
         !s.credentials;
}

// A document at the address would be of the asset origin: the asset origin
// with or without user info, which is no part of an origin.
inline bool is_asset_document(const Spelling& s, const AssetOrigin& assets) {
  return names_asset_host(s) && s.scheme == assets.scheme && s.trailing_dots == 0 && !s.port;
}

// The address is on the allowed server's origin (user info is no part of it;
// a trailing dot makes another origin, except after an IPv4 address, where
// the parser drops one).
inline bool is_server_origin(const Spelling& s, const Scope& scope) {
  if (s.host != Names::kServerHost || s.server != scope.server || !scope.server) return false;
  if (s.scheme != s.server->scheme) return false;
  const std::optional<std::uint16_t> default_port = url::default_port(s.scheme);
  const std::uint16_t port = s.port ? *s.port : default_port.value_or(0);
  const unsigned dots_allowed = s.server->kind == HostKind::kIpv4 ? 1 : 0;
  return port == s.server->port && s.trailing_dots <= dots_allowed;
}

inline NavigationDecision expected_navigation(const Spelling& s, const Scope& scope) {
  if (is_asset_origin(s, scope.assets)) return NavigationDecision::kAllow;
  if (names_asset_host(s)) return NavigationDecision::kRefuse;
  if (s.scheme != "http" && s.scheme != "https") return NavigationDecision::kRefuse;
  if (is_server_origin(s, scope)) return NavigationDecision::kAllow;
  return NavigationDecision::kOpenExternally;
}

inline const char* name(NavigationDecision d) {
  switch (d) {
    case NavigationDecision::kAllow:
      return "allow";
    case NavigationDecision::kRefuse:
      return "refuse";
    case NavigationDecision::kOpenExternally:
      return "open externally";
  }
  return "?";
}

// What is wrong with the rules for this spelling, or nothing: the policy on
// the text and on the parser's canonical form (the address an engine hands
// the shell), the frame rule, new windows, whose document it would be, and
// the request filters of an engine that intercepts the asset host.
inline std::vector<std::string> disagreements(const Spelling& s, const Scope& scope) {
  std::vector<std::string> out;
  const std::optional<url::Url> parsed = url::parse(s.text);
  if (!parsed) {
    out.push_back("the parser refuses it");
    return out;
  }
  const PageScope page = scope.page_scope();
  const NavigationDecision expected = expected_navigation(s, scope);
  const NavigationDecision on_text = decide_navigation(s.text, page.allowed_origin, scope.assets);
  const NavigationDecision on_canonical =
      decide_navigation(parsed->href(), page.allowed_origin, scope.assets);
  if (on_text != expected) {
    out.push_back(std::string("the policy says ") + name(on_text) + ", not " + name(expected));
  }
  if (on_canonical != on_text) {
    out.push_back("the policy says " + std::string(name(on_canonical)) +
                  " for its canonical form " + parsed->href());
  }
  const bool refused = expected == NavigationDecision::kRefuse;
  if ((frame_navigation(s.text, page) == NavigationStep::kStay) != refused) {
    out.push_back(refused ? "a frame loads it" : "a frame is kept from it");
  }
  const bool web = s.scheme == "http" || s.scheme == "https";
  const bool to_browser = web && !names_asset_host(s);
  if ((new_window(s.text, true, page) == NavigationStep::kOpenInBrowser) != to_browser) {
    out.push_back(to_browser ? "a new window of it does not open the browser"
                             : "a new window of it opens the browser");
  }
  if (s.special && scope.assets.is_host_of(*parsed) != names_asset_host(s)) {
    out.push_back(names_asset_host(s) ? "is_host_of misses it" : "is_host_of takes it");
  }
  if (scope.assets.is_origin_of(*parsed) != is_asset_origin(s, scope.assets)) {
    out.push_back(is_asset_origin(s, scope.assets) ? "is_origin_of misses it"
                                                   : "is_origin_of takes it");
  }
  if (web) {
    const DocumentOwner owner = owner_of(parsed->origin(), page);
    const DocumentOwner expected_owner = is_asset_document(s, scope.assets)
                                             ? DocumentOwner::kStartPage
                                         : is_server_origin(s, scope) ? DocumentOwner::kShop
                                                                      : DocumentOwner::kStranger;
    if (owner != expected_owner) out.push_back("its document has the wrong owner");
  }
  if (!scope.assets.has_own_scheme() && s.special && names_asset_host(s)) {
    bool caught = false;
    for (const std::string& filter : asset_request_filters(scope.assets)) {
      caught = caught || wildcard_matches(filter, parsed->href());
    }
    if (!caught) out.push_back("no request filter catches " + parsed->href());
  }
  return out;
}

}  // namespace tevara::spellings
