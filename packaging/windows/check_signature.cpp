// The setup's helper that tells whether a program may be run: its Authenticode
// signature verifies (WinVerifyTrust, with the system's trusted roots and its
// code-signing rules) and the certificate that signed it was issued to
// SIGNER, as its subject's common name and organisation both.
//
//   check-signature.exe FILE SIGNER
//
// Exit status: 0 when both hold, 1 when the signature does not verify (no
// signature, a changed file, an untrusted or expired chain), 2 when another
// signed it, 3 on a wrong command line. The reason is written on standard
// output.
#include <windows.h>
// (kept apart so that include sorting leaves the order)
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kVerified = 0;
constexpr int kNotVerified = 1;
constexpr int kAnotherSigner = 2;
constexpr int kBadArguments = 3;

std::wstring name_attribute(PCCERT_CONTEXT certificate, const char* oid) {
  wchar_t name[512] = {};
  CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), name, 512);
  return name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || argv[2][0] == L'\0') {
    std::fwprintf(stderr, L"usage: check-signature FILE SIGNER\n");
    return kBadArguments;
  }
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = argv[1];
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // The setup may run offline: revocation is not asked for.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG trust = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  int status = kNotVerified;
  if (trust != ERROR_SUCCESS) {
    std::wprintf(L"not verified: 0x%08lx\n", static_cast<unsigned long>(trust));
  } else {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer =
        provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
        signer->pasCertChain[0].pCert == nullptr) {
      std::wprintf(L"not verified: no signer certificate\n");
    } else {
      const PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
      const std::wstring common_name = name_attribute(certificate, szOID_COMMON_NAME);
      const std::wstring organisation = name_attribute(certificate, szOID_ORGANIZATION_NAME);
      if (common_name == argv[2] && organisation == argv[2]) {
        std::wprintf(L"verified: %ls\n", common_name.c_str());
        status = kVerified;
      } else {
        std::wprintf(L"another signer: CN=%ls, O=%ls\n", common_name.c_str(), organisation.c_str());
        status = kAnotherSigner;
      }
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return status;
}
