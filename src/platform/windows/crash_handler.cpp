// Windows: the process's unhandled-exception filter writes a minidump with
// dbghelp's MiniDumpWriteDump (looked up in the system folder when the filter
// is installed, never in the crashing process) into the log folder's
// "crashes" folder, keeps at most kKeptCrashReports, appends a line to the log
// and lets the process end. std::terminate (an exception nobody caught, a
// thread's among them) raises an exception of its own, so it gets a report
// too.
#include <windows.h>
// (kept apart so that include sorting leaves the order)
#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>
#include <system_error>

#include "platform/crash_reports.h"
#include "platform/log_file.h"
#include "platform/windows/dynamic_symbol.h"

namespace tevara::platform {
namespace {

// The exception std::terminate raises: "Tevara, terminate".
constexpr DWORD kTerminateException = 0xE0747465;

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

MiniDumpWriteDumpFn g_write_dump = nullptr;
wchar_t g_crashes[MAX_PATH];
wchar_t g_log_path[MAX_PATH];

// Deletes the oldest reports until fewer than `keep` are left: the names
// hold the UTC time, so the oldest sorts first.
void make_room(std::size_t keep) {
  for (;;) {
    wchar_t pattern[MAX_PATH + 16];
    std::swprintf(pattern, MAX_PATH + 16, L"%ls\\crash-*.dmp", g_crashes);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::size_t count = 0;
    wchar_t oldest[MAX_PATH] = L"";
    do {
      ++count;
      if (!oldest[0] || wcscmp(found.cFileName, oldest) < 0) {
        std::wmemcpy(oldest, found.cFileName, MAX_PATH);
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (count < keep) return;
    wchar_t path[MAX_PATH * 2];
    std::swprintf(path, MAX_PATH * 2, L"%ls\\%ls", g_crashes, oldest);
    if (!DeleteFileW(path)) return;
  }
}

void append_to_log(const char* line) {
  HANDLE log = CreateFileW(g_log_path, FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(log, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  CloseHandle(log);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  wchar_t name[64];
  std::swprintf(name, 64, L"crash-%04u%02u%02u-%02u%02u%02u-%lu.dmp", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, GetCurrentProcessId());
  bool written = false;
  if (g_write_dump && g_crashes[0]) {
    CreateDirectoryW(g_crashes, nullptr);
    make_room(kKeptCrashReports);
    wchar_t path[MAX_PATH + 64];
    std::swprintf(path, MAX_PATH + 64, L"%ls\\%ls", g_crashes, name);
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), exception, FALSE};
      written = g_write_dump(GetCurrentProcess(), GetCurrentProcessId(), file,
                             static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo |
                                                        MiniDumpWithUnloadedModules),
                             exception ? &info : nullptr, nullptr, nullptr) != FALSE;
      CloseHandle(file);
      if (!written) DeleteFileW(path);
    }
  }
  const EXCEPTION_RECORD* record = exception ? exception->ExceptionRecord : nullptr;
  char line[512];
  std::snprintf(
      line, sizeof line,
      "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ crash: exception 0x%08lX at %p; %s%ls\r\n", now.wYear,
      now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
      record ? record->ExceptionCode : 0UL, record ? record->ExceptionAddress : nullptr,
      written ? "crash report " : "no crash report could be written", written ? name : L"");
  append_to_log(line);
  return EXCEPTION_EXECUTE_HANDLER;
}

[[noreturn]] void on_terminate() {
  RaiseException(kTerminateException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  std::abort();
}

bool copy_path(wchar_t* out, const std::filesystem::path& path) {
  const std::wstring text = path.wstring();
  if (text.size() >= MAX_PATH) return false;
  std::wmemcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

void install_crash_handler(const std::filesystem::path& folder) {
  // The filter only writes files: the folders are made now.
  std::error_code ec;
  std::filesystem::create_directories(folder / L"crashes", ec);
  g_write_dump = windows::dynamic_symbol<MiniDumpWriteDumpFn>(L"dbghelp.dll", "MiniDumpWriteDump");
  if (!copy_path(g_crashes, folder / L"crashes")) g_crashes[0] = 0;
  if (!copy_path(g_log_path, folder / std::string(kLogFileName))) g_log_path[0] = 0;
  SetUnhandledExceptionFilter(on_unhandled_exception);
  std::set_terminate(on_terminate);
}

std::uint64_t process_id() {
  return GetCurrentProcessId();
}

std::string_view crash_handling() {
  return "A crash writes a crash report (a minidump for a debugger) into the crashes folder "
         "beside the log, and a line in the log; the newest five are kept.";
}

}  // namespace tevara::platform
