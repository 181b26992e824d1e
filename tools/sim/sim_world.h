// What zemcom-sim's host and companion agree on beyond the library: how a frame describes the
// map, where the POIs are, and what the opaque records (target, coordinate query, reply,
// position) hold. The library copies all of these byte for byte; their meaning is the two
// programs' own, as it is between any host and its companion. A companion under test knows
// nothing of this; the sim companion relies on it only when told that its host is the sim host
// (--sim-host, which the sim host passes to the companions it starts).
#pragma once

#include <zemcom/zemcom.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zemcom::sim {

// The library starts the companion with exactly one argument, and the started program inherits
// the host's environment. The sim host leaves values there for the sim companion: the run's
// start on CLOCK_MONOTONIC (so both timelines count from the same moment), its own process id
// (so that the companion can tell a host that ended without HX_Exit_V01), and options for the
// companion, which is started as tarvex.exe with no command line of its own. A companion
// started any other way does without them.
inline constexpr const char* kEpochVariable = "ZEMCOM_SIM_EPOCH_NS";
inline constexpr const char* kHostPidVariable = "ZEMCOM_SIM_HOST_PID";
inline constexpr const char* kCompanionOptionsVariable = "ZEMCOM_SIM_COMPANION_OPTIONS";

inline constexpr std::uint32_t kHostVersion = 30100;
inline constexpr std::uint32_t kCompanionVersion = 20700;
inline constexpr char16_t kCompanionWindowTitle[] = u"Tarvex";

// The host's click code for a POI on its map.
inline constexpr std::uint32_t kPoiClickCode = 7;

// ---- The map -------------------------------------------------------------------------------

struct MapPoint {
  std::int32_t x;
  std::int32_t y;
};

inline bool operator==(const MapPoint& a, const MapPoint& b) { return a.x == b.x && a.y == b.y; }

// What a frame shows: a 480 x 272 screen, one metre per pixel, north up, centred on the
// vehicle, which drives east at 25 m/s. The frame's number travels with it.
struct MapView {
  std::uint32_t frame;
  MapPoint center;
  std::int32_t width;
  std::int32_t height;
};

inline constexpr std::int32_t kScreenWidth = 480;
inline constexpr std::int32_t kScreenHeight = 272;
inline constexpr double kSpeedMetresPerSecond = 25.0;
inline constexpr MapPoint kStart{5000, 3000};

inline MapView viewOfFrame(std::uint32_t frame, double framesPerSecond) {
  const auto driven =
      static_cast<std::int32_t>(std::lround(kSpeedMetresPerSecond * frame / framesPerSecond));
  return MapView{frame, MapPoint{kStart.x + driven, kStart.y}, kScreenWidth, kScreenHeight};
}

// The view in the frame's MapInfo, words 0 to 4; the other words stay 0.
inline MapInfo toMapInfo(const MapView& view) {
  MapInfo info{};
  info.words[0] = view.frame;
  info.words[1] = static_cast<std::uint32_t>(view.center.x);
  info.words[2] = static_cast<std::uint32_t>(view.center.y);
  info.words[3] = static_cast<std::uint32_t>(view.width);
  info.words[4] = static_cast<std::uint32_t>(view.height);
  return info;
}

inline MapView fromMapInfo(const MapInfo& info) {
  return MapView{
      info.words[0],
      MapPoint{static_cast<std::int32_t>(info.words[1]), static_cast<std::int32_t>(info.words[2])},
      static_cast<std::int32_t>(info.words[3]), static_cast<std::int32_t>(info.words[4])};
}

inline MapPoint toScreen(const MapView& view, MapPoint world) {
  return MapPoint{view.width / 2 + (world.x - view.center.x),
                  view.height / 2 - (world.y - view.center.y)};
}

inline MapPoint toWorld(const MapView& view, MapPoint screen) {
  return MapPoint{view.center.x + (screen.x - view.width / 2),
                  view.center.y - (screen.y - view.height / 2)};
}

inline bool onScreen(const MapView& view, MapPoint screen) {
  return screen.x >= 0 && screen.y >= 0 && screen.x < view.width && screen.y < view.height;
}

inline std::int32_t metresBetween(MapPoint a, MapPoint b) {
  return static_cast<std::int32_t>(std::lround(std::hypot(a.x - b.x, a.y - b.y)));
}

// ---- The POIs ------------------------------------------------------------------------------

struct Poi {
  const char* label;
  MapPoint world;
};

// The companion's POIs along the road; the host shows the first on its map, so its tap on it
// carries the POI's text of seven fields, each closed by '#'.
inline constexpr Poi kPois[] = {
    {"speed camera", {5150, 3020}},
    {"fuel station", {5260, 2980}},
    {"school zone", {5420, 3050}},
};
inline constexpr char16_t kTappedPoiText[] =
    u"Radar 50#Müllerstraße 12#Springfield#50#fixed#speed camera#eastbound#";

// ---- Commands ------------------------------------------------------------------------------

// A route target: the point tapped on the screen, the frame it was tapped in, and a name.
struct SimTarget {
  MapPoint screen;
  std::uint32_t frame;
  ZemUnit name[64];  // 0-terminated
};
static_assert(sizeof(SimTarget) <= sizeof(TargetRecord));

inline TargetRecord toTargetRecord(const SimTarget& target) {
  TargetRecord record{};
  std::memcpy(record.bytes, &target, sizeof target);
  return record;
}

inline SimTarget fromTargetRecord(const TargetRecord& record) {
  SimTarget target;
  std::memcpy(&target, record.bytes, sizeof target);
  target.name[63] = 0;
  return target;
}

// A coordinate query asks for the map point under a screen point of a given frame; the last
// word numbers the query. The host answers in replyX and replyY.
inline CoordinateQuery coordinateQuery(MapPoint screen, std::uint32_t frame,
                                       std::uint32_t sequence) {
  return CoordinateQuery{{static_cast<std::uint32_t>(screen.x),
                          static_cast<std::uint32_t>(screen.y), frame, sequence}};
}

inline MapPoint queriedScreenPoint(const CoordinateQuery& query) {
  return MapPoint{static_cast<std::int32_t>(query.words[0]),
                  static_cast<std::int32_t>(query.words[1])};
}

// ---- Positions -----------------------------------------------------------------------------

// A position report: the map point, the speed in km/h and the heading in degrees. The last
// word is left 0 (host start clears it).
inline PositionRecord toPositionRecord(MapPoint world, std::uint32_t kmh, std::uint32_t heading) {
  return PositionRecord{
      {static_cast<std::uint32_t>(world.x), static_cast<std::uint32_t>(world.y), kmh, heading, 0}};
}

}  // namespace zemcom::sim
