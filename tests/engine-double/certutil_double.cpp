// A test double of certutil.exe for the Wine prefix, whose own certutil is a
// stub: it does what "certutil -f -addstore Root FILE" does on Windows, adding
// the DER certificate in FILE to the machine's trusted root store through
// crypt32. Anything else fails with status 2. Each call is appended to
// certutil-calls.txt in the temporary folder.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  if (FILE* calls = _wfopen((std::wstring(temp) + L"certutil-calls.txt").c_str(), L"a")) {
    fwprintf(calls, L"%ls\n", GetCommandLineW());
    fclose(calls);
  }
  if (argc != 5 || std::wstring(argv[1]) != L"-f" || std::wstring(argv[2]) != L"-addstore" ||
      std::wstring(argv[3]) != L"Root") {
    std::fprintf(stderr, "certutil double: only -f -addstore Root FILE\n");
    return 2;
  }
  std::ifstream in(argv[4], std::ios::binary);
  std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store || der.empty()) return 1;
  const BOOL added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return added ? 0 : 1;
}
