// The URL parser against the Web Platform Tests data: every case that parses
// without a base URL (base null or "about:blank").
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/url/url.h"
#include "printable.h"

namespace tevara::url {
namespace {

using nlohmann::json;

// Cases that fail only because of the system's IDNA library (older Unicode
// tables in libidn2, or Windows' own IDNA2003 rules): input -> reason. An entry
// that passes fails the test, so the list cannot go stale.
// The Windows build converts domains with the system's IdnToAscii, which
// applies IDNA2003's transitional mapping and does not check Punycode labels.
const std::map<std::string, std::string> kKnownIdnaTableGaps = {
#ifdef _WIN32
    {"https://fa\xC3\x9F.ExAmPlE/", "Windows IdnToAscii maps \xC3\x9F to ss (transitional)"},
    {"http://a.b.c.xn--pokxncvks", "Windows IdnToAscii does not check Punycode labels"},
    {"http://a.b.c.XN--pokxncvks", "Windows IdnToAscii does not check Punycode labels"},
    {"http://a.b.c.Xn--pokxncvks", "Windows IdnToAscii does not check Punycode labels"},
    {"http://10.0.0.xn--pokxncvks", "Windows IdnToAscii does not check Punycode labels"},
    {"http://10.0.0.XN--pokxncvks", "Windows IdnToAscii does not check Punycode labels"},
    {"http://10.0.0.xN--pokxncvks", "Windows IdnToAscii does not check Punycode labels"},
#endif
};

// The test data holds lone UTF-16 surrogates in \u escapes, which a web page's
// URL API turns into U+FFFD before parsing. The JSON reader rejects them, so
// they are rewritten to \uFFFD first; surrogate pairs are kept.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  const auto escape_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    const int unit = escape_at(i);
    if (unit < 0) {  // another escape: copy it whole
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = escape_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

json load_cases() {
  std::ifstream file(TEVARA_TEST_DATA "/urltestdata.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(replace_lone_surrogate_escapes(text.str()), nullptr,
                     /*allow_exceptions=*/false);
}

std::string case_name(const std::string& input) {
  return testing_names::printable(input);
}

// Whether `input` begins with a scheme once the parser's trimming is done:
// inputs without one are relative references, which need a base URL.
bool has_scheme(const std::string& input) {
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
  if (i == text.size() || !std::isalpha(static_cast<unsigned char>(text[i]))) return false;
  for (++i; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Empty when the parse matches the expectation, else what differs.
std::string compare(const json& expected, const std::optional<Url>& url) {
  if (expected.value("failure", false)) {
    return url ? "expected failure, got " + url->href() : "";
  }
  if (!url) return "expected " + expected["href"].get<std::string>() + ", got failure";
  const std::pair<const char*, std::string> actual[] = {
      {"href", url->href()},         {"origin", url->origin()},     {"protocol", url->protocol()},
      {"username", url->username()}, {"password", url->password()}, {"host", url->host()},
      {"hostname", url->hostname()}, {"port", url->port()},         {"pathname", url->pathname()},
      {"search", url->search()},     {"hash", url->hash()},
  };
  std::string differences;
  for (const auto& [key, value] : actual) {
    if (!expected.contains(key)) continue;  // "origin" is absent from some cases
    if (expected[key] != value) {
      differences += std::string(key) + ": expected \"" + expected[key].get<std::string>() +
                     "\", got \"" + value + "\"; ";
    }
  }
  return differences;
}

TEST(UrlWpt, EveryCaseWithoutBaseMatches) {
  const json cases = load_cases();
  ASSERT_TRUE(cases.is_array()) << "urltestdata.json did not load";
  int run = 0, passed = 0, known = 0, relative = 0;
  std::set<std::string> seen_known;
  for (const json& test : cases) {
    if (!test.is_object()) continue;  // section comments
    const json& base = test["base"];
    if (!base.is_null() && base != "about:blank") continue;
    const std::string input = test["input"].get<std::string>();
    if (!base.is_null() && !has_scheme(input) && !test.value("failure", false)) {
      // Its expected result is resolved against "about:blank"; the parser has
      // no base URL, so the case does not apply.
      std::cout << "not run, relative to about:blank: <" << case_name(input) << ">\n";
      ++relative;
      continue;
    }
    ++run;
    const std::string differences = compare(test, parse(input));
    if (auto gap = kKnownIdnaTableGaps.find(input); gap != kKnownIdnaTableGaps.end()) {
      seen_known.insert(input);
      EXPECT_FALSE(differences.empty())
          << "listed as a system IDNA gap but passes: " << case_name(input);
      if (!differences.empty()) {
        ++known;
        std::cout << "known system IDNA gap: <" << case_name(input) << "> (" << gap->second
                  << "): " << differences << "\n";
      }
      continue;
    }
    if (differences.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "<" << case_name(input) << ">: " << differences;
    }
  }
  for (const auto& [input, reason] : kKnownIdnaTableGaps) {
    EXPECT_TRUE(seen_known.contains(input)) << "listed case not in the data: " << input;
  }
  std::cout << run << " cases without a base: " << passed << " pass, " << known
            << " fail on the system IDNA list, " << (run - passed - known) << " fail\n";
  // The data holds 373 such cases, one of them relative; fewer means the
  // reader lost some.
  EXPECT_EQ(run + relative, 373);
  EXPECT_EQ(relative, 1);
}

}  // namespace
}  // namespace tevara::url
