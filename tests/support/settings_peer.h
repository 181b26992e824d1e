// The settings peer (tests/process/settings_peer.cpp): the values its roles leave in the block,
// shared by the peer and the tests that read them back (through zemcom-inspect, for one).
#pragma once

#include <cstdint>

namespace zemcom::test::settings_values {

inline constexpr std::int32_t kVolume = 42;
inline constexpr std::uint32_t kHostVersion = 5;
inline constexpr std::uint32_t kCompanionVersion = 7;
inline constexpr std::uint32_t kTargetWindow = 0x00C0FFEE;  // 12648430
// A device path with a character beyond ASCII, to show the text comes out as UTF-8.
inline constexpr char16_t kPath[] = u"\\Storage Card\\K\u00e5re\\tarvex.exe";
inline constexpr char kPathAsJson[] = "\\\\Storage Card\\\\K\xc3\xa5re\\\\tarvex.exe";

}  // namespace zemcom::test::settings_values
