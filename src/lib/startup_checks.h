// The start-up machine checks, without the operating system: the texts of
// their dialogs, the clock threshold, the embedded ISRG roots, the selection
// of missing roots and the elevated certutil command line. The Windows and
// Linux sides (src/platform/*/machine_checks.cpp) only read the machine and
// show what is built here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tevara::startup {

// Caption of every shell message box.
inline constexpr std::string_view kCaption = "تيفارا";

// MessageBoxW styles.
inline constexpr unsigned kRightToLeft = 0x00180000;  // MB_RIGHT | MB_RTLREADING
inline constexpr unsigned kEngineErrorStyle = 0x00000010 | kRightToLeft;  // MB_OK|MB_ICONERROR
inline constexpr unsigned kWarningStyle = 0x00000030 | kRightToLeft;      // MB_OK|MB_ICONWARNING
inline constexpr unsigned kQuestionStyle = 0x00000034 | kRightToLeft;     // MB_YESNO|MB_ICONWARNING
inline constexpr unsigned kInformationStyle =
    0x00000040 | kRightToLeft;        // MB_OK|MB_ICONINFORMATION
inline constexpr int kAnswerYes = 6;  // IDYES

enum class DialogKind { kEngineError, kClock, kQuestion, kRefusal, kSuccess, kNotAnswering };

struct Dialog {
  DialogKind kind;
  std::string text;  // UTF-8, lines joined by "\n"
  unsigned style;
};

// ---- Web engine probe -------------------------------------------------------

// Beside the executable.
inline constexpr std::string_view kFixedRuntimeFolder = "webview2-fixed";
inline constexpr std::string_view kEngineFile = "msedgewebview2.exe";

// Eight upper-case hexadecimal digits of the bit pattern: "80070002".
std::string format_hresult(std::uint32_t code);

struct OsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  // The service-pack text, up to its first NUL.
  std::u16string service_pack;
};

// "6.1.7601 Service Pack 1", "10.0.19045", or "?" when the version is unknown.
std::string windows_version_text(const std::optional<OsVersion>& version);

Dialog engine_error_dialog(std::uint32_t code, std::string_view windows_version,
                           bool engine_file_exists, std::string_view folder);

// ---- The web view's own failures ------------------------------------------------

// What failed while the shell built or configured a web view, one sentence
// each; the dialog names it and the engine's code.
namespace web_view_step {
inline constexpr std::string_view kEnvironmentTimedOut =
    "لم يُنشئ المحرك بيئة WebView2 خلال 30 ثانية.";
inline constexpr std::string_view kEnvironmentFailed = "تعذّر إنشاء بيئة WebView2.";
inline constexpr std::string_view kControllerTimedOut = "لم يُنشئ المحرك عنصر العرض خلال 30 ثانية.";
inline constexpr std::string_view kControllerFailed = "تعذّر إنشاء عنصر العرض.";
inline constexpr std::string_view kNoEngine = "عنصر العرض بلا محرك.";
inline constexpr std::string_view kScriptsTimedOut = "لم يسجّل المحرك نصوص الصفحات خلال 30 ثانية.";
inline constexpr std::string_view kScriptsFailed = "تعذّر تسجيل نصوص الصفحات في المحرك.";
inline constexpr std::string_view kHandlersFailed = "تعذّر ربط عنصر العرض بتيفارا.";
inline constexpr std::string_view kFirstPageFailed = "تعذّر فتح الصفحة الأولى.";
inline constexpr std::string_view kDataFolderFailed = "تعذّر إنشاء مجلد بيانات المحرك.";
inline constexpr std::string_view kWindowFailed = "تعذّر إنشاء نافذة تيفارا.";
// The loader beside the executable could not be loaded: no runtime is at fault.
inline constexpr std::string_view kLoaderMissing =
    "الملف WebView2Loader.dll غير موجود بجانب تيفارا أو تالف. أعد تثبيت تيفارا.";
// The runtime shipped in the program's folder is missing or cannot start.
inline constexpr std::string_view kFixedRuntimeDamaged =
    "محرك العرض المرفق مع تيفارا (المجلد webview2-fixed) ناقص أو تالف. أعد تثبيت تيفارا.";
}  // namespace web_view_step

// "تعذّر تشغيل محرك العرض في تيفارا.", an empty line, `what`, then
// "الرمز: 0x" and the code's eight digits; an "المجلد: " line when `folder`
// is not empty. Style: kEngineErrorStyle.
Dialog web_view_failure_dialog(std::string_view what, std::uint32_t code,
                               std::string_view folder = {});

// ---- Clock check ---------------------------------------------------------------

// FILETIME of 1970-01-01 (100-nanosecond units since 1601-01-01 UTC).
inline constexpr std::int64_t kFiletimeOfUnixEpoch = 116444736000000000;

// The build's time less one day, as a FILETIME.
std::int64_t clock_threshold_filetime(std::int64_t build_epoch_seconds);

// True when `now` (a FILETIME) is earlier than the threshold.
bool clock_is_behind(std::uint64_t now_filetime, std::int64_t threshold_filetime);

Dialog clock_dialog();

// ---- Root certificate check ---------------------------------------------------

inline constexpr std::string_view kRootsWorkFolder = "tevara-roots";

struct RootCertificate {
  std::string_view file_name;  // "isrg-root-x1.der"
  std::string_view name;       // "ISRG Root X1"
  std::span<const std::uint8_t> der;
  std::array<std::uint8_t, 20> sha1;  // thumbprint: SHA-1 of the DER bytes
};

// ISRG Root X1 then ISRG Root X2.
std::span<const RootCertificate> root_certificates();

// Whether the store holds the certificate; nullopt when the store cannot be
// opened (the root then counts as present).
using RootLookup = std::function<std::optional<bool>(const RootCertificate&)>;

// The rows, in table order, that the store lacks.
std::vector<const RootCertificate*> missing_roots(std::span<const RootCertificate> roots,
                                                  const RootLookup& lookup);

// certutil -f -addstore Root "<path>"
std::string certutil_command(std::string_view file_path);

// "/c " + the commands joined with " & ".
std::string certutil_parameters(std::span<const std::string> file_paths);

// <SystemRoot>\System32\cmd.exe, or "cmd.exe" when SystemRoot is not set.
std::string cmd_program(const std::optional<std::string>& system_root);

Dialog question_dialog();
Dialog refusal_dialog();
Dialog success_dialog();

// ---- A second start ---------------------------------------------------------------

// Shown by a later start when the running instance took no hand-over within
// 10 s: the program runs but does not answer.
Dialog not_answering_dialog();

// How long the elevated command may run before the roots are checked again.
inline constexpr std::uint32_t kCertutilWaitMs = 120000;

}  // namespace tevara::startup
