// Receipt jobs through the Windows print spooler: one RAW job per print.
#include <windows.h>
#include <winspool.h>

#include <climits>
#include <cwchar>
#include <optional>
#include <string_view>

#include "spooler/printer_name.h"
#include "spooler/spooler.h"

namespace tevara::spooler {
namespace {

// UTF-8 to UTF-16; nothing for bytes that are not valid UTF-8.
std::optional<std::wstring> to_wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(utf8.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length) !=
      length)
    return std::nullopt;
  return wide;
}

// UTF-16 to UTF-8; nothing for text that is not valid UTF-16.
std::optional<std::string> to_utf8(const wchar_t* wide) {
  if (wide[0] == L'\0') return std::string();
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, utf8.data(), length, nullptr,
                          nullptr) != length)
    return std::nullopt;
  utf8.pop_back();  // the terminating NUL
  return utf8;
}

class WinspoolSpooler final : public Spooler {
 public:
  Status print_raw(const std::optional<std::string>& printer,
                   std::span<const std::uint8_t> bytes) override {
    // 1. The trimmed name, or the default printer.
    std::wstring name;
    if (const std::optional<std::string> chosen = chosen_printer_name(printer)) {
      std::optional<std::wstring> wide = to_wide(*chosen);
      // A name that is not text, or that a NUL would cut short, names no printer.
      if (!wide || wide->find(L'\0') != std::wstring::npos) return fail("printer_unavailable");
      name = std::move(*wide);
    } else {
      DWORD needed = 0;
      GetDefaultPrinterW(nullptr, &needed);
      if (needed == 0) return fail("no_printer");
      std::wstring buffer(needed, L'\0');
      if (!GetDefaultPrinterW(buffer.data(), &needed)) return fail("no_printer");
      buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
      name = std::move(buffer);
    }
    // 2. Open it.
    HANDLE handle = nullptr;
    if (!OpenPrinterW(name.data(), &handle, nullptr)) return fail("printer_unavailable");

    // 3. Start the RAW job.
    wchar_t document_name[] = L"Tevara receipt";
    wchar_t data_type[] = L"RAW";
    DOC_INFO_1W doc{};
    doc.pDocName = document_name;
    doc.pOutputFile = nullptr;
    doc.pDatatype = data_type;
    if (StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc)) == 0) {
      ClosePrinter(handle);
      return fail("print_failed");
    }
    // 4. Start the page.
    if (!StartPagePrinter(handle)) {
      EndDocPrinter(handle);
      ClosePrinter(handle);
      return fail("print_failed");
    }
    // 5. One write with the whole stream (its count is 32 bits wide: a
    // longer stream counts as a failed write).
    const bool fits = bytes.size() <= 0xFFFFFFFFu;
    const DWORD length = static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    const bool wrote =
        fits && WritePrinter(handle, const_cast<std::uint8_t*>(bytes.data()), length, &written);
    // 6. End the page and the job whatever the write gave.
    EndPagePrinter(handle);
    EndDocPrinter(handle);
    // 8. Close the printer.
    ClosePrinter(handle);
    // 7. Success only when the spooler took every byte.
    if (!wrote || written != length) return fail("print_failed");
    return {};
  }

  std::vector<std::string> list_printers() override {
    std::vector<std::string> names;
    constexpr DWORD kFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD returned = 0;
    EnumPrintersW(kFlags, nullptr, 4, nullptr, 0, &needed, &returned);
    if (needed == 0) return names;
    // Zero-filled and 8-byte aligned, as PRINTER_INFO_4W entries need.
    std::vector<std::uint64_t> buffer((static_cast<std::size_t>(needed) + 7) / 8, 0);
    returned = 0;
    if (!EnumPrintersW(kFlags, nullptr, 4, reinterpret_cast<LPBYTE>(buffer.data()),
                       static_cast<DWORD>(buffer.size() * 8), &needed, &returned))
      return names;
    const auto* entries = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
      if (entries[i].pPrinterName == nullptr) continue;
      if (std::optional<std::string> utf8 = to_utf8(entries[i].pPrinterName))
        names.push_back(std::move(*utf8));
    }
    return names;
  }
};

}  // namespace

std::unique_ptr<Spooler> make_system_spooler() {
  return std::make_unique<WinspoolSpooler>();
}

}  // namespace tevara::spooler
