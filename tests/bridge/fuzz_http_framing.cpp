// Arbitrary bytes, cut into segments at points chosen by the input, through
// the bridge's framing and pipeline the way one connection feeds them:
// parse, admit the head, read the body, answer, and go on with the bytes left
// (pipelining) until the framing fails or a refusal closes the connection.
// The first four bytes of the input choose the cut points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/framing.h"
#include "bridge/pipeline.h"

namespace {

using namespace tevara;
using namespace tevara::bridge;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

class CountingHost final : public BridgeHost {
 public:
  Status print_raw(const std::optional<std::string>&, std::span<const std::uint8_t>) override {
    return {};
  }
  std::vector<std::string> list_printers() override { return {"Receipt \"A\"", "\\\\S\\R"}; }
  std::optional<std::string> staged_update_version() override { return "1.2.0"; }
  Status install_staged_update() override { return fail("no_update"); }
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const AccessState access(kToken, "https://shop.example.com");
  static CountingHost host;
  std::uint32_t seed = 0x9E3779B9u;
  for (std::size_t i = 0; i < 4 && i < size; ++i) seed = seed * 31 + data[i];
  const std::string_view stream(
      reinterpret_cast<const char*>(data) + std::min<std::size_t>(4, size),
      size - std::min<std::size_t>(4, size));
  const auto next_cut = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return 1 + seed % 64;
  };

  HeadLimits limits;
  limits.max_line_bytes = 512;
  limits.max_head_bytes = 2048;
  limits.max_header_count = 16;
  RequestFramer framer(limits);
  std::string buffered;
  std::size_t offset = 0;
  bool open = true;
  std::string origin;
  while (open) {
    const RequestFramer::Step step = framer.parse(buffered);
    check(step.consumed <= buffered.size());
    buffered.erase(0, step.consumed);
    switch (step.event) {
      case RequestFramer::Event::kNeedMore: {
        if (offset >= stream.size()) {
          open = false;
          break;
        }
        const std::size_t n = std::min<std::size_t>(next_cut(), stream.size() - offset);
        buffered.append(stream.substr(offset, n));
        offset += n;
        break;
      }
      case RequestFramer::Event::kError: {
        const std::uint16_t status = framer.error_status();
        check(status == 400 || status == 408 || status == 413 || status == 414 || status == 431 ||
              status == 505);
        check(!framing_answer(status).empty());
        open = false;
        break;
      }
      case RequestFramer::Event::kHead: {
        check(!framer.request().method.empty() && !framer.request().target.empty());
        check(framer.request().headers.size() <= limits.max_header_count);
        if (const auto length = framer.info().content_length) check(*length <= kMaxBodyBytes);
        Admission admission = admit(framer.request(), access);
        if (admission.refusal) {
          check(admission.refusal->status == 403);
          serialize_response(*admission.refusal, framer.info().is_head, true);
          open = false;
          break;
        }
        origin = admission.origin;
        framer.begin_body();
        break;
      }
      case RequestFramer::Event::kComplete: {
        check(framer.request().body.size() <= kMaxBodyBytes);
        const bool keep_alive = framer.info().keep_alive;
        const bool head_only = framer.info().is_head;
        BridgeResponse response = respond(std::move(framer.request()), origin, host);
        check(response.status >= 200 && response.status < 600);
        const std::string bytes = serialize_response(response, head_only, !keep_alive);
        check(bytes.starts_with("HTTP/1.1 "));
        if (!keep_alive) {
          open = false;
          break;
        }
        framer.reset();
        break;
      }
    }
  }
  return 0;
}
