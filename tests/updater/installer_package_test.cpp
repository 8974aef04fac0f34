#include "updater/installer_package.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "test_support.h"

// The largest single allocation of this test program, so that a test can
// show that a size written inside an input decides no allocation.
namespace {
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

// GCC takes the replaced pair for a mismatch once it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  std::size_t seen = g_largest_allocation.load();
  while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tevara::updater {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

const std::string kMsiMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

TEST(InstallerPackage, KindFromTheFirstBytes) {
  struct Case {
    std::string head;
    InstallerKind kind;
  } cases[] = {
      {"MZ\x90\x00", InstallerKind::kSetupProgram},
      {"MZ", InstallerKind::kSetupProgram},
      {kMsiMagic + "rest", InstallerKind::kWindowsInstaller},
      {kMsiMagic.substr(0, 7), InstallerKind::kUnknown},
      {"PK\x03\x04", InstallerKind::kZip},
      {"PK\x05\x06", InstallerKind::kZip},
      {"PK\x07\x08", InstallerKind::kZip},
      {"PK00PK\x03\x04", InstallerKind::kZip},
      {"PK00PK\x05\x06", InstallerKind::kUnknown},
      {"PK\x01\x02", InstallerKind::kUnknown},
      {"M", InstallerKind::kUnknown},
      {"mz", InstallerKind::kUnknown},
      {"#!/bin/sh", InstallerKind::kUnknown},
      {"!<arch>\ndebian-binary   1765000000  0     0     100644  4         `\n2.0\n",
       InstallerKind::kDebianPackage},
      {"!<arch>\ncontrol.tar.xz  ", InstallerKind::kUnknown},
      {"!<arch>\ndebian-binary", InstallerKind::kUnknown},
      {"", InstallerKind::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(installer_kind(bytes(c.head)), c.kind) << c.head;
}

TEST(InstallerPackage, FindsTheInstallerInAnArchive) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    InstallerKind kind;  // kUnknown: none found
    std::string content;
  } cases[] = {
      {"setup program after other files",
       {{"readme.txt", "MZ not this"},
        {"../../evil.exe", "not a program"},
        {"bin/Setup.EXE", "MZsetup"}},
       InstallerKind::kSetupProgram,
       "MZsetup"},
      {"first matching entry wins",
       {{"a.msi", kMsiMagic + "package"}, {"b.exe", "MZb"}},
       InstallerKind::kWindowsInstaller,
       kMsiMagic + "package"},
      {"magic must match the name",
       {{"x.exe", kMsiMagic}, {"x.msi", "MZ"}},
       InstallerKind::kUnknown,
       ""},
      {"name only contains .exe",
       {{"setup.exe.txt", "MZ"}, {"setup.exe/", "MZ"}},
       InstallerKind::kUnknown,
       ""},
      {"empty archive", {}, InstallerKind::kUnknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> archive = test::make_zip(c.entries, dir);
    EXPECT_EQ(installer_kind(archive), InstallerKind::kZip);
    const Result<Installer> found = installer_from_zip(archive);
    ASSERT_EQ(found.ok(), c.kind != InstallerKind::kUnknown);
    if (found.ok()) {
      EXPECT_EQ(found->kind, c.kind);
      EXPECT_EQ(found->bytes, bytes(c.content));
    }
  }
  EXPECT_FALSE(installer_from_zip(bytes("PK\x03\x04 broken")).ok());
  // A damaged entry (its CRC no longer matches) is not used.
  std::vector<std::uint8_t> archive = test::make_zip({{"s.exe", "MZ0123456789"}}, dir);
  const std::string text(archive.begin(), archive.end());
  const std::size_t at = text.find("MZ0123");
  ASSERT_NE(at, std::string::npos);
  archive[at + 5] ^= 1;
  EXPECT_FALSE(installer_from_zip(archive).ok());
}

std::vector<std::uint8_t> from_base64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

// Archives found by fuzzing: the memory used grows with the bytes inflated,
// never with the sizes the archive announces.
TEST(InstallerPackage, AnnouncedSizesDecideNoAllocation) {
  struct Case {
    const char* what;
    std::string archive;  // base64
  } cases[] = {
      {"central directory announces 1.9 GB for a 9-byte setup program",
       "UEsDBBQAAAAAAOwykF2DFtyMAQAAAAEAAAAKAAAAcmVhZG1lLnR4dHhQSwMEFAAAAAAA7DKQXeHIxQEJAAAACQAA"
       "ABAAAABUZXZhcmEtU2V0dXAuRVhFTVqQAHNldHVwUEsBAhQDFAAAAAAA7DKQXYMW3IwBAAAAAQAAAAoAAAAAAAAA"
       "AAAAAIABAAAAAHJlYWRtZS50eHRQSwECFAMUAAAAAADsMpBd4cjFAQkAAAAJAP9zEAAAAAAAAAAAAAAAgAEpAAAA"
       "VGV2YXJhLVNldHVwLkVYRVBLBQYAAAAAAgACAHYAAABgAAAAAAA="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> archive = from_base64(c.archive);
    ASSERT_EQ(installer_kind(archive), InstallerKind::kZip);
    g_largest_allocation = 0;
    const Result<Installer> found = installer_from_zip(archive);
    EXPECT_FALSE(found.ok());
    EXPECT_LT(g_largest_allocation.load(), std::size_t{1} << 20);
  }
}

TEST(InstallerPackage, QuotingForTheWindowsCommandLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"--flag=1", "--flag=1"},
      {"C:\\path\\x", "C:\\path\\x"},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_argument(in), out) << in;
}

std::string join(const std::vector<std::string>& parts) {
  platform::InstallerCommand command;
  command.parameters = parts;
  return command.joined();
}

TEST(InstallerPackage, SetupProgramParameters) {
  EXPECT_EQ(join(setup_parameters(InstallMode::kPassive, {}, {})), "/P /UPDATE /R /ARGS");
  EXPECT_EQ(join(setup_parameters(InstallMode::kQuiet, {}, {})), "/S /UPDATE /R /ARGS");
  EXPECT_EQ(join(setup_parameters(InstallMode::kBasicUi, {}, {})), "/UPDATE /ARGS");
  EXPECT_EQ(join(setup_parameters(InstallMode::kPassive, {"--x", "a b"}, {"/D=1", "/E"})),
            "/P /UPDATE /R /ARGS --x \"a b\" /D=1 /E");
}

TEST(InstallerPackage, WindowsInstallerParameters) {
  EXPECT_EQ(join(msi_parameters("C:\\Temp\\t\\tevara-setup.msi", InstallMode::kPassive, {}, {})),
            "/i \"C:\\Temp\\t\\tevara-setup.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(join(msi_parameters("p.msi", InstallMode::kQuiet, {"--a", "b c"}, {"X=1"})),
            "/i \"p.msi\" /quiet /promptrestart X=1 AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--a \"\"b c\"\"\"");
  EXPECT_EQ(join(msi_parameters("p.msi", InstallMode::kBasicUi, {}, {})),
            "/i \"p.msi\" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

}  // namespace
}  // namespace tevara::updater
