// What the exchange peers agree on: the frames the host paints and the requests the companion
// sends, numbered from 1, so that each side can check what it receives from the other.
#pragma once

#include <zemcom/zemcom.h>

#include <cstdint>
#include <cstring>

namespace exchange_peers {

inline constexpr std::int32_t kVolume = 42;

inline PaintInfo frameNumbered(std::uint32_t n) {
  PaintInfo info;
  std::memset(&info, 0, sizeof info);
  info.hostPaintValue1 = n;
  for (std::uint32_t w = 0; w < 12; ++w) info.mapInfo.words[w] = n * 16 + w;
  info.hostPaintValue2 = ~n;
  info.hostPaintValue3 = n * 3;
  info.hostPaintFlag = static_cast<std::uint8_t>(n & 1U);
  return info;
}

inline bool frameMatches(const StatusBlock& block, std::uint32_t n) {
  const PaintInfo info = frameNumbered(n);
  return block.hostPaintValue1 == n &&
         std::memcmp(&block.mapInfo, &info.mapInfo, sizeof(MapInfo)) == 0 &&
         block.hostPaintValue2 == info.hostPaintValue2 &&
         block.hostPaintValue3 == info.hostPaintValue3 && block.hostPaintFlag == info.hostPaintFlag;
}

// Request i: which command it is.
inline std::uint32_t commandCodeOf(std::uint32_t i) {
  switch (i % 4) {
    case 0:
      return ZEM_CMD_GET_COORDINATES;
    case 1:
      return ZEM_CMD_FOCUS_TO;
    case 2:
      return ZEM_CMD_TARGET_ADD;
    default:
      return ZEM_CMD_ROUTE_OPTIONS;
  }
}

inline unsigned char patternOf(std::uint32_t i) { return static_cast<unsigned char>(i * 7U + 1U); }

inline CoordinateQuery queryOf(std::uint32_t i) { return CoordinateQuery{{i, i + 1, 0, 0}}; }

// The host's answer to a coordinate query.
inline std::int32_t answerX(const CoordinateQuery& q) {
  return static_cast<std::int32_t>(q.words[0] * 2);
}
inline std::int32_t answerY(const CoordinateQuery& q) {
  return static_cast<std::int32_t>(q.words[1] * 3);
}

}  // namespace exchange_peers
