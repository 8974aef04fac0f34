// The root certificate check's paths that Wine's stub certutil cannot reach,
// with the real message boxes: a certutil double in the prefix's system
// folder adds the roots through crypt32, so the success dialog shows and the
// next check asks nothing; and a command that cannot be started (as when the
// approval is declined) gives the refusal dialog and leaves the files.
//
// The roots are made here (self-signed), since Wine's root store always
// holds the host's ISRG roots.
#include <windows.h>
#include <wincrypt.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/startup_checks.h"
#include "platform/windows/machine_checks_windows.h"
#include "platform/windows/win_util.h"

namespace tevara {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

struct TestRoot {
  std::string file_name;
  std::string name;
  std::vector<std::uint8_t> der;
  std::array<std::uint8_t, 20> sha1{};
  startup::RootCertificate root() const { return {file_name, name, der, sha1}; }
};

TestRoot make_root(const std::wstring& common_name, const std::string& file_name) {
  TestRoot out;
  out.file_name = file_name;
  out.name = "test root";
  const std::wstring subject = L"CN=" + common_name;
  DWORD size = 0;
  CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size,
                 nullptr);
  std::vector<BYTE> name(size);
  CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr, name.data(),
                 &size, nullptr);
  CERT_NAME_BLOB blob{size, name.data()};
  PCCERT_CONTEXT cert =
      CertCreateSelfSignCertificate(0, &blob, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!cert) return out;
  out.der.assign(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
  DWORD hash_size = 20;
  CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, out.sha1.data(), &hash_size);
  CertFreeCertificateContext(cert);
  return out;
}

void remove_from_machine_root(const TestRoot& root) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) return;
  CRYPT_HASH_BLOB blob{20, const_cast<BYTE*>(root.sha1.data())};
  while (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_SHA1_HASH, &blob, nullptr)) {
    CertDeleteCertificateFromStore(found);
  }
  CertCloseStore(store, 0);
}

fs::path system_folder() {
  wchar_t folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return folder;
}

fs::path own_folder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

// The certutil double in place of the prefix's certutil for one test.
class CertutilDouble {
 public:
  CertutilDouble() {
    fs::rename(target_, saved_, error_);
    installed_ = CopyFileW((own_folder() / "tevara_certutil_double.exe").c_str(), target_.c_str(),
                           FALSE) != FALSE;
  }
  ~CertutilDouble() {
    DeleteFileW(target_.c_str());
    std::error_code ec;
    if (!error_) fs::rename(saved_, target_, ec);
  }
  bool installed() const { return installed_; }

 private:
  fs::path target_ = system_folder() / "certutil.exe";
  fs::path saved_ = system_folder() / "certutil.exe.wine";
  std::error_code error_;
  bool installed_ = false;
};

// Shows each dialog as a real message box and answers it as a user would:
// Yes to a question, OK to the rest.
struct User {
  std::vector<startup::DialogKind> kinds;
  std::vector<std::wstring> texts;

  platform::windows::ShowDialog show() {
    return [this](const startup::Dialog& dialog) {
      kinds.push_back(dialog.kind);
      std::atomic<bool> done{false};
      std::wstring seen;
      std::thread answer([&] {
        for (int i = 0; i < 400 && !done; ++i) {
          HWND box = find_box();
          if (box) {
            wchar_t text[4096] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 4096);
            seen = text;
            const int button = GetDlgItem(box, IDYES) ? IDYES : IDOK;
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
            return;
          }
          Sleep(50);
        }
      });
      const int result = platform::windows::show_message_box(dialog);
      done = true;
      answer.join();
      texts.push_back(seen);
      return result;
    };
  }

  static HWND find_box() {
    struct Search {
      HWND found = nullptr;
    } search;
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          wchar_t cls[64] = {};
          GetClassNameW(hwnd, cls, 64);
          if (pid == GetCurrentProcessId() && std::wstring(cls) == L"#32770" &&
              IsWindowVisible(hwnd)) {
            reinterpret_cast<Search*>(param)->found = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
};

std::wstring widen(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

TEST(RootInstall, CertutilAddsTheRootsSuccessThenNoQuestion) {
  CertutilDouble certutil;
  ASSERT_TRUE(certutil.installed());
  const TestRoot a = make_root(L"Tevara Test Root A", "tevara-test-a.der");
  const TestRoot b = make_root(L"Tevara Test Root B", "tevara-test-b.der");
  ASSERT_FALSE(a.der.empty());
  ASSERT_FALSE(b.der.empty());
  const startup::RootCertificate roots[] = {a.root(), b.root()};
  ASSERT_EQ(platform::windows::store_has_root(roots[0]), std::optional<bool>(false));
  fs::path calls = *platform::windows::temp_folder() / "certutil-calls.txt";
  std::error_code ec;
  fs::remove(calls, ec);

  User user;
  platform::windows::check_roots(roots, user.show());
  EXPECT_THAT(user.kinds,
              ElementsAre(startup::DialogKind::kQuestion, startup::DialogKind::kSuccess));
  ASSERT_EQ(user.texts.size(), 2u);
  EXPECT_EQ(user.texts[1], widen(startup::success_dialog().text));
  EXPECT_EQ(platform::windows::store_has_root(roots[0]), std::optional<bool>(true));
  EXPECT_EQ(platform::windows::store_has_root(roots[1]), std::optional<bool>(true));
  // One certutil call per root, through cmd.exe, as the shell wrote them.
  std::ifstream in(calls);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("-f -addstore Root"));
  EXPECT_THAT(lines[0], ::testing::HasSubstr("tevara-roots\\tevara-test-a.der"));
  EXPECT_THAT(lines[1], ::testing::HasSubstr("tevara-roots\\tevara-test-b.der"));
  // The working folder is gone, and the next start asks nothing.
  EXPECT_FALSE(fs::exists(*platform::windows::temp_folder() / "tevara-roots"));
  User next;
  platform::windows::check_roots(roots, next.show());
  EXPECT_TRUE(next.kinds.empty());

  remove_from_machine_root(a);
  remove_from_machine_root(b);
  EXPECT_EQ(platform::windows::store_has_root(roots[0]), std::optional<bool>(false));
}

TEST(RootInstall, ACommandThatCannotStartGivesTheRefusalAndKeepsTheFiles) {
  // The elevated command is not started, as when the approval is declined:
  // SystemRoot names a folder without System32\cmd.exe.
  const TestRoot a = make_root(L"Tevara Test Root C", "tevara-test-c.der");
  const startup::RootCertificate roots[] = {a.root()};
  wchar_t saved[MAX_PATH] = {};
  GetEnvironmentVariableW(L"SystemRoot", saved, MAX_PATH);
  const fs::path nowhere = *platform::windows::temp_folder() / "tevara-no-system";
  fs::create_directories(nowhere);
  SetEnvironmentVariableW(L"SystemRoot", nowhere.c_str());
  User user;
  platform::windows::check_roots(roots, user.show());
  SetEnvironmentVariableW(L"SystemRoot", saved);
  EXPECT_THAT(user.kinds,
              ElementsAre(startup::DialogKind::kQuestion, startup::DialogKind::kRefusal));
  const fs::path work = *platform::windows::temp_folder() / "tevara-roots";
  EXPECT_TRUE(fs::exists(work / "tevara-test-c.der"));
  EXPECT_EQ(platform::windows::store_has_root(roots[0]), std::optional<bool>(false));
  // The next start asks again.
  std::vector<startup::DialogKind> next;
  platform::windows::check_roots(roots, [&](const startup::Dialog& d) {
    next.push_back(d.kind);
    return IDNO;
  });
  EXPECT_THAT(next, ElementsAre(startup::DialogKind::kQuestion));
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove_all(nowhere, ec);
}

}  // namespace
}  // namespace tevara
