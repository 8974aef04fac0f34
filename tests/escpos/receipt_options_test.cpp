#include "escpos/receipt_options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tevara::escpos {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

OptionLookup lookup_in(const Values& values, std::vector<std::string>* asked = nullptr) {
  return [&values, asked](std::string_view name) -> std::optional<std::string> {
    if (asked) asked->emplace_back(name);
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Names as the two transports give them.
constexpr ReceiptOptionNames kQueryReceiptOptionNames = {"width", "height", "threshold",
                                                         "cut",   "drawer", "compact"};
constexpr ReceiptOptionNames kHeaderReceiptOptionNames = {"x-width", "x-height", "x-threshold",
                                                          "x-cut",   "x-drawer", "x-compact"};

TEST(ParseDecimal, DigitsWithOneOptionalPlus) {
  const struct {
    std::string_view text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", UINT64_MAX, 0},
      {"+576", UINT64_MAX, 576},
      {"0007", UINT64_MAX, 7},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"255", 255, 255},
      {"256", 255, std::nullopt},
      {"", UINT64_MAX, std::nullopt},
      {"+", UINT64_MAX, std::nullopt},
      {"++1", UINT64_MAX, std::nullopt},
      {"-1", UINT64_MAX, std::nullopt},
      {" 1", UINT64_MAX, std::nullopt},
      {"1 ", UINT64_MAX, std::nullopt},
      {"576px", UINT64_MAX, std::nullopt},
      {"1e2", UINT64_MAX, std::nullopt},
      {"\xD9\xA4", UINT64_MAX, std::nullopt},  // Arabic-Indic four
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text, c.max), c.value) << c.text;
}

TEST(ReadReceiptRequest, SizesAndOptionsFromTheQueryNames) {
  using O = ReceiptOptions;
  const struct {
    Values values;
    bool ok;
    std::uint64_t width, height;
    ReceiptOptions options;
  } cases[] = {
      {{{"width", "576"}, {"height", "+40"}}, true, 576, 40, O{}},
      {{{"width", "576"}, {"height", "40"}, {"compact", "1"}}, true, 576, 40, O{.compact = true}},
      {{{"width", "576"}, {"height", "40"}, {"compact", "true"}}, true, 576, 40, O{}},
      {{{"width", "576"}, {"height", "40"}, {"compact", ""}}, true, 576, 40, O{}},
      {{{"width", "576"}, {"height", "40"}, {"compact", "0"}}, true, 576, 40, O{}},
      {{{"width", "1"},
        {"height", "1"},
        {"cut", "0"},
        {"drawer", "1"},
        {"threshold", "+0"},
        {"compact", "1"}},
       true,
       1,
       1,
       O{.cut = false, .drawer = true, .threshold = 0, .compact = true}},
      {{{"width", "1"}, {"height", "1"}, {"cut", "yes"}, {"threshold", "256"}},
       true,
       1,
       1,
       O{.cut = false, .threshold = 160}},
      {{{"height", "40"}}, false, 0, 0, O{}},
      {{{"width", "576"}}, false, 0, 0, O{}},
      {{{"width", "576px"}, {"height", "40"}}, false, 0, 0, O{}},
      {{{"width", "576"}, {"height", ""}}, false, 0, 0, O{}},
  };
  for (const auto& c : cases) {
    const Result<ReceiptRequest> request =
        read_receipt_request(kQueryReceiptOptionNames, lookup_in(c.values));
    ASSERT_EQ(request.ok(), c.ok);
    if (!request) {
      EXPECT_EQ(request.error().text(), "bad_request");
      continue;
    }
    EXPECT_EQ(request->width, c.width);
    EXPECT_EQ(request->height, c.height);
    EXPECT_EQ(request->options.cut, c.options.cut);
    EXPECT_EQ(request->options.drawer, c.options.drawer);
    EXPECT_EQ(request->options.threshold, c.options.threshold);
    EXPECT_EQ(request->options.compact, c.options.compact);
  }
}

TEST(ReadReceiptRequest, ReadsOptionsThenSizesAndStopsAtTheFirstBadSize) {
  const struct {
    Values values;
    std::vector<std::string> asked;
  } cases[] = {
      {{{"x-width", "4"}, {"x-height", "2"}},
       {"x-cut", "x-drawer", "x-threshold", "x-compact", "x-width", "x-height"}},
      {{{"x-height", "2"}}, {"x-cut", "x-drawer", "x-threshold", "x-compact", "x-width"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    (void)read_receipt_request(kHeaderReceiptOptionNames, lookup_in(c.values, &asked));
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace tevara::escpos
