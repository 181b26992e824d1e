// The DLLs carry a version resource that Windows reads (Explorer's Details tab, installers,
// crash reports): the build's version as file and product version, and a description.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/windows_api.h"

#include <winver.h>

namespace {

// Reads a DLL's version resource into a byte buffer and compares what it holds with the build's
// version macros. of() fills the buffer; fixed() and text() look values up in it, so the pointer
// from fixed() is good only while its VersionInfo lives, whereas text() hands out a copy. The test
// runs the same checks on both DLLs, numbers against packed() and strings against wide().
struct VersionInfo {
  std::vector<unsigned char> data;

  static std::optional<VersionInfo> of(const std::string& path) {
    std::wstring wide;
    for (const char c : path) wide.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(wide.c_str(), &ignored);
    // Size 0 is how Windows reports a failure here, a file without a version resource included.
    if (size == 0) return std::nullopt;
    VersionInfo info{std::vector<unsigned char>(size)};
    if (!::GetFileVersionInfoW(wide.c_str(), 0, size, info.data.data())) return std::nullopt;
    return info;
  }

  [[nodiscard]] const VS_FIXEDFILEINFO* fixed() const {
    void* value = nullptr;
    UINT length = 0;
    // The length check comes before the cast, so a shorter block is never read as the full
    // structure.
    if (!::VerQueryValueW(data.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
      return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  // A string of the US English, Unicode table; nothing when it is missing.
  [[nodiscard]] std::optional<std::wstring> text(const wchar_t* name) const {
    // The eight digits are the language 0409 followed by the code page 04B0; strings under another
    // pair are not found.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0)
      return std::nullopt;
    return std::wstring(static_cast<const wchar_t*>(value));
  }
};

// Version 1.2.3 gives 0x0001000200030000: 16 bits for each part, the unused fourth part zero. A
// part above 65535 would spill into its neighbour.
std::uint64_t packed(unsigned major, unsigned minor, unsigned patch) {
  return (std::uint64_t{major} << 48) | (std::uint64_t{minor} << 32) | (std::uint64_t{patch} << 16);
}

std::wstring wide(const char* text) { return std::wstring(text, text + std::string(text).size()); }

struct Library {
  const char* path;
  const wchar_t* fileName;
};

TEST(VersionResourceTest, EachDllGivesTheBuildsVersionAndADescription) {
  for (const Library& library : {Library{ZEMCOM_LIBRARY_PATH, L"ZEMCOM.dll"},
                                 Library{ZEMCOM_PRESENCE_PATH, L"zemcom_presence.dll"}}) {
    SCOPED_TRACE(library.path);
    const auto info = VersionInfo::of(library.path);
    ASSERT_TRUE(info) << "no version resource";
    const VS_FIXEDFILEINFO* fixed = info->fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    const std::uint64_t expected =
        packed(ZEMCOM_VERSION_MAJOR_PART, ZEMCOM_VERSION_MINOR_PART, ZEMCOM_VERSION_PATCH_PART);
    // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is
    // undefined.
    EXPECT_EQ((std::uint64_t{fixed->dwFileVersionMS} << 32) | fixed->dwFileVersionLS, expected);
    EXPECT_EQ((std::uint64_t{fixed->dwProductVersionMS} << 32) | fixed->dwProductVersionLS,
              expected);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    // A missing string is an empty optional, which equals no text, so it fails the check without
    // being dereferenced.
    EXPECT_EQ(info->text(L"FileVersion"), wide(ZEMCOM_VERSION_TEXT));
    EXPECT_EQ(info->text(L"ProductVersion"), wide(ZEMCOM_VERSION_TEXT));
    EXPECT_EQ(info->text(L"ProductName"), std::wstring(L"zemcom"));
    EXPECT_EQ(info->text(L"OriginalFilename"), std::wstring(library.fileName));
    const auto description = info->text(L"FileDescription");
    ASSERT_TRUE(description);
    EXPECT_GT(description->size(), 10U);
  }
}

}  // namespace
