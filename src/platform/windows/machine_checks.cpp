// Windows: the web engine probe, the clock check and the root certificate check.
#include "platform/machine_checks.h"

// windows.h first: the other headers need its types.
#include <windows.h>
// (kept apart so that include sorting leaves the order)
#include <objbase.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <string>
#include <system_error>
#include <vector>

#include "lib/manifest.h"
#include "platform/windows/dynamic_symbol.h"
#include "platform/windows/known_folders.h"
#include "platform/windows/machine_checks_windows.h"
#include "platform/windows/shell_execute.h"
#include "platform/windows/text.h"
#include "platform/windows/window.h"

namespace tevara::platform {
namespace windows {
namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec) && !ec;
}

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && !ec;
}

std::uint32_t last_error_hresult() {
  return static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError()));
}

// Write `bytes` to `path`, replacing any file of that name.
bool write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  ok = CloseHandle(file) && ok;
  return ok;
}

std::vector<const startup::RootCertificate*> missing_in_store(
    std::span<const startup::RootCertificate> roots) {
  return startup::missing_roots(roots, store_has_root);
}

}  // namespace

std::optional<std::filesystem::path> fixed_runtime_folder(
    const std::optional<std::filesystem::path>& exe_folder) {
  if (!exe_folder || exe_folder->empty()) return std::nullopt;
  std::filesystem::path folder = *exe_folder / std::string(startup::kFixedRuntimeFolder);
  if (!is_folder(folder)) return std::nullopt;
  return folder;
}

RuntimeAnswer query_fixed_runtime(const std::filesystem::path& exe_folder,
                                  const std::filesystem::path& folder) {
  std::filesystem::path loader_path = exe_folder / L"WebView2Loader.dll";
  HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader) return {last_error_hresult(), false, {}};
  using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto get_version =
      dynamic_symbol<GetVersionFn>(loader, "GetAvailableCoreWebView2BrowserVersionString");
  if (!get_version) {
    std::uint32_t code = last_error_hresult();
    FreeLibrary(loader);
    return {code, false, {}};
  }
  std::wstring folder_text = folder.wstring();
  LPWSTR version = nullptr;
  HRESULT hr = get_version(folder_text.c_str(), &version);
  // The dialog shows the loader's own code, also when it reported success
  // without a version text.
  RuntimeAnswer answer{static_cast<std::uint32_t>(hr), version != nullptr,
                       version ? narrow(version) : std::string()};
  if (version) CoTaskMemFree(version);
  FreeLibrary(loader);
  return answer;
}

bool probe_web_engine(const std::optional<std::filesystem::path>& exe_folder,
                      const ShowDialog& show, CheckResult* result) {
  std::optional<std::filesystem::path> folder = fixed_runtime_folder(exe_folder);
  if (!folder) {
    if (result) {
      *result = {"runtime", "not_checked",
                 "the installed WebView2 runtime, found when the window opens"};
    }
    return true;
  }
  const RuntimeAnswer answer = query_fixed_runtime(*exe_folder, *folder);
  if (answer.usable()) {
    if (result) *result = {"runtime", "ok", "fixed runtime " + answer.version};
    return true;
  }
  const std::uint32_t code = answer.code;
  if (result) {
    *result = {
        "runtime", "failed",
        "fixed runtime in " + narrow(folder->wstring()) + ": 0x" + startup::format_hresult(code)};
  }
  bool engine_present = is_file(*folder / std::string(startup::kEngineFile));
  std::string version = startup::windows_version_text(read_os_version());
  show(startup::engine_error_dialog(code, version, engine_present, narrow(folder->wstring())));
  return false;
}

std::optional<startup::OsVersion> read_os_version() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtl_get_version =
      dynamic_symbol<RtlGetVersionFn>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
  if (!rtl_get_version) return std::nullopt;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;  // 276
  if (rtl_get_version(&info) != 0) return std::nullopt;
  startup::OsVersion version;
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  version.build = info.dwBuildNumber;
  const wchar_t* sp = info.szCSDVersion;
  std::size_t n = 0;
  while (n < std::size(info.szCSDVersion) && sp[n] != L'\0') ++n;
  version.service_pack.assign(sp, sp + n);
  return version;
}

std::uint64_t system_time_filetime() {
  using GetTimeFn = VOID(WINAPI*)(LPFILETIME);
  static const GetTimeFn precise = dynamic_symbol<GetTimeFn>(GetModuleHandleW(L"kernel32.dll"),
                                                             "GetSystemTimePreciseAsFileTime");
  FILETIME ft{};
  if (precise) {
    precise(&ft);
  } else {
    GetSystemTimeAsFileTime(&ft);
  }
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

CheckResult check_clock(std::uint64_t now_filetime, std::int64_t threshold_filetime,
                        const ShowDialog& show) {
  const bool behind = startup::clock_is_behind(now_filetime, threshold_filetime);
  if (behind) show(startup::clock_dialog());
  return clock_check_result(behind);
}

std::optional<bool> store_has_root(const startup::RootCertificate& root) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return std::nullopt;
  CRYPT_HASH_BLOB blob{static_cast<DWORD>(root.sha1.size()), const_cast<BYTE*>(root.sha1.data())};
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                    0, CERT_FIND_SHA1_HASH, &blob, nullptr);
  bool present = found != nullptr;
  if (found) CertFreeCertificateContext(found);
  CertCloseStore(store, 0);
  return present;
}

CheckResult check_roots(std::span<const startup::RootCertificate> roots, const ShowDialog& show,
                        DWORD wait_ms) {
  std::vector<const startup::RootCertificate*> missing = missing_in_store(roots);
  if (missing.empty()) return {"roots", "ok", "the ISRG roots are trusted"};
  std::string names;
  for (const startup::RootCertificate* root : missing) {
    names += (names.empty() ? "" : ", ") + std::string(root->name);
  }
  const CheckResult refused{"roots", "missing", names + ": not added"};
  if (show(startup::question_dialog()) != startup::kAnswerYes) {
    return {"roots", "missing", names + ": the user chose not to add them"};
  }

  std::optional<std::filesystem::path> temp = temp_folder();
  if (!temp) {
    show(startup::refusal_dialog());
    return refused;
  }
  std::filesystem::path work = *temp / std::string(startup::kRootsWorkFolder);
  std::error_code ec;
  std::filesystem::create_directories(work, ec);
  if (ec || !is_folder(work)) {
    show(startup::refusal_dialog());
    return refused;
  }
  std::vector<std::string> files;
  for (const startup::RootCertificate* root : missing) {
    std::filesystem::path file = work / std::string(root->file_name);
    if (!write_whole_file(file, root->der)) {
      show(startup::refusal_dialog());
      return refused;
    }
    files.push_back(narrow(file.wstring()));
  }
  std::wstring parameters = wide(startup::certutil_parameters(files));
  std::optional<std::wstring> system_root = environment_variable(L"SystemRoot");
  std::wstring program = wide(startup::cmd_program(
      system_root ? std::optional<std::string>(narrow(*system_root)) : std::nullopt));

  Result<HANDLE> launched = shell_execute(L"runas", program, parameters, SW_HIDE);
  if (!launched.ok()) {
    show(startup::refusal_dialog());
    return refused;
  }
  if (*launched) {
    WaitForSingleObject(*launched, wait_ms);
    CloseHandle(*launched);
  }
  std::filesystem::remove_all(work, ec);
  if (missing_in_store(roots).empty()) {
    show(startup::success_dialog());
    return {"roots", "added", names + " added with an administrator's approval"};
  }
  show(startup::refusal_dialog());
  return refused;
}

}  // namespace windows

int show_startup_dialog(const startup::Dialog& dialog) {
  return windows::show_message_box(dialog);
}

bool run_machine_checks(std::vector<CheckResult>& results) {
  std::optional<std::filesystem::path> exe_folder;
  if (auto exe = windows::executable_path(); exe && exe->has_parent_path()) {
    exe_folder = exe->parent_path();
  }
  const windows::ShowDialog show = windows::show_message_box;
  CheckResult runtime;
  const bool usable = windows::probe_web_engine(exe_folder, show, &runtime);
  results.push_back(std::move(runtime));
  if (!usable) return false;
  results.push_back(windows::check_clock(windows::system_time_filetime(),
                                         startup::clock_threshold_filetime(manifest().build_epoch),
                                         show));
  if (windows::fixed_runtime_folder(exe_folder)) {
    results.push_back(windows::check_roots(startup::root_certificates(), show));
  } else {
    results.push_back(
        {"roots", "not_checked", "the system's trusted roots, with the installed runtime"});
  }
  return true;
}

}  // namespace tevara::platform
