// Every list of the bridge's codes outside its one table (src/lib/codes.*)
// checked against it: the bridge's README table (with the HTTP status the
// bridge answers), the client's README table, its type declarations, its
// messages and retry rules, and the demo shop's sentences. And the other
// way: a code listed anywhere is in every list.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "lib/codes.h"
#include "lib/printer_words.h"

namespace tevara::bridge {
namespace {

std::string read(const std::string& relative) {
  std::ifstream in(std::string(TEVARA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text between `from` and the next `to` after it.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::set<std::string> all(const std::string& text, const std::string& pattern) {
  std::set<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    out.insert((*it)[1]);
  return out;
}

TEST(CodeLists, EveryCopyAgreesWithTheTable) {
  const std::string bridge_readme = between(read("README.md"), "| Code | Status | Then |", "\n\n");
  const std::string client_readme =
      between(read("clients/js/README.md"), "| Code | From | Then |", "\n\n");
  const std::string types =
      between(read("clients/js/index.d.ts"), "export type BridgeErrorCode", ";");
  const std::string client = read("clients/js/index.js");
  const std::string messages = between(client, "const MESSAGES = {", "};");
  const std::string retry = between(client, "export const RETRY = Object.freeze({", "});");
  const std::string shop = between(read("demo/shop/shop.js"), "const MESSAGES = {", "};");
  ASSERT_FALSE(bridge_readme.empty());
  ASSERT_FALSE(client_readme.empty());
  ASSERT_FALSE(types.empty());

  std::set<std::string> in_table;
  for (const CodeRow& row : code_table()) {
    if (row.status == 0) continue;  // the shell's own: never a bridge answer
    const std::string word(row.word);
    in_table.insert(word);
    SCOPED_TRACE(word);
    const std::string status = std::to_string(row.status);
    const std::string then(retry_text(row.retry));
    EXPECT_NE(bridge_readme.find("| `" + word + "` | " + status + " | " + then + " |"),
              std::string::npos);
    // A code the client also gives before any answer reads "client, or <status>".
    const std::string client_row = " | " + then + " | " + std::string(row.sentence) + " |";
    EXPECT_TRUE(client_readme.find("| `" + word + "` | " + status + client_row) !=
                    std::string::npos ||
                client_readme.find("| `" + word + "` | client, or " + status + client_row) !=
                    std::string::npos);
    EXPECT_NE(types.find("| \"" + word + "\""), std::string::npos);
    EXPECT_NE(messages.find("  " + word + ": \"" + std::string(row.sentence) + "\","),
              std::string::npos);
    EXPECT_NE(retry.find("  " + word + ": \"" + std::string(retry_value(row.retry)) + "\","),
              std::string::npos);
    EXPECT_NE(shop.find("  " + word + ": \""), std::string::npos);
  }

  // The same codes everywhere: the client's lists hold the bridge's and the
  // client's own; the bridge's README holds the bridge's.
  const std::set<std::string> in_client_readme = all(client_readme, R"(\n\| `([a-z_]+)` \|)");
  EXPECT_EQ(all(types, R"re(\| "([a-z_]+)")re"), in_client_readme);
  EXPECT_EQ(all(messages, R"(\n  ([a-z_]+): ")"), in_client_readme);
  EXPECT_EQ(all(retry, R"(\n  ([a-z_]+): ")"), in_client_readme);
  std::set<std::string> bridge_codes = in_client_readme;
  for (const char* own : {"not_desktop", "no_bridge", "bridge_unreachable", "bad_response"})
    EXPECT_EQ(bridge_codes.erase(own), 1u) << own;
  EXPECT_EQ(all(bridge_readme, R"(\n\| `([a-z_]+)` \|)"), bridge_codes);
  EXPECT_EQ(in_table, bridge_codes);
  // Every code of the client's list is one the shop has a sentence for.
  for (const std::string& code : in_client_readme)
    EXPECT_NE(shop.find("  " + code + ": \""), std::string::npos) << code;
}

// The printer states likewise: the client's type, the demo shop's sentences,
// and both READMEs' lists.
TEST(StateLists, EveryCopyAgreesWithTheTable) {
  std::set<std::string> states;
  for (const std::string_view word : printer_state_words()) states.emplace(word);
  const std::string type =
      between(read("clients/js/index.d.ts"), "export type PrinterState =", ";");
  EXPECT_EQ(all(type, R"re("([a-z_]+)")re"), states);
  const std::string shop = between(read("demo/shop/shop.js"), "const STATES = {", "};");
  EXPECT_EQ(all(shop, R"(\n  ([a-z_]+): ")"), states);
  const std::string bridge =
      between(read("README.md"), "Printer states (`detail=1`): `state` is one of", ";");
  EXPECT_EQ(all(bridge, R"re("([a-z_]+)")re"), states);
  const std::string client = between(read("clients/js/README.md"), "A printer's `state` is", ";");
  EXPECT_EQ(all(client, R"re("([a-z_]+)")re"), states);
}

}  // namespace
}  // namespace tevara::bridge
