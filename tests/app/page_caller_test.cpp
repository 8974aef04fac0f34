#include "lib/page_caller.h"

#include <gtest/gtest.h>

namespace tevara {
namespace {

TEST(PageCaller, FromTheRequestHeaders) {
  struct Case {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> referer;
    std::string expected;
  };
  const Case cases[] = {
      // A same-origin call of the start page: no Origin, the page as Referer.
      {std::nullopt, "tevara://tevara.localhost/index.html", "tevara://tevara.localhost"},
      {std::nullopt, "tevara://tevara.localhost/index.html?x#y", "tevara://tevara.localhost"},
      // A remote page: the engine's Origin wins over anything else.
      {"http://localhost:8080", "http://localhost:8080/pos", "http://localhost:8080"},
      {"https://shop.example", "tevara://tevara.localhost/index.html", "https://shop.example"},
      {"null", std::nullopt, "null"},
      // A remote page that suppressed its Origin keeps its Referer's origin.
      {std::nullopt, "https://shop.example:8443/a/b", "https://shop.example:8443"},
      {std::nullopt, "https://shop.example:443/", "https://shop.example"},
      // Nothing to go by.
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "", ""},
      {std::nullopt, "about:blank", ""},
      {std::nullopt, "data:text/html,x", ""},
      {std::nullopt, "tevara://user@tevara.localhost/index.html", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_caller(c.origin, c.referer), c.expected)
        << c.origin.value_or("-") << " " << c.referer.value_or("-");
  }
}

}  // namespace
}  // namespace tevara
