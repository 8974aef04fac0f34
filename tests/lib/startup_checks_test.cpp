/*
 * Checks the decisions and texts of the Windows startup checks: the engine error message, the
 * clock test, the search for missing root certificates and the command line that adds them. The
 * functions take their facts as arguments, such as a version, a clock value or a lookup callback,
 * so the tests need no Windows system. Dialog texts are compared line by line, because their
 * wording and order are part of what is promised to the user.
 */
#include "lib/startup_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib/manifest.h"
#include "lib/utf16.h"

#ifdef TEVARA_TEST_SHA1
#include <openssl/sha.h>
#endif

namespace tevara::startup {
namespace {

using ::testing::ElementsAre;

// Splits at each newline and keeps empty lines, so n newlines give n + 1 entries. "a\n" gives "a"
// and "", and an empty text gives one empty entry. A blank line in a dialog therefore appears as
// "" in the expected lists.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// Codes are padded with zeros to eight digits and carry no "0x"; the engine error dialog shows
// that prefix in front of the digits.
TEST(HresultText, EightUpperCaseDigits) {
  struct Case {
    std::uint32_t code;
    const char* text;
  } cases[] = {{0x80070002u, "80070002"}, {0x8007007Eu, "8007007E"}, {0x2u, "00000002"},
               {0x0u, "00000000"},        {0xFFFFFFFFu, "FFFFFFFF"}, {0x00ABCDEFu, "00ABCDEF"}};
  for (const Case& c : cases) EXPECT_EQ(format_hresult(c.code), c.text) << c.code;
}

// An empty service pack leaves no trailing space after the build number, and an unknown version
// becomes "?".
TEST(WindowsVersionText, NumbersAndServicePack) {
  EXPECT_EQ(windows_version_text(OsVersion{6, 1, 7601, u"Service Pack 1"}),
            "6.1.7601 Service Pack 1");
  EXPECT_EQ(windows_version_text(OsVersion{10, 0, 19045, u""}), "10.0.19045");
  EXPECT_EQ(windows_version_text(std::nullopt), "?");
  // Up to the first NUL, trimmed at both ends.
  std::u16string with_nul = u"  SP 2 ";
  // The NUL is appended as a single character, because a literal converted through a pointer would
  // end at it and "junk" would never get into the string.
  with_nul += u'\0';
  with_nul += u"junk";
  // Three spaces stand before "SP": the joining space and the two leading ones of the service
  // pack. Trimming thus applies to the joined text, not to the service pack alone; the trailing
  // space is gone.
  EXPECT_EQ(windows_version_text(OsVersion{6, 0, 6002, with_nul}), "6.0.6002   SP 2");
  // An unpaired surrogate becomes U+FFFD.
  std::u16string broken = u"A";
  broken += static_cast<char16_t>(0xD800);
  EXPECT_EQ(windows_version_text(OsVersion{6, 1, 7601, broken}), "6.1.7601 A\xEF\xBF\xBD");
}

TEST(EngineErrorDialog, LineByLine) {
  // The third argument tells whether the engine file exists. It selects the "لا" or "نعم" on the
  // line before the folder.
  Dialog d = engine_error_dialog(0x80070002u, "6.1.7601 Service Pack 1", false,
                                 "C:\\Program Files\\Tevara\\webview2-fixed");
  EXPECT_EQ(d.kind, DialogKind::kEngineError);
  EXPECT_EQ(d.style, 0x00180010u);
  EXPECT_THAT(lines(d.text),
              ElementsAre("تعذّر تشغيل محرك العرض المرفق مع تيفارا (WebView2 109).", "",
                          "الأسباب الأكثر شيوعاً على ويندوز 7:", "• تحديث Service Pack 1 غير مثبّت.",
                          "• تحديث توقيع SHA-2 غير مثبّت (KB4474419 و KB4490628).",
                          "• برنامج حماية يمنع تشغيل الملفات من مجلد تيفارا.", "",
                          "أرسل هذه الرسالة لفريق تيفارا كما هي:", "الرمز: 0x80070002",
                          "ويندوز: 6.1.7601 Service Pack 1", "ملف المحرك موجود: لا",
                          "المجلد: C:\\Program Files\\Tevara\\webview2-fixed"));
  // The folder line ends the text without a newline.
  EXPECT_NE(d.text.back(), '\n');
  Dialog yes = engine_error_dialog(0x5u, "?", true, "D:\\x");
  // Indexes 8 to 10 are the code, Windows version and engine file lines, counted from 0 with the
  // blank lines included. The code 0x5 is shown padded, as 0x00000005.
  EXPECT_EQ(lines(yes.text)[8], "الرمز: 0x00000005");
  EXPECT_EQ(lines(yes.text)[9], "ويندوز: ?");
  EXPECT_EQ(lines(yes.text)[10], "ملف المحرك موجود: نعم");
}

TEST(ClockCheck, ThresholdIsTheBuildTimeLessOneDay) {
  // A build at 1793450232 (2026-10-31 12:37:12 UTC) warns before 2026-10-30 12:37:12 UTC.
  const std::int64_t threshold = clock_threshold_filetime(1793363832 + 86400);
  EXPECT_EQ(threshold, 134378374320000000);
  // The comparison is strict: one tick below the threshold is behind, while the threshold itself
  // is not. A clock reading of 0 counts as behind too.
  EXPECT_TRUE(clock_is_behind(134378374319999999u, threshold));
  EXPECT_TRUE(clock_is_behind(134378374320000000u - 10000000u, threshold));  // one second before
  EXPECT_FALSE(clock_is_behind(134378374320000000u, threshold));
  EXPECT_FALSE(clock_is_behind(134378374320000001u, threshold));
  EXPECT_TRUE(clock_is_behind(0u, threshold));
}

TEST(ClockCheck, BuildEpochIsRecent) {
  // The build records when it was made: after this code was written.
  EXPECT_GT(manifest().build_epoch, 1765000000);
}

// The styles differ only in their low byte: 0x30 for the clock, refusal and not-answering
// warnings, 0x34 for the question and 0x40 for success. The engine error above uses 0x10 with the
// same high part.
TEST(Dialogs, TextsAndStyles) {
  Dialog clock = clock_dialog();
  EXPECT_EQ(clock.style, 0x00180030u);
  EXPECT_THAT(lines(clock.text),
              ElementsAre("تاريخ ووقت هذا الجهاز غير صحيحين (متأخران).", "",
                          "بسبب ذلك يرفض الاتصال الآمن بتيفارا ويظهر كأنه لا يوجد إنترنت.", "",
                          "صحّح التاريخ والوقت من ساعة ويندوز (أسفل يمين الشاشة)، ثم افتح تيفارا "
                          "من جديد."));
  Dialog question = question_dialog();
  EXPECT_EQ(question.style, 0x00180034u);
  EXPECT_THAT(lines(question.text),
              ElementsAre("ويندوز على هذا الجهاز لا يحتوي شهادة الأمان التي يحتاجها الاتصال "
                          "الآمن بتيفارا (ISRG Root من Let's Encrypt).",
                          "بدونها يظهر كأنه لا يوجد اتصال بالإنترنت.", "",
                          "هل تريد إضافتها الآن؟ سيطلب ويندوز موافقة المسؤول مرة واحدة."));
  Dialog refusal = refusal_dialog();
  EXPECT_EQ(refusal.style, 0x00180030u);
  EXPECT_THAT(lines(refusal.text),
              ElementsAre("لم تتم إضافة شهادة الأمان (رُفضت موافقة المسؤول أو منعها برنامج "
                          "حماية).",
                          "",
                          "سيُطلب ذلك مرة أخرى عند فتح تيفارا، أو اطلب من مسؤول الجهاز فتح "
                          "تيفارا والموافقة."));
  Dialog success = success_dialog();
  EXPECT_EQ(success.style, 0x00180040u);
  EXPECT_EQ(success.text, "تمت إضافة شهادة الأمان. سيتصل تيفارا الآن بشكل طبيعي.");
  Dialog not_answering = not_answering_dialog();
  EXPECT_EQ(not_answering.kind, DialogKind::kNotAnswering);
  EXPECT_EQ(not_answering.style, 0x00180030u);  // a warning, right-to-left
  EXPECT_THAT(lines(not_answering.text),
              ElementsAre("تيفارا مفتوح بالفعل على هذا الجهاز، لكنه لا يستجيب.", "",
                          "انتظر قليلاً ثم حاول من جديد. إذا بقي لا يستجيب، أغلقه ثم افتح "
                          "تيفارا من جديد."));
  EXPECT_EQ(kCaption, "تيفارا");
}

// The order matters beyond this test, since missing_roots reports its results in table order.
TEST(RootCertificates, TheTwoIsrgRootsInOrder) {
  auto roots = root_certificates();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].file_name, "isrg-root-x1.der");
  // Sizes and the first and last fingerprint bytes catch swapped or truncated entries even in a
  // build without OpenSSL.
  EXPECT_EQ(roots[0].der.size(), 1391u);
  EXPECT_EQ(roots[0].sha1[0], 0xCA);
  EXPECT_EQ(roots[0].sha1[19], 0xE8);
  EXPECT_EQ(roots[1].file_name, "isrg-root-x2.der");
  EXPECT_EQ(roots[1].der.size(), 543u);
  EXPECT_EQ(roots[1].sha1[0], 0xBD);
  EXPECT_EQ(roots[1].sha1[19], 0xAF);
  for (const RootCertificate& root : roots) EXPECT_EQ(root.der[0], 0x30);  // a DER SEQUENCE
#ifdef TEVARA_TEST_SHA1
  // Hashes the embedded bytes themselves, so a change in either the certificate or its recorded
  // fingerprint shows up. It runs only when TEVARA_TEST_SHA1 is defined.
  for (const RootCertificate& root : roots) {
    std::array<std::uint8_t, 20> digest{};
    SHA1(root.der.data(), root.der.size(), digest.data());
    EXPECT_EQ(digest, root.sha1) << root.name;
  }
#endif
}

TEST(MissingRoots, SelectsAbsentRowsInTableOrder) {
  auto roots = root_certificates();
  struct Case {
    // What the lookup answers for each root: true for present, false for absent, nullopt when it
    // could not find out. Only a definite false makes a root missing, so an unreadable store does
    // not lead to an offer to install.
    std::optional<bool> x1, x2;
    std::vector<std::string_view> missing;
  } cases[] = {
      {true, true, {}},
      {false, false, {"isrg-root-x1.der", "isrg-root-x2.der"}},
      {true, false, {"isrg-root-x2.der"}},
      {false, true, {"isrg-root-x1.der"}},
      {std::nullopt, false, {"isrg-root-x2.der"}},  // store not opened: counts as present
      {std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> asked;
    // The lookup records each root it is asked about before it answers, which lets the test check
    // the calls as well as the result.
    auto missing = missing_roots(roots, [&](const RootCertificate& root) {
      asked.push_back(root.file_name);
      return root.file_name == "isrg-root-x1.der" ? c.x1 : c.x2;
    });
    std::vector<std::string_view> names;
    // The result holds pointers to certificates, not copies, so the certificates must outlive it.
    for (const RootCertificate* root : missing) names.push_back(root->file_name);
    EXPECT_EQ(names, c.missing);
    // Both roots are looked up once and in order in every row, even after the first answer was
    // nullopt.
    EXPECT_THAT(asked, ElementsAre("isrg-root-x1.der", "isrg-root-x2.der"));
  }
}

// Each path is quoted, which keeps a folder name with spaces in one argument. With two roots the
// whole certutil command is repeated after "&", which cmd runs whether or not the first command
// succeeded. Both additions thus share one command line.
TEST(Certutil, ParametersForOneAndTwoRoots) {
  std::vector<std::string> one = {
      "C:\\Users\\a\\AppData\\Local\\Temp\\tevara-roots\\isrg-root-x2.der"};
  EXPECT_EQ(certutil_parameters(one),
            "/c certutil -f -addstore Root "
            "\"C:\\Users\\a\\AppData\\Local\\Temp\\tevara-roots\\isrg-root-x2.der\"");
  std::vector<std::string> two = {"T:\\tevara-roots\\isrg-root-x1.der",
                                  "T:\\tevara-roots\\isrg-root-x2.der"};
  EXPECT_EQ(certutil_parameters(two),
            "/c certutil -f -addstore Root \"T:\\tevara-roots\\isrg-root-x1.der\" & "
            "certutil -f -addstore Root \"T:\\tevara-roots\\isrg-root-x2.der\"");
}

// A trailing backslash on the Windows folder is not doubled. Without a folder the bare program
// name is used, which leaves finding it to the system.
TEST(Certutil, CommandProcessor) {
  EXPECT_EQ(cmd_program(std::string("C:\\Windows")), "C:\\Windows\\System32\\cmd.exe");
  EXPECT_EQ(cmd_program(std::string("C:\\Windows\\")), "C:\\Windows\\System32\\cmd.exe");
  EXPECT_EQ(cmd_program(std::nullopt), "cmd.exe");
}

TEST(Utf16, RoundTripAndReplacement) {
  // The receipt emoji lies outside the basic plane, so the round trip also covers a surrogate
  // pair.
  const std::string arabic = "تيفارا 🧾 A";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(arabic)), arabic);
  EXPECT_EQ(utf8_to_utf16("\xFF"), std::u16string(1, u'\xFFFD'));
  // An overlong sequence yields one U+FFFD per byte, three here, not one for the whole sequence.
  EXPECT_EQ(utf8_to_utf16("\xE0\x80\x80"),  // overlong
            std::u16string(3, u'\xFFFD'));
  // A low surrogate with no high one before it; the version text test covers the opposite case, a
  // high surrogate at the end.
  std::u16string lone(1, static_cast<char16_t>(0xDC00));
  EXPECT_EQ(utf16_to_utf8(lone), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tevara::startup
