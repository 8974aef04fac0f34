// The URL parser against itself and against libidn2: a parsed URL's
// serialisation parses back to the same URL, and a domain host is one that
// libidn2 maps to itself, label by label.
#include <idn2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "lib/url/url.h"

namespace {

// A label of a domain the parser produced: libidn2 must give it back unchanged.
bool idn2_keeps(const std::string& label) {
  for (int flags : {IDN2_NONTRANSITIONAL, IDN2_TRANSITIONAL}) {
    char* out = nullptr;
    if (idn2_to_ascii_8z(label.c_str(), &out, flags) == IDN2_OK) {
      std::string ascii(out);
      idn2_free(out);
      for (char& c : ascii) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return ascii == label;
    }
    idn2_free(out);
  }
  return false;
}

void check_domain(const std::string& domain) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    const std::string label = domain.substr(start, dot - start);
    for (char c : label) {
      check(static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z'),
            "domain not lower-case ASCII");
    }
    // Only labels that went through IDNA processing are libidn2's to judge.
    if (label.starts_with("xn--")) check(idn2_keeps(label), "host differs from libidn2's");
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<tevara::url::Url> url = tevara::url::parse(input);
  if (!url) return 0;
  const std::string href = url->href();
  const std::optional<tevara::url::Url> again = tevara::url::parse(href);
  check(again.has_value(), "serialisation does not parse");
  check(again->href() == href, "serialisation does not reparse to itself");
  check(again->origin() == url->origin(), "origin changed on reparse");
  check(again->host_record().kind == url->host_record().kind, "host kind changed on reparse");
  if (url->host_record().kind == tevara::url::HostKind::kDomain) {
    check_domain(url->host_record().domain);
  }
  return 0;
}
