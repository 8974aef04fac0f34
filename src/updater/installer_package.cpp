#include "updater/installer_package.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

namespace tevara::updater {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool ends_with_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

InstallerKind installer_kind(std::span<const std::uint8_t> b) {
  if (starts_with(b, {'M', 'Z'})) return InstallerKind::kSetupProgram;
  if (starts_with(b, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    return InstallerKind::kWindowsInstaller;
  }
  if (starts_with(b, {'P', 'K', 3, 4}) || starts_with(b, {'P', 'K', 5, 6}) ||
      starts_with(b, {'P', 'K', 7, 8}) || starts_with(b, {'P', 'K', '0', '0', 'P', 'K', 3, 4})) {
    return InstallerKind::kZip;
  }
  constexpr std::string_view kDeb = "!<arch>\ndebian-binary ";
  if (b.size() >= kDeb.size() && std::equal(kDeb.begin(), kDeb.end(), b.begin())) {
    return InstallerKind::kDebianPackage;
  }
  return InstallerKind::kUnknown;
}

Result<Installer> installer_from_zip(std::span<const std::uint8_t> archive) {
  zip_error_t error;
  zip_error_init(&error);
  // The source only borrows the bytes (freep = 0).
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return fail(Code::bad_archive);
  }
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (zip == nullptr) {
    zip_source_free(source);
    return fail(Code::bad_archive);
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(zip, [](zip_t* z) { zip_discard(z); });

  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) continue;
    const std::string_view name(st.name);
    InstallerKind wanted;
    if (ends_with_ci(name, ".exe")) {
      wanted = InstallerKind::kSetupProgram;
    } else if (ends_with_ci(name, ".msi")) {
      wanted = InstallerKind::kWindowsInstaller;
    } else {
      continue;
    }
    if (st.size > kMaxInstallerBytes) continue;
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) continue;
    // The buffer grows with the bytes actually inflated, never with the size
    // the archive announces; one byte more than announced is a lying header.
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(64 * 1024);
    bool exact = true;
    for (;;) {
      const zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
      if (n == 0) break;
      if (n < 0 || bytes.size() + static_cast<zip_uint64_t>(n) > st.size) {
        exact = false;
        break;
      }
      bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    exact = exact && bytes.size() == st.size;
    const bool closed = zip_fclose(file) == 0;  // checks the CRC
    if (!exact || !closed) continue;
    if (installer_kind(bytes) != wanted) continue;
    return Installer{wanted, std::move(bytes)};
  }
  return fail(Code::no_installer_in_archive);
}

std::string quote_argument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  // Backslashes are doubled before a quote and before the closing quote.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::vector<std::string> setup_parameters(InstallMode mode,
                                          const std::vector<std::string>& own_arguments,
                                          const std::vector<std::string>& installer_args) {
  std::vector<std::string> out;
  if (mode == InstallMode::kPassive) out.push_back("/P");
  if (mode == InstallMode::kQuiet) out.push_back("/S");
  out.push_back("/UPDATE");
  if (mode != InstallMode::kBasicUi) out.push_back("/R");
  out.push_back("/ARGS");
  for (const std::string& a : own_arguments) out.push_back(quote_argument(a));
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  return out;
}

std::vector<std::string> msi_parameters(const std::filesystem::path& package, InstallMode mode,
                                        const std::vector<std::string>& own_arguments,
                                        const std::vector<std::string>& installer_args) {
  const std::u8string path = package.u8string();
  std::vector<std::string> out = {"/i", "\"" + std::string(path.begin(), path.end()) + "\""};
  out.push_back(mode == InstallMode::kPassive ? "/passive"
                : mode == InstallMode::kQuiet ? "/quiet"
                                              : "/qb+");
  out.push_back("/promptrestart");
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  out.push_back("AUTOLAUNCHAPP=True");
  // A double quote inside a property value is written twice.
  std::string args;
  for (const std::string& a : own_arguments) {
    if (!args.empty()) args += ' ';
    args += quote_argument(a);
  }
  std::string escaped;
  for (char c : args) {
    escaped += c;
    if (c == '"') escaped += '"';
  }
  out.push_back("LAUNCHAPPARGS=\"" + escaped + "\"");
  return out;
}

}  // namespace tevara::updater
