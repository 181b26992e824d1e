// The shared block as programs that we do not build see it: every field is written through the
// exported entry points and read back from the whole-block copy as bytes at the offsets of the
// format, written out here as numbers rather than taken from the header's structs. So a build
// whose structs were laid out otherwise (a processor that aligns some type differently, a
// compiler's packing) fails here, whatever its own static checks say; the test runs on every
// processor the library is built for.
//
// The library is loaded at run time after the test has isolated its named objects, so its
// load-time attach meets only this test's objects, and the block is new.
#include <gtest/gtest.h>
#include <zemcom/zemcom.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/isolated_objects.h"
#include "support/loaded_library.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The fixed offsets of the format.
constexpr std::size_t kBlockSize = 3184;
constexpr std::size_t kHostPaintValue1 = 0;
constexpr std::size_t kHostPaintValue2 = 4;
constexpr std::size_t kHostPaintValue3 = 8;
constexpr std::size_t kMapInfo = 16;   // 48 bytes
constexpr std::size_t kPosition = 64;  // 20 bytes
constexpr std::size_t kHostRunning = 84;
constexpr std::size_t kNoticeCounter = 88;
constexpr std::size_t kClickX = 92;
constexpr std::size_t kClickY = 96;
constexpr std::size_t kChangeCounter = 100;
constexpr std::size_t kCompanionWaiting = 104;
constexpr std::size_t kHostPaintFlag = 108;
constexpr std::size_t kClickCode = 112;
constexpr std::size_t kClickText = 116;  // 500 units
constexpr std::size_t kModuleVersion = 1116;
constexpr std::size_t kCompanionVersion = 1120;
constexpr std::size_t kHostVersion = 1124;
constexpr std::size_t kVolume = 1128;
constexpr std::size_t kSpeaking = 1132;
constexpr std::size_t kCommandCode = 1136;
constexpr std::size_t kCommandTarget = 1144;  // 464 bytes
constexpr std::size_t kCommandParam = 1688;
constexpr std::size_t kReplyArea = 1696;  // 480 bytes: replyX at +464, replyY +468, result +472
constexpr std::size_t kMonitoringActive = 2176;
constexpr std::size_t kTargetWindow = 2180;
constexpr std::size_t kExecutablePath = 2184;  // 500 units

template <typename T>
T at(const Bytes& block, std::size_t offset) {
  T value{};
  std::memcpy(&value, block.data() + offset, sizeof value);
  return value;
}

Bytes range(const Bytes& block, std::size_t offset, std::size_t size) {
  return {block.begin() + static_cast<std::ptrdiff_t>(offset),
          block.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

Bytes bytesOf(const void* record, std::size_t size) {
  const auto* first = static_cast<const unsigned char*>(record);
  return {first, first + size};
}

// A recognisable pattern of `size` bytes, different for each `seed`.
Bytes pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + 7 * i);
  return bytes;
}

class BlockLayoutAbiTest : public zemcom::test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    library_.emplace(ZEMCOM_LIBRARY_PATH);
    ASSERT_TRUE(library_->loaded()) << library_->error();
    presence_.emplace(ZEMCOM_PRESENCE_PATH);
    ASSERT_TRUE(presence_->loaded()) << presence_->error();
  }

  template <typename Fn>
  Fn entry(const char* symbol) {
    auto* address = library_->symbol(symbol);
    EXPECT_NE(address, nullptr) << symbol;
    return reinterpret_cast<Fn>(address);
  }

  // The whole block, as the companion's status query copies it.
  Bytes block() {
    const auto status = entry<StatusBlock(ZEM_CALL*)(std::uint32_t, std::uint32_t, std::uint32_t)>(
        "TARVEX_GetStatus_V01");
    const StatusBlock copy = status(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
    Bytes bytes(sizeof copy);
    std::memcpy(bytes.data(), &copy, sizeof copy);
    return bytes;
  }

  std::optional<zemcom::test::LoadedLibrary> library_;
  std::optional<zemcom::test::LoadedLibrary> presence_;
};

TEST_F(BlockLayoutAbiTest, NewBlockHoldsItsStartValuesAtTheirOffsetsAndZerosElsewhere) {
  const Bytes start = block();
  ASSERT_EQ(start.size(), kBlockSize);
  EXPECT_EQ(at<std::uint32_t>(start, kModuleVersion), ZEM_MODULE_VERSION);
  EXPECT_EQ(at<std::int32_t>(start, kVolume), -1);
  // Every other byte is 0: hostRunning, changeCounter, companionWaiting, the first unit of
  // clickText, monitoringActive and targetWindow among them.
  Bytes expected(kBlockSize, 0);
  std::memcpy(expected.data() + kModuleVersion, &start[kModuleVersion], 4);
  std::memcpy(expected.data() + kVolume, &start[kVolume], 4);
  EXPECT_EQ(start, expected);
}

TEST_F(BlockLayoutAbiTest, EveryFieldWrittenThroughTheExportsLiesAtItsOffset) {
  // A companion's window exists, so the host's taps start nothing.
  const ZemUnit title[] = {u'T', u'a', u'r', u'v', u'e', u'x', 0};
  using Announce = void*(ZEM_CALL*)(const ZemUnit*);
  void* window = reinterpret_cast<Announce>(presence_->symbol("zem_announce_window"))(title);
  ASSERT_NE(window, nullptr);

  // A frame, before the notices (a position is dropped from a notice until the next frame).
  PaintInfo frame{};
  frame.hostPaintValue1 = 0x11223344U;
  const Bytes mapInfo = pattern(sizeof(MapInfo), 1);
  std::memcpy(&frame.mapInfo, mapInfo.data(), mapInfo.size());
  frame.hostPaintValue2 = 0x55667788U;
  frame.hostPaintValue3 = 0x99AABBCCU;
  frame.hostPaintFlag = 1;
  entry<void(ZEM_CALL*)(const PaintInfo*)>("HX_StartExternalPaintNow_V01")(&frame);
  PositionRecord position{};
  const Bytes positionBytes = pattern(sizeof position, 2);
  std::memcpy(&position, positionBytes.data(), positionBytes.size());
  entry<void(ZEM_CALL*)(PositionRecord)>("HX_SetPosition")(position);
  ClickRecord tap{};
  tap.clickCode = 0x0BADF00DU;
  const char16_t text[] = u"one#two#three#four#five#six#seven#";
  std::memcpy(tap.clickText, text, sizeof text);
  const std::int32_t x = -123456;
  const std::int32_t y = 654321;
  entry<void(ZEM_CALL*)(const ClickRecord*, const std::int32_t*, const std::int32_t*)>(
      "HX_Notify_Click_V02")(&tap, &x, &y);
  const Bytes afterTap = block();
  entry<void(ZEM_CALL*)(std::uint32_t)>("HX_ShowGreenState")(1);

  const std::int32_t volume = 0x01020304;
  entry<void(ZEM_CALL*)(const std::int32_t*)>("HX_SetVolume")(&volume);
  entry<void(ZEM_CALL*)()>("HX_SpeakOutStart")();
  const std::uint32_t hostVersion = 0xA1A2A3A4U;
  entry<void(ZEM_CALL*)(const std::uint32_t*)>("HX_SetVersion")(&hostVersion);
  const std::uint32_t companionVersion = 0xB1B2B3B4U;
  entry<void(ZEM_CALL*)(const std::uint32_t*)>("PLUGIN_SetVersion")(&companionVersion);
  const std::uint32_t targetWindow = 0xC1C2C3C4U;
  entry<void(ZEM_CALL*)(const std::uint32_t*)>("HX_SetTargetWindowHandle")(&targetWindow);
  const ZemUnit path[] = {u'\\', u'S', u'D', u'\\', u't', u'a', u'r', u'v', u'e', u'x', 0};
  entry<void(ZEM_CALL*)(const ZemUnit*)>("HX_SetPathToExecuteable")(path);

  // Two requests served by a host command thread of this process: a focus with its target and
  // parameter, and monitoring on (which sets its flag as it is sent).
  TargetRecord target{};
  const Bytes targetBytes = pattern(sizeof target, 3);
  std::memcpy(&target, targetBytes.data(), targetBytes.size());
  const std::uint32_t param = 0xD1D2D3D4U;
  ReplyArea reply{};
  const Bytes replyBytes = pattern(sizeof reply, 4);
  std::memcpy(&reply, replyBytes.data(), replyBytes.size());
  const auto handler =
      entry<void(ZEM_CALL*)(CommandArea*, std::uint32_t, const ReplyArea*)>("HX_CommandHandler");
  std::array<CommandArea, 3> received{};
  std::thread commandThread([&] {
    for (auto& next : received) handler(&next, 0, &reply);  // the last one until host end
  });
  const std::int32_t focused =
      entry<std::int32_t(ZEM_CALL*)(const TargetRecord*, const std::uint32_t*)>("PLUGIN_Focus_To")(
          &target, &param);
  const Bytes afterFocus = block();
  const std::int32_t monitoring = entry<std::int32_t(ZEM_CALL*)()>("PLUGIN_Monitoring_Activated")();
  const Bytes all = block();
  entry<void(ZEM_CALL*)()>("HX_Exit_V01")();
  commandThread.join();
  reinterpret_cast<void(ZEM_CALL*)(void*)>(presence_->symbol("zem_withdraw_window"))(window);
  EXPECT_EQ(focused, 1);
  EXPECT_EQ(monitoring, 1);

  EXPECT_EQ(at<std::uint32_t>(all, kHostPaintValue1), 0x11223344U);
  EXPECT_EQ(at<std::uint32_t>(all, kHostPaintValue2), 0x55667788U);
  EXPECT_EQ(at<std::uint32_t>(all, kHostPaintValue3), 0x99AABBCCU);
  EXPECT_EQ(range(all, kMapInfo, 48), mapInfo);
  EXPECT_EQ(at<std::uint8_t>(all, kHostPaintFlag), 1);
  EXPECT_EQ(range(all, kPosition, 20), positionBytes);
  // The tap, before the green state took its code.
  EXPECT_EQ(at<std::int32_t>(afterTap, kClickX), x);
  EXPECT_EQ(at<std::int32_t>(afterTap, kClickY), y);
  EXPECT_EQ(at<std::uint32_t>(afterTap, kClickCode), 0x0BADF00DU);
  EXPECT_EQ(range(afterTap, kClickText, sizeof text), bytesOf(text, sizeof text));
  // Frame, tap and green state each raised the counter; the notice counter is the last
  // notice's.
  EXPECT_EQ(at<std::int32_t>(afterTap, kChangeCounter), 2);
  EXPECT_EQ(at<std::int32_t>(afterTap, kNoticeCounter), 2);
  EXPECT_EQ(at<std::uint32_t>(all, kClickCode), ZEM_CLICK_GREEN_ON);
  EXPECT_EQ(at<std::int32_t>(all, kChangeCounter), 3);
  EXPECT_EQ(at<std::int32_t>(all, kNoticeCounter), 3);
  EXPECT_EQ(at<std::uint8_t>(all, kCompanionWaiting), 0);
  EXPECT_EQ(at<std::uint8_t>(all, kHostRunning), 0);

  EXPECT_EQ(at<std::uint32_t>(all, kModuleVersion), ZEM_MODULE_VERSION);
  EXPECT_EQ(at<std::uint32_t>(all, kCompanionVersion), companionVersion);
  EXPECT_EQ(at<std::uint32_t>(all, kHostVersion), hostVersion);
  EXPECT_EQ(at<std::int32_t>(all, kVolume), volume);
  EXPECT_EQ(at<std::uint8_t>(all, kSpeaking), 1);
  EXPECT_EQ(at<std::uint32_t>(all, kTargetWindow), targetWindow);
  EXPECT_EQ(range(all, kExecutablePath, sizeof path), bytesOf(path, sizeof path));

  // The focus request's command, then monitoring's code (6) over it (a request without a record
  // leaves the record as the last one left it), as the host's command thread received them.
  EXPECT_EQ(at<std::uint32_t>(afterFocus, kCommandCode), 5U);
  EXPECT_EQ(at<std::uint32_t>(all, kCommandCode), 6U);
  EXPECT_EQ(range(all, kCommandTarget, 464), targetBytes);
  EXPECT_EQ(at<std::uint32_t>(all, kCommandParam), param);
  EXPECT_EQ(range(all, kCommandCode, 560), bytesOf(&received[1], sizeof received[1]));
  EXPECT_EQ(at<std::uint8_t>(all, kMonitoringActive), 1);
  EXPECT_EQ(range(all, kReplyArea, 480), replyBytes);
}

}  // namespace
