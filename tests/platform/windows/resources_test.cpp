// The executable's resources, read back under Wine from this test program,
// which carries the same resources as the shell.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/build_config.h"
#include "platform/windows/known_folders.h"
#include "platform/windows/window.h"

namespace tevara {
namespace {

// Reads one string of the version record. The block name 000004B0 is made of the two translation
// words that VersionRecord checks at its end, 0x0000 and 0x04B0. The pointer from VerQueryValueW
// points into the block, so the text is copied out; a missing entry gives a marker that shows up
// in the failed comparison.
std::wstring version_value(const std::vector<char>& block, const wchar_t* name) {
  std::wstring query = std::wstring(L"\\StringFileInfo\\000004B0\\") + name;
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
      !value) {
    return L"<missing>";
  }
  return std::wstring(value);
}

TEST(WindowsResources, VersionRecord) {
  auto exe = platform::windows::executable_path();
  ASSERT_TRUE(exe.has_value());
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(exe->c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe->c_str(), 0, size, block.data()));
  EXPECT_EQ(version_value(block, L"CompanyName"), L"tevara");
  EXPECT_EQ(version_value(block, L"FileDescription"), L"Tevara");
  EXPECT_EQ(version_value(block, L"ProductName"), L"Tevara");
  // The empty wide literal joins with the narrow one and makes the whole text wide, which works
  // only while TEVARA_VERSION is a string literal.
  EXPECT_EQ(version_value(block, L"FileVersion"), L"" TEVARA_VERSION);
  EXPECT_EQ(version_value(block, L"ProductVersion"), L"" TEVARA_VERSION);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first, so MAKELONG(3, 0) is major 0, minor 3. These numbers are
  // written out and must be changed by hand with the version, unlike the strings above.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(3, 0));  // 0.3
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 3));  // .3.0
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(3, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 3));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // The length is in bytes: two words, so exactly one translation.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);
}

#pragma pack(push, 2)
// Packed to 2 bytes to match the resource, where an entry takes 14 bytes. Default alignment would
// pad it to 16, and every entry after the first would be read from the wrong place.
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
struct GroupIconHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

TEST(WindowsResources, IconGroupWithSixImages) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC group =
      FindResourceW(self, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  auto* header = static_cast<const GroupIconHeader*>(LockResource(LoadResource(self, group)));
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(header->count, 6);
  auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
  std::vector<int> sizes;
  for (int i = 0; i < header->count; ++i) {
    // The width is a single byte, so 256 does not fit and is stored as 0.
    sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
    EXPECT_EQ(entries[i].bit_count, 32) << i;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
  HICON icon = platform::windows::load_app_icon();
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  int expected = GetSystemMetrics(SM_CXICON) < 1 ? 32 : GetSystemMetrics(SM_CXICON);
  EXPECT_EQ(bitmap.bmWidth, expected);
  // GetIconInfo creates both bitmaps for the caller, who must delete them apart from the icon.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

TEST(WindowsResources, ManifestNamesOnlyCommonControls6) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(res, nullptr);
  // Resource data has no terminating zero, so the length comes from SizeofResource.
  std::string text(static_cast<const char*>(LockResource(LoadResource(self, res))),
                   SizeofResource(self, res));
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  std::size_t first = text.find("<dependentAssembly>");
  EXPECT_NE(first, std::string::npos);
  // Searching on from just past the first match shows that there is no second dependency.
  EXPECT_EQ(text.find("<dependentAssembly>", first + 1), std::string::npos);
  EXPECT_EQ(text.find("trustInfo"), std::string::npos);
  EXPECT_EQ(text.find("compatibility"), std::string::npos);
}

}  // namespace
}  // namespace tevara
