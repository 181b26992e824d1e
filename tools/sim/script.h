// The scripts of zemcom-sim: small text files, one statement a line, '#' to the end of a line
// is a comment, a text with spaces goes in double quotes (\" and \\ inside). docs/sim.md
// describes both languages.
//
// A host script says what the host does after which frame, and how it answers commands:
//     frames 300                      fps 60
//     at 10 position                  at 10 position 5100 3000 90 0 0
//     at 20 poi-tap 7 "Radar 50#Main St 1#Springfield#50#fixed#speed camera#east#"
//     at 25 poi-tap 7 120 80 "..."    at 30 map-tap 120 200
//     at 40 green on                  at 50 green off
//     at 90 crash                     (ends there without HX_Exit_V01)
//     reply any result 1 delay 0      reply 9 result 1 delay 20 x 5 y 6
//     dropped-positions lose          (default: resend after the next frame)
//
// A companion script says which requests the companion sends, in order:
//     on poi-tap target-add coordinates route-calculate coordinates*200
//     at turn 10 monitoring-on refresh-map
#pragma once

#include <zemcom/zemcom.h>

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace zemcom::sim {

enum class HostAction { position, poiTap, mapTap, greenOn, greenOff, crash };

struct HostStep {
  std::uint32_t afterFrame = 0;  // from 1
  HostAction action = HostAction::position;
  std::uint32_t code = 0;                  // poi-tap
  std::optional<std::int32_t> x, y;        // taps; a poi-tap without them taps the sim's POI
  std::u16string text;                     // poi-tap
  std::optional<PositionRecord> position;  // without: the vehicle's position in that frame
};

// How the host answers the commands of one code (or of any code).
struct ReplyRule {
  std::optional<std::uint32_t> code;  // none: any code
  std::uint8_t result = 1;
  std::uint32_t delayMs = 0;
  std::optional<std::int32_t> x, y;  // none: the sim host's own answer
};

struct HostScript {
  std::optional<std::uint32_t> frames;
  std::optional<double> framesPerSecond;
  std::vector<HostStep> steps;     // in frame order; steps after one frame in the order given
  std::vector<ReplyRule> replies;  // the first that matches a command answers it
  bool resendDroppedPositions = true;
};

enum class Request {
  targetClear,
  targetAdd,
  routeOptions,
  routeCalculate,
  routeShow,
  focusTo,
  monitoringOn,
  monitoringOff,
  coordinates,
  shutDown,
  refreshMap,
};

struct RequestStep {
  Request request = Request::refreshMap;
  std::uint32_t times = 1;  // name*N sends it N times in a row
};

struct TurnRequests {
  std::uint32_t afterTurn = 0;  // from 1: after the companion's n-th turn
  std::vector<RequestStep> requests;
};

struct CompanionScript {
  std::vector<RequestStep> onPoiTap;
  std::vector<TurnRequests> atTurn;  // in turn order
};

struct ScriptError {
  int line = 0;  // 0: not tied to a line
  std::string message;
};

// Parses a script; on a fault, `error` says where and what, and the result is empty.
std::optional<HostScript> parseHostScript(std::istream& in, ScriptError& error);
std::optional<CompanionScript> parseCompanionScript(std::istream& in, ScriptError& error);

// What the sim host does without a script, over `frames` frames (at least kMinimumFrames):
// positions, a POI tap, a map tap and the green state on and off, spread over the run, no two
// after the same frame, and never a position right after a notice.
HostScript defaultHostScript(std::uint32_t frames);
inline constexpr std::uint32_t kMinimumFrames = 30;

// What the sim companion does without a script: on each POI tap it makes the POI the route's
// target, asks for its map point, has the route calculated, then measures 200 round trips.
CompanionScript defaultCompanionScript();

// How many requests a companion with `companion` sends while a host runs `host`: each POI tap
// brings the tap's requests. None when the companion also sends after given turns, whose count
// depends on how many turns the run gives.
std::optional<std::uint32_t> requestsDuringRun(const HostScript& host,
                                               const CompanionScript& companion);

// The export that a request calls ("PLUGIN_Target_Add").
const char* exportNameOf(Request request);
// The request that sends a command code, for the host's timeline.
const char* requestNameOfCode(std::uint32_t code);

}  // namespace zemcom::sim
