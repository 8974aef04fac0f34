// What pages put in the requests that the window's rules read: the notices of
// the trusted documents' navigations (read_navigation_notice) and the headers
// that tell who asked for a navigation (request_initiator). The input is
// lines: method, address, Origin, Referer, body, Sec-Fetch-Site, the document
// shown, and a last line of flags (its first byte: bit 0 the shell's own load,
// bits 1-2 whose document the user last pressed in). An empty header line is
// a header left out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/page_caller.h"
#include "lib/page_rules.h"
#include "lib/url/url.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

std::optional<std::string_view> header(std::string_view line) {
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size() && lines.size() < 8;) {
    const std::size_t end = lines.size() == 7 ? text.size() : text.find('\n', at);
    lines.push_back(text.substr(at, (end == std::string_view::npos ? text.size() : end) - at));
    if (end == std::string_view::npos || end == text.size()) break;
    at = end + 1;
  }
  lines.resize(8);
  const tevara::PageScope scope{.assets = {.scheme = "tevara", .host = "tevara.localhost"},
                                .allowed_origin = "https://shop.example"};
  const auto shops = [&](std::optional<std::string_view> address) {
    return address && tevara::owner_of(tevara::address_origin(*address, scope.assets), scope) ==
                          tevara::DocumentOwner::kShop;
  };

  // A notice: only a POST of an address, and the shop's only when the engine
  // named the shop as the caller.
  const tevara::NoticeRequest request{.method = lines[0],
                                      .address = lines[1],
                                      .origin_header = header(lines[2]),
                                      .referer_header = header(lines[3]),
                                      .body = lines[4]};
  if (const auto notice = tevara::read_navigation_notice(request, scope)) {
    if (request.method != "POST" || !tevara::url::parse(notice->address)) {
      broken("a notice without a POST of an address");
    }
    const bool named_shop = request.origin_header ? *request.origin_header == "https://shop.example"
                                                  : shops(request.referer_header);
    if ((notice->by == tevara::DocumentOwner::kShop) != named_shop) {
      broken("a notice's announcer is not the caller the engine named");
    }
  }

  // Who asked: the shop only on evidence that names it.
  const unsigned flags = lines[7].empty() ? 0 : static_cast<unsigned char>(lines[7][0]);
  tevara::RequestEvidence evidence{.referrer = header(lines[3]),
                                   .fetch_site = header(lines[5]),
                                   .current_document = lines[6],
                                   .last_input = std::nullopt,
                                   .shells_own = (flags & 1) != 0};
  if (const unsigned input = (flags >> 1) & 3; input < 3) {
    evidence.last_input = static_cast<tevara::DocumentOwner>(input);
  }
  const tevara::Initiator by = tevara::request_initiator(lines[1], evidence, scope);
  const bool evidence_names_shop = evidence.shells_own || shops(evidence.referrer) ||
                                   (evidence.fetch_site == "same-origin" && shops(lines[1])) ||
                                   lines[6] == "https://shop.example" ||
                                   evidence.last_input == tevara::DocumentOwner::kShop ||
                                   shops(lines[1]);
  if (by == tevara::Initiator::kShop && !evidence_names_shop) {
    broken("the shop asked, on evidence that does not name it");
  }
  return 0;
}
