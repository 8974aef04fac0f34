#include "lib/startup_checks.h"

#include <cstdio>

#include "lib/utf16.h"

namespace tevara::startup {
namespace {

std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) text += '\n';
    text += line;
    first = false;
  }
  return text;
}

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(kSpace);
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

std::string format_hresult(std::uint32_t code) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(code));
  return buffer;
}

std::string windows_version_text(const std::optional<OsVersion>& version) {
  if (!version) return "?";
  std::u16string_view sp = version->service_pack;
  if (auto nul = sp.find(u'\0'); nul != std::u16string_view::npos) sp = sp.substr(0, nul);
  std::string text = std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                     std::to_string(version->build) + " " + utf16_to_utf8(sp);
  return trim(text);
}

Dialog engine_error_dialog(std::uint32_t code, std::string_view windows_version,
                           bool engine_file_exists, std::string_view folder) {
  std::string code_line = "الرمز: 0x" + format_hresult(code);
  std::string windows_line = "ويندوز: " + std::string(windows_version);
  std::string file_line = std::string("ملف المحرك موجود: ") + (engine_file_exists ? "نعم" : "لا");
  std::string folder_line = "المجلد: " + std::string(folder);
  return {DialogKind::kEngineError,
          join_lines({"تعذّر تشغيل محرك العرض المرفق مع تيفارا (WebView2 109).", "",
                      "الأسباب الأكثر شيوعاً على ويندوز 7:", "• تحديث Service Pack 1 غير مثبّت.",
                      "• تحديث توقيع SHA-2 غير مثبّت (KB4474419 و KB4490628).",
                      "• برنامج حماية يمنع تشغيل الملفات من مجلد تيفارا.", "",
                      "أرسل هذه الرسالة لفريق تيفارا كما هي:", code_line, windows_line, file_line,
                      folder_line}),
          kEngineErrorStyle};
}

Dialog web_view_failure_dialog(std::string_view what, std::uint32_t code, std::string_view folder) {
  std::string text = "تعذّر تشغيل محرك العرض في تيفارا.\n\n";
  text += what;
  text += "\nالرمز: 0x" + format_hresult(code);
  if (!folder.empty()) text += "\nالمجلد: " + std::string(folder);
  return {DialogKind::kEngineError, std::move(text), kEngineErrorStyle};
}

std::int64_t clock_threshold_filetime(std::int64_t build_epoch_seconds) {
  return (build_epoch_seconds - 86400) * 10000000 + kFiletimeOfUnixEpoch;
}

bool clock_is_behind(std::uint64_t now_filetime, std::int64_t threshold_filetime) {
  if (threshold_filetime <= 0) return false;
  return now_filetime < static_cast<std::uint64_t>(threshold_filetime);
}

Dialog clock_dialog() {
  return {DialogKind::kClock,
          join_lines({"تاريخ ووقت هذا الجهاز غير صحيحين (متأخران).", "",
                      "بسبب ذلك يرفض الاتصال الآمن بتيفارا ويظهر كأنه لا يوجد إنترنت.", "",
                      "صحّح التاريخ والوقت من ساعة ويندوز (أسفل يمين الشاشة)، ثم افتح تيفارا من "
                      "جديد."}),
          kWarningStyle};
}

Dialog not_answering_dialog() {
  return {DialogKind::kNotAnswering,
          join_lines({"تيفارا مفتوح بالفعل على هذا الجهاز، لكنه لا يستجيب.", "",
                      "انتظر قليلاً ثم حاول من جديد. إذا بقي لا يستجيب، أغلقه ثم افتح تيفارا "
                      "من جديد."}),
          kWarningStyle};
}

std::vector<const RootCertificate*> missing_roots(std::span<const RootCertificate> roots,
                                                  const RootLookup& lookup) {
  std::vector<const RootCertificate*> missing;
  for (const RootCertificate& root : roots) {
    std::optional<bool> present = lookup(root);
    if (present.has_value() && !*present) missing.push_back(&root);
  }
  return missing;
}

std::string certutil_command(std::string_view file_path) {
  return "certutil -f -addstore Root \"" + std::string(file_path) + "\"";
}

std::string certutil_parameters(std::span<const std::string> file_paths) {
  std::string parameters = "/c ";
  bool first = true;
  for (const std::string& path : file_paths) {
    if (!first) parameters += " & ";
    parameters += certutil_command(path);
    first = false;
  }
  return parameters;
}

std::string cmd_program(const std::optional<std::string>& system_root) {
  if (!system_root) return "cmd.exe";
  std::string program = *system_root;
  if (!program.empty() && program.back() != '\\' && program.back() != '/') program += '\\';
  return program + "System32\\cmd.exe";
}

Dialog question_dialog() {
  return {DialogKind::kQuestion,
          join_lines({"ويندوز على هذا الجهاز لا يحتوي شهادة الأمان التي يحتاجها الاتصال الآمن "
                      "بتيفارا (ISRG Root من Let's Encrypt).",
                      "بدونها يظهر كأنه لا يوجد اتصال بالإنترنت.", "",
                      "هل تريد إضافتها الآن؟ سيطلب ويندوز موافقة المسؤول مرة واحدة."}),
          kQuestionStyle};
}

Dialog refusal_dialog() {
  return {DialogKind::kRefusal,
          join_lines({"لم تتم إضافة شهادة الأمان (رُفضت موافقة المسؤول أو منعها برنامج حماية).", "",
                      "سيُطلب ذلك مرة أخرى عند فتح تيفارا، أو اطلب من مسؤول الجهاز فتح تيفارا "
                      "والموافقة."}),
          kWarningStyle};
}

Dialog success_dialog() {
  return {DialogKind::kSuccess, "تمت إضافة شهادة الأمان. سيتصل تيفارا الآن بشكل طبيعي.",
          kInformationStyle};
}

}  // namespace tevara::startup
