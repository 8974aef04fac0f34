#include "spooler/print_service.h"

#include <gtest/gtest.h>

#include <map>

#include "escpos/escpos.h"

namespace tevara::spooler {
namespace {

using escpos::Bytes;
using Headers = std::map<std::string, std::string>;

// Records what reaches the system's spooler and answers with a chosen result.
class RecordingSpooler final : public platform::PrintSpooler {
 public:
  struct Call {
    std::optional<std::string> printer;
    Bytes bytes;
  };
  platform::Submission submit_raw(const std::optional<std::string>& printer, const std::string&,
                                  std::span<const std::uint8_t> bytes) override {
    calls.push_back({printer, Bytes(bytes.begin(), bytes.end())});
    if (answer.empty()) return platform::Submission::sent({printer.value_or("Receipt"), 1});
    return platform::Submission::refused(*code_named(answer));
  }
  Result<std::optional<platform::SubmittedJob>> find_job(const std::optional<std::string>&,
                                                         const std::string&) override {
    return std::optional<platform::SubmittedJob>();
  }
  std::vector<std::string> queue_names() override { return {}; }
  std::vector<platform::QueueFacts> queues() override { return {}; }
  Result<platform::QueueFacts> queue(const std::string&) override {
    return fail(Code::printer_unavailable);
  }
  Result<std::optional<JobCondition>> job(const std::string&, std::uint32_t) override {
    return std::optional<JobCondition>();
  }

  std::vector<Call> calls;
  std::string answer;  // empty: success
};

// print_receipt through a receipt service over the recording spooler.
Status print_receipt(std::span<const std::uint8_t> body, bool binary, const HeaderLookup& lookup,
                     RecordingSpooler& spooler) {
  PrintService service(std::shared_ptr<platform::PrintSpooler>(&spooler, [](auto*) {}), nullptr);
  return spooler::print_receipt(body, binary, lookup, service);
}

// A 4x2 image whose greys straddle the thresholds the cases use.
std::vector<std::uint8_t> pixels() {
  const std::uint8_t greys[8] = {0, 99, 100, 159, 160, 199, 200, 255};
  std::vector<std::uint8_t> rgba;
  for (const std::uint8_t g : greys) rgba.insert(rgba.end(), {g, g, g, 255});
  return rgba;
}

struct Outcome {
  std::string error;  // empty: printed
  escpos::ReceiptOptions options;
  std::optional<std::string> printer;
  std::uint64_t width = 4;  // the size the pixels are encoded with
  std::uint64_t height = 2;
};

Outcome printed(escpos::ReceiptOptions options = {}, std::optional<std::string> printer = {}) {
  return {"", options, std::move(printer)};
}
Outcome printed_as(std::uint64_t width, std::uint64_t height) {
  return {"", {}, std::nullopt, width, height};
}
Outcome refused() {
  return {"bad_request", {}, {}};
}

Headers with_size(Headers h) {
  h.emplace("x-width", "4");
  h.emplace("x-height", "2");
  return h;
}

void expect_outcome(const Headers& headers, const Outcome& expected, bool binary = true,
                    std::vector<std::uint8_t> body = pixels()) {
  RecordingSpooler spooler;
  const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
  };
  const Status status = print_receipt(body, binary, lookup, spooler);
  std::string shown;
  for (const auto& [k, v] : headers) shown += k + "=[" + v + "] ";
  if (!expected.error.empty()) {
    ASSERT_FALSE(status.ok()) << shown;
    EXPECT_EQ(status.error().text(), expected.error) << shown;
    EXPECT_TRUE(spooler.calls.empty()) << shown;
    return;
  }
  ASSERT_TRUE(status.ok()) << shown << status.error().text();
  ASSERT_EQ(spooler.calls.size(), 1u) << shown;
  EXPECT_EQ(spooler.calls[0].printer, expected.printer) << shown;
  EXPECT_EQ(spooler.calls[0].bytes,
            escpos::encode_receipt(expected.width, expected.height, body, expected.options).value())
      << shown;
}

TEST(PrintReceipt, SizeHeaders) {
  const struct {
    Headers headers;
    Outcome expected;
  } cases[] = {
      {{{"x-width", "4"}, {"x-height", "2"}}, printed()},
      {{{"x-width", "+4"}, {"x-height", "+2"}}, printed()},
      {{{"x-width", "0004"}, {"x-height", "02"}}, printed()},
      {{}, refused()},
      {{{"x-height", "2"}}, refused()},
      {{{"x-width", "4"}}, refused()},
      {{{"x-width", "4px"}, {"x-height", "2"}}, refused()},
      {{{"x-width", "4"}, {"x-height", "2px"}}, refused()},
      {{{"x-width", ""}, {"x-height", "2"}}, refused()},
      {{{"x-width", "+"}, {"x-height", "2"}}, refused()},
      {{{"x-width", "++4"}, {"x-height", "2"}}, refused()},
      {{{"x-width", "-4"}, {"x-height", "2"}}, refused()},
      {{{"x-width", " 4"}, {"x-height", "2"}}, refused()},
      {{{"x-width", "4\t"}, {"x-height", "2"}}, refused()},
      {{{"x-width", "0x4"}, {"x-height", "2"}}, refused()},
      {{{"x-width", "4.0"}, {"x-height", "2"}}, refused()},
      {{{"x-width", "\xD9\xA4"}, {"x-height", "2"}}, refused()},              // Arabic-Indic four
      {{{"x-width", "18446744073709551616"}, {"x-height", "1"}}, refused()},  // 2^64
      // Sizes that parse but do not fit the eight pixels: the encoder refuses.
      {{{"x-width", "18446744073709551615"}, {"x-height", "1"}}, refused()},
      {{{"x-width", "8"}, {"x-height", "1"}}, printed_as(8, 1)},
      {{{"x-width", "+1"}, {"x-height", "+8"}}, printed_as(1, 8)},
      {{{"x-width", "0"}, {"x-height", "2"}}, refused()},
      {{{"x-width", "4"}, {"x-height", "0"}}, refused()},
      {{{"x-width", "2"}, {"x-height", "2"}}, refused()},
      {{{"x-width", "4611686018427387904"}, {"x-height", "4"}}, refused()},  // w*h overflows
  };
  for (const auto& c : cases) {
    expect_outcome(c.headers, c.expected);
  }
}

TEST(PrintReceipt, OptionHeaders) {
  using O = escpos::ReceiptOptions;
  const struct {
    Headers headers;
    Outcome expected;
  } cases[] = {
      {{}, printed(O{.cut = true, .drawer = false, .threshold = 160})},
      // threshold
      {{{"x-threshold", "100"}}, printed(O{.threshold = 100})},
      {{{"x-threshold", "+200"}}, printed(O{.threshold = 200})},
      {{{"x-threshold", "0"}}, printed(O{.threshold = 0})},
      {{{"x-threshold", "255"}}, printed(O{.threshold = 255})},
      {{{"x-threshold", "000000000000000000000000000100"}}, printed(O{.threshold = 100})},
      {{{"x-threshold", "300"}}, printed(O{.threshold = 160})},
      {{{"x-threshold", "256"}}, printed(O{.threshold = 160})},
      {{{"x-threshold", "-1"}}, printed(O{.threshold = 160})},
      {{{"x-threshold", ""}}, printed(O{.threshold = 160})},
      {{{"x-threshold", "+"}}, printed(O{.threshold = 160})},
      {{{"x-threshold", " 100"}}, printed(O{.threshold = 160})},
      {{{"x-threshold", "1e2"}}, printed(O{.threshold = 160})},
      {{{"x-threshold", "99999999999999999999999"}}, printed(O{.threshold = 160})},
      // cut: only "1" is true; absent or unreadable is the default, true
      {{{"x-cut", "1"}}, printed(O{.cut = true})},
      {{{"x-cut", "true"}}, printed(O{.cut = false})},
      {{{"x-cut", ""}}, printed(O{.cut = false})},
      {{{"x-cut", "0"}}, printed(O{.cut = false})},
      {{{"x-cut", " 1"}}, printed(O{.cut = false})},
      {{{"x-cut", "01"}}, printed(O{.cut = false})},
      {{{"x-cut", "0\xC3\xA9"}}, printed(O{.cut = true})},
      {{{"x-cut", "0\x01"}}, printed(O{.cut = true})},
      {{{"x-cut", "0\x7F"}}, printed(O{.cut = true})},
      // drawer: only "1" is true
      {{{"x-drawer", "1"}}, printed(O{.drawer = true})},
      {{{"x-drawer", "true"}}, printed(O{.drawer = false})},
      {{{"x-drawer", "yes"}}, printed(O{.drawer = false})},
      {{{"x-drawer", "1\n"}}, printed(O{.drawer = false})},
      // compact: only "1" is true; unreadable is absent (false)
      {{{"x-compact", "1"}}, printed(O{.compact = true})},
      {{{"x-compact", "true"}}, printed(O{.compact = false})},
      {{{"x-compact", "1\xC3\xA9"}}, printed(O{.compact = false})},
      {{{"x-cut", "0"}, {"x-drawer", "1"}, {"x-threshold", "+0"}},
       printed(O{.cut = false, .drawer = true, .threshold = 0})},
      // printer: any text, as the bridge's "/print" takes it, trimmed of
      // Unicode white space; only a blank name means the default printer
      {{{"x-printer", "Receipt"}}, printed({}, "Receipt")},
      {{{"x-printer", " Front\tDesk~ "}}, printed({}, "Front\tDesk~")},
      {{{"x-printer", ""}}, printed({}, std::nullopt)},
      {{{"x-printer", " \xC2\xA0"}}, printed({}, std::nullopt)},
      {{{"x-printer", "\xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9"}},
       printed({}, "\xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9")},
      {{{"x-printer", "Receipt\xC2\xA0"}}, printed({}, "Receipt")},
      {{{"x-printer", "Receipt\r"}}, printed({}, "Receipt")},
      {{{"x-printer", "R\xFF"}}, printed({}, "R\xEF\xBF\xBD")},
  };
  for (const auto& c : cases) expect_outcome(with_size(c.headers), c.expected);
}

TEST(PrintReceipt, BodyMustBeTheRawPixels) {
  const Headers headers = with_size({});
  expect_outcome(headers, refused(), /*binary=*/false);
  expect_outcome(headers, refused(), /*binary=*/false, std::vector<std::uint8_t>());
  std::vector<std::uint8_t> body = pixels();
  body.pop_back();
  expect_outcome(headers, refused(), true, body);
  body = pixels();
  body.push_back(0);
  expect_outcome(headers, refused(), true, body);
  expect_outcome(headers, refused(), true, {});
}

TEST(PrintReceipt, ReadsHeadersInOrderAndStopsAtTheFirstRefusal) {
  const struct {
    Headers headers;
    bool binary;
    std::vector<std::string> lookups;
  } cases[] = {
      {with_size({}), false, {}},
      {with_size({}),
       true,
       {"x-cut", "x-drawer", "x-threshold", "x-compact", "x-width", "x-height", "x-printer"}},
      {{{"x-height", "2"}}, true, {"x-cut", "x-drawer", "x-threshold", "x-compact", "x-width"}},
      {{{"x-width", "4"}},
       true,
       {"x-cut", "x-drawer", "x-threshold", "x-compact", "x-width", "x-height"}},
      {{{"x-width", "3"}, {"x-height", "2"}},
       true,
       {"x-cut", "x-drawer", "x-threshold", "x-compact", "x-width", "x-height"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lookups;
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      lookups.emplace_back(name);
      const auto it = c.headers.find(std::string(name));
      return it == c.headers.end() ? std::nullopt : std::optional(it->second);
    };
    RecordingSpooler spooler;
    (void)print_receipt(pixels(), c.binary, lookup, spooler);
    EXPECT_EQ(lookups, c.lookups);
  }
}

TEST(PrintReceipt, SpoolerFailuresAreTheCommandsFailures) {
  for (const char* code : {"no_printer", "printer_unavailable", "print_failed"}) {
    RecordingSpooler spooler;
    spooler.answer = code;
    const Headers headers = with_size({{"x-printer", "Receipt"}});
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = headers.find(std::string(name));
      return it == headers.end() ? std::nullopt : std::optional(it->second);
    };
    const Status status = print_receipt(pixels(), true, lookup, spooler);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), code);
    EXPECT_EQ(spooler.calls.size(), 1u);
  }
}

}  // namespace
}  // namespace tevara::spooler
