// The bridge over real loopback sockets: a real server and raw clients.
#include "bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "escpos/escpos.h"
#include "lib/build_config.h"
#include "raw_http.h"
#include "recording_services.h"

namespace tevara::bridge {
namespace {

using testing::http_request;
using testing::RawConnection;
using testing::RawResponse;
using testing::RecordingServices;
using testing::roundtrip;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kOrigin[] = "https://shop.example.com";
// A range of its own, so that tests running in parallel and a running shell
// (17891-17899) do not meet.
constexpr std::uint16_t kTestFirstPort = 27891;
constexpr std::uint16_t kTestLastPort = 27990;
constexpr char kJson[] = "application/json; charset=utf-8";
// The status names this build's version and the system the build is for.
const std::string kStatusBody = std::string(R"({"ok":true,"app":"tevara-desktop","version":")") +
                                TEVARA_VERSION + R"(","platform":")" + TEVARA_TEST_PLATFORM +
                                R"("})";

// A server, or null when it could not start.
std::unique_ptr<BridgeServer> start(std::shared_ptr<AccessState> access,
                                    std::shared_ptr<RecordingServices> services,
                                    const BridgeOptions& options) {
  auto server =
      start_bridge_server(std::move(access), RecordingServices::services(services), options);
  if (!server.ok()) return nullptr;
  return std::move(*server);
}

Headers good_headers() {
  return {{"Origin", kOrigin}, {"x-tevara-token", kToken}};
}

std::string rgba(std::initializer_list<std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}
const std::string kTwoBlack = rgba({0, 0, 0, 255, 0, 0, 0, 255});

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<RecordingServices>();
    access_ = std::make_shared<AccessState>(kToken, kOrigin);
    BridgeOptions options{.first_port = kTestFirstPort, .last_port = kTestLastPort};
    server_ = start(access_, host_, options);
    ASSERT_NE(server_, nullptr);
    port_ = server_->port();
  }

  RawResponse send(std::string_view method, std::string_view target, const Headers& headers,
                   std::string_view body = {}) {
    auto r = roundtrip(port_, http_request(port_, method, target, headers, body));
    EXPECT_TRUE(r.has_value()) << method << ' ' << target;
    return r.value_or(RawResponse{});
  }

  // Asserts the exact cross-origin block, or its absence.
  static void expect_cross_origin(const RawResponse& r, bool present) {
    if (!present) {
      EXPECT_EQ(r.cross_origin_header_count(), 0);
      return;
    }
    EXPECT_EQ(r.cross_origin_header_count(), 6);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "content-type, x-tevara-token");
    EXPECT_EQ(r.header("Access-Control-Allow-Private-Network"), "true");
    EXPECT_EQ(r.header("Access-Control-Max-Age"), "600");
    EXPECT_EQ(r.header("Vary"), "Origin");
  }

  std::shared_ptr<RecordingServices> host_;
  std::shared_ptr<AccessState> access_;
  std::unique_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(BridgeTest, StatusWithAllowedOriginAndToken) {
  const RawResponse r = send("GET", "/status", good_headers());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kStatusBody);
  EXPECT_EQ(r.header("Content-Type"), kJson);
  expect_cross_origin(r, true);
}

TEST_F(BridgeTest, OriginMustMatchByteForByte) {
  const struct {
    std::optional<std::string> origin;
    int status;
  } cases[] = {
      {kOrigin, 200},
      {std::nullopt, 403},
      {"https://shop.example.com/", 403},
      {"HTTPS://shop.example.com", 403},
      {"https://Shop.example.com", 403},
      {"https://shop.example.com:443", 403},
      {"http://shop.example.com", 403},
      {"https://shop.example.co", 403},
      {"null", 403},
      {"", 403},
  };
  for (const auto& c : cases) {
    Headers headers = {{"x-tevara-token", kToken}};
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    const RawResponse r = send("GET", "/status", headers);
    const std::string label = c.origin.value_or("(none)");
    EXPECT_EQ(r.status, c.status) << label;
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"error":true,"code":"forbidden"})") << label;
      EXPECT_EQ(r.header("Content-Type"), kJson) << label;
      EXPECT_EQ(r.cross_origin_header_count(), 0) << label;
    }
  }
}

TEST_F(BridgeTest, NoAllowedOriginRefusesEverything) {
  access_->set_allowed_origin(std::nullopt);
  for (const char* method : {"GET", "OPTIONS", "POST"}) {
    const RawResponse r = send(method, "/status", good_headers());
    EXPECT_EQ(r.status, 403) << method;
    EXPECT_EQ(r.body, R"({"error":true,"code":"forbidden"})");
    EXPECT_EQ(r.cross_origin_header_count(), 0);
  }
}

TEST_F(BridgeTest, PreflightNeedsNoTokenAndHasExactlySixHeaders) {
  const RawResponse r = send("OPTIONS", "/print?width=2&height=1",
                             {{"Origin", kOrigin},
                              {"Access-Control-Request-Method", "POST"},
                              {"Access-Control-Request-Headers", "content-type,x-tevara-token"},
                              {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.header("Content-Type").has_value());
  expect_cross_origin(r, true);
  EXPECT_TRUE(host_->prints().empty());
}

TEST_F(BridgeTest, TokenHeaderNameInAnyCaseValueExact) {
  std::string last_wrong = kToken;
  last_wrong.back() = 'e';
  std::string upper = kToken;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const struct {
    Headers token_headers;
    int status;
  } cases[] = {
      {{{"x-tevara-token", kToken}}, 200},
      {{{"X-Tevara-Token", kToken}}, 200},
      {{{"X-TEVARA-TOKEN", kToken}}, 200},
      {{}, 403},
      {{{"x-tevara-token", last_wrong}}, 403},
      {{{"x-tevara-token", upper}}, 403},
      {{{"x-tevara-token", std::string(kToken) + "0"}}, 403},
      {{{"x-tevara-token", std::string(kToken).substr(1)}}, 403},
      {{{"x-tevara-token", ""}}, 403},
      // A later header of the same name replaces an earlier one.
      {{{"x-tevara-token", last_wrong}, {"X-Tevara-Token", kToken}}, 200},
      {{{"x-tevara-token", kToken}, {"X-Tevara-Token", last_wrong}}, 403},
  };
  int i = 0;
  for (const auto& c : cases) {
    Headers headers = {{"Origin", kOrigin}};
    headers.insert(headers.end(), c.token_headers.begin(), c.token_headers.end());
    const RawResponse r = send("GET", "/status", headers);
    EXPECT_EQ(r.status, c.status) << "case " << i;
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"error":true,"code":"forbidden"})");
    }
    expect_cross_origin(r, true);  // the origin passed: errors carry the block too
    ++i;
  }
}

TEST_F(BridgeTest, RoutingTable) {
  host_->set_printers({"A"});
  const struct {
    const char* method;
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/status", 200, kStatusBody},
      {"GET", "/status?x=1", 200, kStatusBody},
      {"GET", "/status/", 404, R"({"error":true,"code":"not_found"})"},
      {"GET", "/Status", 404, R"({"error":true,"code":"not_found"})"},
      {"GET", "/status%2F", 404, R"({"error":true,"code":"not_found"})"},
      {"GET", "/print", 404, R"({"error":true,"code":"not_found"})"},
      {"GET", "/", 404, R"({"error":true,"code":"not_found"})"},
      {"POST", "/%0Aprint", 404, R"({"error":true,"code":"not_found"})"},
      {"GET", "/printers", 200, R"({"printers":["A"]})"},
      {"GET", "/update", 200, R"({"ready":false})"},
      {"POST", "/status", 404, R"({"error":true,"code":"not_found"})"},
      {"POST", "/update/install/", 404, R"({"error":true,"code":"not_found"})"},
      {"POST", "/drawer", 200, R"({"ok":true})"},
      {"PUT", "/status", 405, R"({"error":true,"code":"method_not_allowed"})"},
      {"DELETE", "/drawer", 405, R"({"error":true,"code":"method_not_allowed"})"},
      {"PATCH", "/print", 405, R"({"error":true,"code":"method_not_allowed"})"},
      {"TRACE", "/status", 405, R"({"error":true,"code":"method_not_allowed"})"},
  };
  const std::string long_path = "/" + std::string(8000, 'a');
  const RawResponse long_post = send("POST", long_path, good_headers());
  EXPECT_EQ(long_post.status, 404);
  for (const auto& c : cases) {
    const RawResponse r = send(c.method, c.target, good_headers());
    EXPECT_EQ(r.status, c.status) << c.method << ' ' << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << ' ' << c.target;
    EXPECT_EQ(r.header("Content-Type"), kJson) << c.method << ' ' << c.target;
    expect_cross_origin(r, true);
  }
  // HEAD: same status and headers, no body.
  RawConnection head(port_);
  ASSERT_TRUE(head.send_all(http_request(port_, "HEAD", "/status", good_headers())));
  const auto r = head.read_response(/*no_body=*/true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_EQ(r->header("Content-Length"), "42");
  expect_cross_origin(*r, true);
}

// Query decoding, seen through the printer name that reaches the system's
// spooler (trimmed: a blank name is the default printer).
TEST_F(BridgeTest, QueryDecoding) {
  const struct {
    const char* query;
    std::optional<std::string> printer;
  } cases[] = {
      {"printer=My+Printer", "My Printer"},
      {"printer=Receipt%20Printer", "Receipt Printer"},
      {"a=1&&printer", std::nullopt},
      {"printer=", std::nullopt},
      {"printer=%20", std::nullopt},
      {"printer=%20x%20y%09", "x y"},
      {"printer=x%41%2", "xA%2"},
      {"printer=%zz", "%zz"},
      {"printer=%4a%4A", "JJ"},
      {"printer=%", "%"},
      {"printer=1&printer=2", "2"},
      {"printer=a=b", "a=b"},
      {"pr%69nter=named", "named"},
      {"Printer=X", std::nullopt},
      {"", std::nullopt},
      {"printer=%D8%AA%D9%8A", "\xD8\xAA\xD9\x8A"},
      {"printer=%FF", "\xEF\xBF\xBD"},
      {"printer=a%C3", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string target = std::string("/drawer?") + c.query;
    const RawResponse r = send("POST", target, good_headers());
    EXPECT_EQ(r.status, 200) << c.query;
    const auto prints = host_->prints();
    ASSERT_FALSE(prints.empty());
    EXPECT_EQ(prints.back().printer, c.printer) << c.query;
    EXPECT_THAT(prints.back().bytes,
                ::testing::ElementsAre(0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA));
  }
}

TEST_F(BridgeTest, PrintEndpoint) {
  using B = std::vector<std::uint8_t>;
  const B head = {0x1B, 0x40};
  const B pulse = {0x1B, 0x70, 0x00, 0x19, 0xFA};
  const B raster = {0x1B, 0x61, 0x00, 0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0xC0};
  const B white_raster = {0x1B, 0x61, 0x00, 0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  const B feed = {0x1B, 0x64, 0x04};
  const B cut = {0x1D, 0x56, 0x42, 0x00};
  const auto cat = [](std::initializer_list<B> parts) {
    B out;
    for (const B& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const B normal = cat({head, raster, feed, cut});
  const std::string grey = rgba({100, 100, 100, 255, 100, 100, 100, 255});  // L = 100
  const struct {
    const char* query;
    std::string body;
    int status;
    const char* response;
    std::optional<B> printed;
    std::optional<std::string> printer = std::nullopt;
  } cases[] = {
      {"width=2&height=1", kTwoBlack, 200, R"({"ok":true})", normal},
      {"width=2&height=1&cut=0&drawer=1", kTwoBlack, 200, R"({"ok":true})",
       cat({head, pulse, raster, feed})},
      {"width=2&height=1&cut=&drawer=true", kTwoBlack, 200, R"({"ok":true})",
       cat({head, raster, feed})},
      {"width=%2B2&height=%2B1", kTwoBlack, 200, R"({"ok":true})", normal},
      // "+" is a space: " 2" is not a number.
      {"width=+2&height=1", kTwoBlack, 400, R"({"error":true,"code":"bad_request"})", std::nullopt},
      {"width=2&height=1", kTwoBlack.substr(1), 400, R"({"error":true,"code":"bad_request"})",
       std::nullopt},
      {"width=2&height=1", kTwoBlack + "x", 400, R"({"error":true,"code":"bad_request"})",
       std::nullopt},
      {"width=2", kTwoBlack, 400, R"({"error":true,"code":"bad_request"})", std::nullopt},
      {"width=0&height=1", "", 400, R"({"error":true,"code":"bad_request"})", std::nullopt},
      {"width=-2&height=1", kTwoBlack, 400, R"({"error":true,"code":"bad_request"})", std::nullopt},
      {"width=2%20&height=1", kTwoBlack, 400, R"({"error":true,"code":"bad_request"})",
       std::nullopt},
      {"width=+&height=1", kTwoBlack, 400, R"({"error":true,"code":"bad_request"})", std::nullopt},
      {"width=18446744073709551616&height=1", kTwoBlack, 400,
       R"({"error":true,"code":"bad_request"})", std::nullopt},
      {"width=18446744073709551615&height=1", kTwoBlack, 400,
       R"({"error":true,"code":"bad_request"})", std::nullopt},
      {"Width=2&height=1", kTwoBlack, 400, R"({"error":true,"code":"bad_request"})", std::nullopt},
      // Threshold: L = 100 prints at the default 160, not at 100.
      {"width=2&height=1", grey, 200, R"({"ok":true})", normal},
      {"width=2&height=1&threshold=100", grey, 200, R"({"ok":true})",
       cat({head, white_raster, feed, cut})},
      {"width=2&height=1&threshold=101", grey, 200, R"({"ok":true})", normal},
      {"width=2&height=1&threshold=256", grey, 200, R"({"ok":true})", normal},
      {"width=2&height=1&threshold=abc", grey, 200, R"({"ok":true})", normal},
      {"width=2&height=1&threshold=%2B0", kTwoBlack, 200, R"({"ok":true})",
       cat({head, white_raster, feed, cut})},
      {"width=2&height=1&threshold=+0", kTwoBlack, 200, R"({"ok":true})", normal},
      {"width=2&height=1&printer=Receipt%20Printer", kTwoBlack, 200, R"({"ok":true})", normal,
       "Receipt Printer"},
  };
  for (const auto& c : cases) {
    const std::size_t before = host_->prints().size();
    const RawResponse r = send("POST", std::string("/print?") + c.query, good_headers(), c.body);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, c.response) << c.query;
    expect_cross_origin(r, true);
    const auto prints = host_->prints();
    if (!c.printed) {
      EXPECT_EQ(prints.size(), before) << c.query;
      continue;
    }
    ASSERT_EQ(prints.size(), before + 1) << c.query;
    EXPECT_EQ(prints.back().bytes, *c.printed) << c.query;
    EXPECT_EQ(prints.back().printer, c.printer) << c.query;
  }
}

TEST_F(BridgeTest, PrinterErrorsAre502) {
  for (const char* code : {"no_printer", "printer_unavailable", "print_failed"}) {
    host_->set_print_result(code);
    for (const char* target : {"/print?width=2&height=1", "/drawer"}) {
      const RawResponse r = send("POST", target, good_headers(), kTwoBlack);
      EXPECT_EQ(r.status, 502);
      EXPECT_EQ(r.body, std::string(R"({"error":true,"code":")") + code + "\"}");
      expect_cross_origin(r, true);
    }
  }
}

TEST_F(BridgeTest, PrinterListEscapesBackslashAndQuote) {
  const RawResponse empty = send("GET", "/printers", good_headers());
  EXPECT_EQ(empty.body, R"({"printers":[]})");
  host_->set_printers(
      {"Receipt \"A\"", "\\\\SERVER\\Receipt", "\xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9"});
  const RawResponse r = send("GET", "/printers", good_headers());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"printers":["Receipt \"A\"","\\\\SERVER\\Receipt","طابعة"]})");
  EXPECT_EQ(r.header("Content-Type"), kJson);
}

// Whatever a printer is called (the systems allow control characters in
// some names), the list is valid JSON, and names without such characters
// are written as they are.
TEST_F(BridgeTest, PrinterListIsJsonWhateverTheNames) {
  const struct {
    std::string name;
    std::string json;
  } cases[] = {
      {"Receipt", R"("Receipt")"},
      {"Receipt \"A\"", R"("Receipt \"A\"")"},
      {"\\\\SERVER\\Receipt", R"("\\\\SERVER\\Receipt")"},
      {"Bar\tFront", R"("Bar\u0009Front")"},
      {std::string("Nul\0End", 7), R"("Nul\u0000End")"},
      {"Line\r\nTwo\x1b", R"("Line\u000d\u000aTwo\u001b")"},
      {"Bad\xFF\xC3", "\"Bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9", "\"\xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9\""},
  };
  std::vector<std::string> names;
  std::string expected = R"({"printers":[)";
  for (const auto& c : cases) {
    if (!names.empty()) expected += ',';
    names.push_back(c.name);
    expected += c.json;
  }
  expected += "]}";
  host_->set_printers(names);
  const RawResponse r = send("GET", "/printers", good_headers());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, expected);
  const auto parsed = nlohmann::json::parse(r.body, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << r.body;
  ASSERT_EQ(parsed["printers"].size(), std::size(cases));
  EXPECT_EQ(parsed["printers"][4].get<std::string>(), cases[4].name);
}

TEST_F(BridgeTest, StagedUpdateAndInstall) {
  host_->set_staged("1.2.0");
  EXPECT_EQ(send("GET", "/update", good_headers()).body, R"({"ready":true,"version":"1.2.0"})");
  host_->set_staged("1.2.0\"-beta\\x");
  EXPECT_EQ(send("GET", "/update", good_headers()).body,
            R"({"ready":true,"version":"1.2.0-betax"})");

  host_->add_install_result("update_failed");
  RawResponse r = send("POST", "/update/install", good_headers());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":true,"code":"update_failed"})");
  expect_cross_origin(r, true);
  r = send("POST", "/update/install", good_headers());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":true,"code":"no_update"})");
  EXPECT_EQ(send("GET", "/update", good_headers()).body, R"({"ready":false})");

  host_->add_install_result("");
  r = send("POST", "/update/install", good_headers());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(host_->install_calls(), 3);
}

TEST_F(BridgeTest, DeclaredBodyOverTheCapIsRefusedWithoutReadingIt) {
  RawConnection c(port_);
  std::string head = http_request(port_, "POST", "/print?width=1&height=1", good_headers());
  head.replace(head.find("Content-Length: 0"), 17, "Content-Length: 8388609");
  ASSERT_TRUE(c.send_all(head));
  // Not one byte of the body is sent: the answer must come anyway.
  const auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->body, "");
  EXPECT_FALSE(r->header("Content-Type"));
  EXPECT_EQ(r->cross_origin_header_count(), 0);
  EXPECT_TRUE(host_->prints().empty());

  // A client that waits for "100 Continue" gets the 413 instead.
  std::string expect = http_request(port_, "POST", "/print?width=1&height=1", good_headers());
  expect.replace(expect.find("Content-Length: 0"), 17,
                 "Expect: 100-continue\r\nContent-Length: 9000000");
  const auto r1 = roundtrip(port_, expect);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 413);
  EXPECT_EQ(r1->cross_origin_header_count(), 0);

  // Too large for 64 bits as well.
  std::string huge = http_request(port_, "POST", "/drawer", good_headers());
  huge.replace(huge.find("Content-Length: 0"), 17, "Content-Length: 99999999999999999999999");
  const auto r2 = roundtrip(port_, huge);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 413);
  EXPECT_EQ(r2->cross_origin_header_count(), 0);
}

TEST_F(BridgeTest, BodyOfExactlyTheCapIsAccepted) {
  // 1024 x 2048 RGBA pixels = 8,388,608 bytes; black on the left half.
  std::string body(8388608, '\0');
  for (std::size_t i = 0; i < body.size(); i += 4) {
    const bool left = (i / 4) % 1024 < 512;
    body[i] = body[i + 1] = body[i + 2] = left ? 0 : static_cast<char>(255);
    body[i + 3] = static_cast<char>(255);
  }
  const RawResponse r = send("POST", "/print?width=1024&height=2048", good_headers(), body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  const auto prints = host_->prints();
  ASSERT_EQ(prints.size(), 1u);
  // 2048 rows of 128 bytes in 9 chunks.
  EXPECT_EQ(prints[0].bytes.size(), 2 + 3 + 8 * 9 + 2048 * 128 + 3 + 4);
  EXPECT_EQ(prints[0].bytes[13], 0xFF);
  EXPECT_EQ(prints[0].bytes[13 + 64], 0x00);
}

TEST_F(BridgeTest, ChunkedBodies) {
  // Within the cap: the body arrives whole.
  std::string head = http_request(port_, "POST", "/print?width=2&height=1", good_headers());
  head.replace(head.find("Content-Length: 0"), 17, "Transfer-Encoding: chunked");
  auto r = roundtrip(port_, head + "3\r\n" + kTwoBlack.substr(0, 3) + "\r\n5\r\n" +
                                kTwoBlack.substr(3) + "\r\n0\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_EQ(host_->prints().size(), 1u);

  // One byte past the cap: 413 without bridge headers.
  RawConnection c(port_);
  ASSERT_TRUE(c.send_all(head));
  const std::string chunk(1 << 20, 'x');
  char size_line[32];
  std::snprintf(size_line, sizeof(size_line), "%zx\r\n", chunk.size());
  bool sent = true;
  for (int i = 0; i < 8 && sent; ++i) sent = c.send_all(size_line + chunk + "\r\n");
  if (sent) sent = c.send_all("1\r\nx\r\n0\r\n\r\n");
  r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->cross_origin_header_count(), 0);
  EXPECT_EQ(host_->prints().size(), 1u);
}

TEST_F(BridgeTest, AllowedOriginChangesWhileRunning) {
  const std::string other = "http://127.0.0.1:8080";
  EXPECT_EQ(send("GET", "/status", good_headers()).status, 200);
  access_->set_allowed_origin(other);
  EXPECT_EQ(send("GET", "/status", good_headers()).status, 403);
  const RawResponse r = send("GET", "/status", {{"Origin", other}, {"x-tevara-token", kToken}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), other);
  access_->set_allowed_origin(std::nullopt);
  EXPECT_EQ(send("GET", "/status", {{"Origin", other}, {"x-tevara-token", kToken}}).status, 403);
}

// A receipt's pixels that arrive in pieces (split inside a pixel, inside a
// row, across chunks of 255 rows) print the stream of the whole image.
TEST_F(BridgeTest, PixelsArrivingInPiecesPrintTheWholeImagesStream) {
  constexpr std::uint64_t kWidth = 40, kHeight = 600;
  std::string body(kWidth * kHeight * 4, '\0');
  unsigned seed = 5;
  for (std::size_t i = 0; i < body.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Bands of ink and of blank paper, so that a compact stream has feeds.
    const bool blank = (i / (kWidth * 4)) % 100 < 40;
    body[i] = blank ? static_cast<char>(255) : static_cast<char>(seed >> 16);
  }
  const std::span pixels(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  for (const bool compact : {false, true}) {
    RawConnection c(port_);
    const std::string request = http_request(
        port_, "POST", std::string("/print?width=40&height=600") + (compact ? "&compact=1" : ""),
        good_headers(), body);
    // The head and 7 bytes of pixels, then pieces with pauses between them.
    std::size_t at = request.size() - body.size() + 7;
    ASSERT_TRUE(c.send_all(request.substr(0, at)));
    for (const std::size_t piece : {1, 160, 333, 4096, 50000}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(c.send_all(request.substr(at, piece)));
      at += piece;
    }
    ASSERT_TRUE(c.send_all(request.substr(at)));
    const auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const auto expected = escpos::encode_receipt(kWidth, kHeight, pixels, {.compact = compact});
    const auto prints = host_->prints();
    ASSERT_FALSE(prints.empty());
    EXPECT_TRUE(prints.back().bytes == expected.value()) << "compact " << compact;
  }
  // A body one byte short of the pixels is the endpoint's bad_request.
  const RawResponse short_one =
      send("POST", "/print?width=40&height=600", good_headers(), body.substr(1));
  EXPECT_EQ(short_one.status, 400);
  EXPECT_EQ(host_->prints().size(), 2u);
}

TEST_F(BridgeTest, StalledClientsDoNotHoldOtherRequests) {
  // One client stops in the middle of its headers, another in its body.
  RawConnection stalled_head(port_);
  ASSERT_TRUE(stalled_head.send_all("GET /status HTTP/1.1\r\nOrigin: "));
  RawConnection stalled_body(port_);
  std::string head = http_request(port_, "POST", "/print?width=2&height=1", good_headers());
  head.replace(head.find("Content-Length: 0"), 17, "Content-Length: 8");
  ASSERT_TRUE(stalled_body.send_all(head + kTwoBlack.substr(0, 5)));

  // Meanwhile other clients are served, over a keep-alive connection too.
  RawConnection client(port_);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        client.send_all(testing::keep_alive_request(port_, "GET", "/status", good_headers())));
    const auto res = client.read_response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, kStatusBody);
  }
  // ... while the stalled ones are still waiting, unanswered.
  EXPECT_FALSE(stalled_body.readable_now());
  EXPECT_FALSE(stalled_head.readable_now());
  EXPECT_TRUE(host_->prints().empty());

  // The stalled body completes and is served.
  ASSERT_TRUE(stalled_body.send_all(kTwoBlack.substr(5)));
  const auto r = stalled_body.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(host_->prints().size(), 1u);
}

// A body that stops arriving is cut off at its deadline: the connection
// closes unanswered, and nothing reaches the printer.
TEST(BridgeTimeout, BodyPastItsDeadlineIsClosedUnanswered) {
  auto host = std::make_shared<RecordingServices>();
  auto access = std::make_shared<AccessState>(kToken, kOrigin);
  BridgeOptions options{.first_port = kTestFirstPort, .last_port = kTestLastPort};
  options.body_deadline = std::chrono::milliseconds(200);
  options.body_min_rate = 1u << 30;
  auto server = start(access, host, options);
  ASSERT_NE(server, nullptr);
  const std::uint16_t port = server->port();
  RawConnection c(port);
  std::string head = http_request(port, "POST", "/print?width=2&height=1", good_headers());
  head.replace(head.find("Content-Length: 0"), 17, "Content-Length: 8");
  ASSERT_TRUE(c.send_all(head + kTwoBlack.substr(0, 3)));
  EXPECT_FALSE(c.read_response());
  EXPECT_TRUE(c.wait_closed());
  EXPECT_TRUE(host->prints().empty());
}

// The body's deadline grows with its declared length at the least rate: a
// body that keeps to the rate is read whole, although it takes longer than
// the base time.
TEST(BridgeTimeout, BodyDeadlineFollowsItsLength) {
  auto host = std::make_shared<RecordingServices>();
  auto access = std::make_shared<AccessState>(kToken, kOrigin);
  BridgeOptions options{.first_port = kTestFirstPort, .last_port = kTestLastPort};
  options.body_deadline = std::chrono::milliseconds(200);
  options.body_min_rate = 8;  // bytes per second: 8 bytes get one more second
  auto server = start(access, host, options);
  ASSERT_NE(server, nullptr);
  const std::uint16_t port = server->port();
  RawConnection c(port);
  std::string head = http_request(port, "POST", "/print?width=2&height=1", good_headers());
  head.replace(head.find("Content-Length: 0"), 17, "Content-Length: 8");
  ASSERT_TRUE(c.send_all(head + kTwoBlack.substr(0, 3)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(c.send_all(kTwoBlack.substr(3)));
  const auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(host->prints().size(), 1u);
}

// A head that has not arrived whole by its deadline ends the connection,
// unanswered; a byte now and then does not extend it.
TEST(BridgeTimeout, HeadPastItsDeadlineIsClosedUnanswered) {
  auto host = std::make_shared<RecordingServices>();
  auto access = std::make_shared<AccessState>(kToken, kOrigin);
  BridgeOptions options{.first_port = kTestFirstPort, .last_port = kTestLastPort};
  options.head_deadline = std::chrono::milliseconds(300);
  auto server = start(access, host, options);
  ASSERT_NE(server, nullptr);
  RawConnection stalled(server->port());
  ASSERT_TRUE(stalled.send_all("GET /status HTTP/1.1\r\nOrigin: "));
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stalled.send_all("h");
  }
  // Closed within the receive timeout (20 s), long before it would be by
  // the idle time (30 s).
  EXPECT_FALSE(stalled.read_response());
  EXPECT_TRUE(stalled.wait_closed());
  EXPECT_TRUE(host->prints().empty());
}

TEST_F(BridgeTest, RequestsAreHandledOneAtATime) {
  host_->set_call_delay(std::chrono::microseconds(500));
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&, t] {
      RawConnection client(port_);
      for (int i = 0; i < 10; ++i) {
        const std::string request =
            (t % 2 == 0) ? testing::keep_alive_request(port_, "GET", "/printers", good_headers())
                         : testing::keep_alive_request(port_, "POST", "/drawer", good_headers());
        if (!client.send_all(request)) return;
        const auto res = client.read_response();
        if (res && res->status == 200) ++ok;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok, 60);
  EXPECT_EQ(host_->max_concurrent_calls(), 1);
  EXPECT_EQ(host_->list_calls(), 30);
  EXPECT_EQ(host_->prints().size(), 30u);
}

TEST_F(BridgeTest, PostWithoutLengthHasAnEmptyBody) {
  std::string request = http_request(port_, "POST", "/print?width=2&height=1", good_headers());
  request.erase(request.find("Content-Length: 0\r\n"), 19);
  auto r = roundtrip(port_, request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, R"({"error":true,"code":"bad_request"})");
  request = http_request(port_, "POST", "/drawer", good_headers());
  request.erase(request.find("Content-Length: 0\r\n"), 19);
  r = roundtrip(port_, request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(BridgeTest, RangeHeaderDoesNotCutTheBody) {
  Headers headers = good_headers();
  headers.emplace_back("Range", "bytes=0-3");
  const RawResponse r = send("GET", "/status", headers);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kStatusBody);
}

TEST_F(BridgeTest, MultipartBodyDoesNotBreakTheBridge) {
  Headers headers = good_headers();
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=XyZ");
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhello\r\n--XyZ--\r\n";
  const RawResponse r = send("POST", "/drawer", headers, body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(host_->prints().size(), 1u);
}

// Another socket listening on a port is never shared, even one that allows
// address reuse itself.
TEST(BridgeBind, PortInUseIsSkipped) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io);
  holder.open(asio::ip::tcp::v4());
  holder.set_option(asio::socket_base::reuse_address(true));
  holder.bind({asio::ip::address_v4::loopback(), 0});
  holder.listen(4);
  const std::uint16_t held = holder.local_endpoint().port();

  auto access = std::make_shared<AccessState>(kToken, kOrigin);
  auto host = std::make_shared<RecordingServices>();
  const auto refused = start_bridge_server(access, RecordingServices::services(host),
                                           {.first_port = held, .last_port = held});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "no_port");

  // A bridge holds its port against a second bridge in the same way.
  auto first = start(access, host, {.first_port = kTestFirstPort, .last_port = kTestLastPort});
  ASSERT_NE(first, nullptr);
  const std::uint16_t port = first->port();
  EXPECT_EQ(start(access, host, {.first_port = port, .last_port = port}), nullptr);
  // With the first port of a range taken, a later free one is used.
  auto second = start(access, host, {.first_port = port, .last_port = kTestLastPort});
  ASSERT_NE(second, nullptr);
  EXPECT_GT(second->port(), port);
  // The held port still reaches its owner.
  RawConnection probe(held);
  EXPECT_TRUE(probe.connected());
  asio::ip::tcp::socket accepted(io);
  boost::system::error_code ec;
  holder.accept(accepted, ec);
  EXPECT_FALSE(ec);
}

TEST(BridgeToken, ThirtyTwoLowerCaseHexDigitsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = make_bridge_token();
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace tevara::bridge
