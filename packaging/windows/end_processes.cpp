// The setup's helper that clears the program folder before files are
// replaced: every process whose image lies under the folder (the shell, and
// the web engine's processes under webview2-fixed) gets WAIT_MS milliseconds
// to end by itself, then is ended. The processes that run this helper (its
// parent, the setup or the uninstaller, and their own parents) are never
// ended: an uninstaller run in place ("uninstall.exe /S _?=FOLDER") lies under
// the folder itself.
//
//   end-processes.exe FOLDER WAIT_MS
//
// Exit status: 0 when none is left, 1 when one could not be ended, 2 on a
// wrong command line. Each process is named on standard output.
#include <windows.h>
// (kept apart so that include sorting leaves the order)
#include <tlhelp32.h>

#include <cwchar>
#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// When the process started; 0 when it cannot be told.
ULONGLONG creation_time(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!process) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  ULONGLONG out = 0;
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    out = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }
  CloseHandle(process);
  return out;
}

// This process and the chain of its parents. A parent id is taken only while
// that process started before its child: an id left by a parent that has
// ended may have been given to a later process.
std::set<DWORD> own_chain(HANDLE snapshot) {
  std::map<DWORD, DWORD> parent_of;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    parent_of[entry.th32ProcessID] = entry.th32ParentProcessID;
  }
  std::set<DWORD> chain;
  DWORD id = GetCurrentProcessId();
  ULONGLONG started = creation_time(id);
  chain.insert(id);
  for (;;) {
    const auto found = parent_of.find(id);
    if (found == parent_of.end() || found->second == 0 || chain.count(found->second) != 0) break;
    const ULONGLONG parent_started = creation_time(found->second);
    if (parent_started == 0 || started == 0 || parent_started > started) break;
    id = found->second;
    started = parent_started;
    chain.insert(id);
  }
  return chain;
}

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// The full, long form of a path, lower case, with one trailing backslash.
std::wstring folder_key(const wchar_t* folder) {
  wchar_t full[32768];
  DWORD n = GetFullPathNameW(folder, 32768, full, nullptr);
  std::wstring out = (n > 0 && n < 32768) ? std::wstring(full, n) : std::wstring(folder);
  wchar_t longer[32768];
  n = GetLongPathNameW(out.c_str(), longer, 32768);
  if (n > 0 && n < 32768) out.assign(longer, n);
  out = lower(out);
  if (out.empty() || out.back() != L'\\') out += L'\\';
  return out;
}

struct Found {
  DWORD id;
  HANDLE handle;
  std::wstring image;
};

std::vector<Found> processes_under(const std::wstring& key) {
  std::vector<Found> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  const std::set<DWORD> spared = own_chain(snapshot);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == 0 || spared.count(entry.th32ProcessID) != 0) continue;
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                    entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[32768];
    DWORD size = 32768;
    if (QueryFullProcessImageNameW(process, 0, image, &size)) {
      const std::wstring path(image, size);
      if (lower(path).rfind(key, 0) == 0) {
        found.push_back({entry.th32ProcessID, process, path});
        continue;
      }
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fwprintf(stderr, L"usage: end-processes FOLDER WAIT_MS\n");
    return 2;
  }
  const std::wstring key = folder_key(argv[1]);
  const DWORD wait_ms = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  std::vector<Found> found = processes_under(key);
  const ULONGLONG end = GetTickCount64() + wait_ms;
  int status = 0;
  for (Found& process : found) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
    if (WaitForSingleObject(process.handle, left) == WAIT_OBJECT_0) {
      std::wprintf(L"ended: %lu %ls\n", process.id, process.image.c_str());
    } else if (TerminateProcess(process.handle, 1) &&
               WaitForSingleObject(process.handle, 10000) == WAIT_OBJECT_0) {
      std::wprintf(L"stopped: %lu %ls\n", process.id, process.image.c_str());
    } else {
      std::wprintf(L"left running: %lu %ls\n", process.id, process.image.c_str());
      status = 1;
    }
    CloseHandle(process.handle);
  }
  return status;
}
