#include "lib/codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/result.h"

namespace tevara {
namespace {

TEST(Codes, OneRowPerCodeWithAWordAndASentenceOfItsOwn) {
  std::set<std::string_view> words;
  for (const CodeRow& row : code_table()) {
    EXPECT_TRUE(words.insert(row.word).second) << row.word;
    EXPECT_EQ(code_named(row.word), row.code);
    EXPECT_FALSE(row.sentence.empty()) << row.word;
    // A bridge answer is an error status; only a printer's or a spooler's
    // trouble can be retried.
    if (row.status != 0) {
      EXPECT_GE(row.status, 400) << row.word;
    }
    if (row.retry != Retry::stop) {
      EXPECT_GE(row.status, 500) << row.word;
    }
  }
  EXPECT_EQ(code_named("unknown_job"), std::nullopt);
  EXPECT_EQ(http_status_of(Code::system), 0);
}

TEST(Errors, ACommandFailsWithTheWordOrTheSystemsMessage) {
  EXPECT_EQ(fail(Code::printer_unavailable, "connection refused").text(), "printer_unavailable");
  EXPECT_EQ(fail(Code::system, "could not lock /x: Permission denied").text(),
            "could not lock /x: Permission denied");
  const Status failed = fail(Code::no_printer);
  EXPECT_EQ(failed.code(), Code::no_printer);
  EXPECT_EQ(failed.error().word(), "no_printer");
}

}  // namespace
}  // namespace tevara
