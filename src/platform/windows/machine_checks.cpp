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
#include "platform/windows/machine_checks_windows.h"
#include "platform/windows/win_util.h"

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
  if (!loader) return {last_error_hresult(), false};
  using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  auto get_version =
      module_function<GetVersionFn>(loader, "GetAvailableCoreWebView2BrowserVersionString");
  if (!get_version) {
    std::uint32_t code = last_error_hresult();
    FreeLibrary(loader);
    return {code, false};
  }
  std::wstring folder_text = folder.wstring();
  LPWSTR version = nullptr;
  HRESULT hr = get_version(folder_text.c_str(), &version);
  // The dialog shows the loader's own code, also when it reported success
  // without a version text.
  RuntimeAnswer answer{static_cast<std::uint32_t>(hr), version != nullptr};
  if (version) CoTaskMemFree(version);
  FreeLibrary(loader);
  return answer;
}

bool probe_web_engine(const std::optional<std::filesystem::path>& exe_folder,
                      const ShowDialog& show) {
  std::optional<std::filesystem::path> folder = fixed_runtime_folder(exe_folder);
  if (!folder) return true;
  const RuntimeAnswer answer = query_fixed_runtime(*exe_folder, *folder);
  if (answer.usable()) return true;
  const std::uint32_t code = answer.code;
  bool engine_present = is_file(*folder / std::string(startup::kEngineFile));
  std::string version = startup::windows_version_text(read_os_version());
  show(startup::engine_error_dialog(code, version, engine_present, narrow(folder->wstring())));
  return false;
}

std::optional<startup::OsVersion> read_os_version() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtl_get_version =
      module_function<RtlGetVersionFn>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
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
  static const GetTimeFn precise = module_function<GetTimeFn>(GetModuleHandleW(L"kernel32.dll"),
                                                              "GetSystemTimePreciseAsFileTime");
  FILETIME ft{};
  if (precise) {
    precise(&ft);
  } else {
    GetSystemTimeAsFileTime(&ft);
  }
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void check_clock(std::uint64_t now_filetime, std::int64_t threshold_filetime,
                 const ShowDialog& show) {
  if (startup::clock_is_behind(now_filetime, threshold_filetime)) show(startup::clock_dialog());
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

void check_roots(std::span<const startup::RootCertificate> roots, const ShowDialog& show,
                 DWORD wait_ms) {
  std::vector<const startup::RootCertificate*> missing = missing_in_store(roots);
  if (missing.empty()) return;
  if (show(startup::question_dialog()) != startup::kAnswerYes) return;

  std::optional<std::filesystem::path> temp = temp_folder();
  if (!temp) {
    show(startup::refusal_dialog());
    return;
  }
  std::filesystem::path work = *temp / std::string(startup::kRootsWorkFolder);
  std::error_code ec;
  std::filesystem::create_directories(work, ec);
  if (ec || !is_folder(work)) {
    show(startup::refusal_dialog());
    return;
  }
  std::vector<std::string> files;
  for (const startup::RootCertificate* root : missing) {
    std::filesystem::path file = work / std::string(root->file_name);
    if (!write_whole_file(file, root->der)) {
      show(startup::refusal_dialog());
      return;
    }
    files.push_back(narrow(file.wstring()));
  }
  std::wstring parameters = wide(startup::certutil_parameters(files));
  std::optional<std::wstring> system_root = environment_variable(L"SystemRoot");
  std::wstring program = wide(startup::cmd_program(
      system_root ? std::optional<std::string>(narrow(*system_root)) : std::nullopt));

  // The shell's verbs may use COM: make sure this thread is in an apartment.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;  // 112
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  BOOL launched = ShellExecuteExW(&info);
  if (SUCCEEDED(com)) CoUninitialize();
  if (!launched) {
    show(startup::refusal_dialog());
    return;
  }
  if (info.hProcess) {
    WaitForSingleObject(info.hProcess, wait_ms);
    CloseHandle(info.hProcess);
  }
  std::filesystem::remove_all(work, ec);
  if (missing_in_store(roots).empty()) {
    show(startup::success_dialog());
  } else {
    show(startup::refusal_dialog());
  }
}

}  // namespace windows

int show_startup_dialog(const startup::Dialog& dialog) {
  return windows::show_message_box(dialog);
}

bool run_machine_checks() {
  std::optional<std::filesystem::path> exe_folder;
  if (auto exe = windows::executable_path(); exe && exe->has_parent_path()) {
    exe_folder = exe->parent_path();
  }
  const windows::ShowDialog show = windows::show_message_box;
  if (!windows::probe_web_engine(exe_folder, show)) return false;
  windows::check_clock(windows::system_time_filetime(),
                       startup::clock_threshold_filetime(manifest().build_epoch), show);
  if (windows::fixed_runtime_folder(exe_folder)) {
    windows::check_roots(startup::root_certificates(), show);
  }
  return true;
}

}  // namespace tevara::platform
