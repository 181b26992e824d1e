#include "host_commands.h"

#include <algorithm>
#include <thread>

#include "text.h"

namespace zemcom::sim {
namespace {

// Commands of one kind get a line each for the first three, then one for every hundredth.
constexpr std::uint64_t kShowEveryCommand = 100;
// The longest a request that arrives during a paint turn is held back, below the request's own
// 5000 ms, so that a request from the drawing thread still gets its reply; and how soon after
// the reply the turn must end to show that it waited for the reply.
constexpr double kLongestHoldMs = 4000.0;
constexpr std::int64_t kTurnEndAfterReplyNs = 1'000'000'000;
constexpr auto kLook = std::chrono::microseconds(200);

}  // namespace

CommandServer::CommandServer(const Timeline& timeline, Report& report, const HostScript& script,
                             double framesPerSecond, double turnLimitMs,
                             const std::atomic<std::uint32_t>& currentFrame, PaintTurnState& turn)
    : timeline_(timeline),
      report_(report),
      script_(script),
      framesPerSecond_(framesPerSecond),
      holdLimitNs_(static_cast<std::int64_t>(std::min(turnLimitMs, kLongestHoldMs) * 1e6)),
      currentFrame_(currentFrame),
      turn_(turn) {}

CommandServer::~CommandServer() {
  if (thread_.joinable()) thread_.join();
}

void CommandServer::start() {
  thread_ = std::thread([this] { serve(); });
}

void CommandServer::join() {
  if (thread_.joinable()) thread_.join();
}

std::uint32_t CommandServer::answeredWithCode(std::uint32_t code) const {
  return code < answeredByCode_.size() ? answeredByCode_[code] : 0;
}

const ReplyRule* CommandServer::ruleFor(std::uint32_t code) const {
  for (const ReplyRule& rule : script_.replies) {
    if (!rule.code || *rule.code == code) return &rule;
  }
  return nullptr;
}

// A turn that ends while the request is held was drawn by another thread, and the request goes
// on at once: a sound companion's requests wait no longer than the rest of one turn. At high
// frame rates turns follow each other closely; only the one that was on counts.
bool CommandServer::holdDuringTurn(std::uint64_t turn) {
  const std::int64_t until = monotonicNanoseconds() + holdLimitNs_;
  while (turn_.stillOn(turn)) {
    if (monotonicNanoseconds() >= until) return true;
    std::this_thread::sleep_for(kLook);
  }
  return false;
}

// The request came during turn `turn`, which was still on when the hold ran out. If that turn
// ends right after the reply, it was waiting for it: the request came from the drawing thread.
void CommandServer::judgeHeldRequest(std::uint32_t code, std::uint64_t turn,
                                     std::int64_t repliedNs) {
  // The reply is handed in by the next HX_CommandHandler call; until it returns the command
  // thread cannot look, so the drawing thread's paint call tells when its turn ended.
  const std::int64_t until = repliedNs + kTurnEndAfterReplyNs;
  while (turn_.stillOn(turn) && monotonicNanoseconds() < until) std::this_thread::sleep_for(kLook);
  const std::int64_t ended = turn_.watchedEndNs();
  if (ended >= repliedNs && ended < until) {
    report_.ruleBroken(
        "request-from-drawing-thread",
        "%s came during a paint turn, and the turn ended only %.1f ms after the host's reply, "
        "though the reply was held back %.0f ms: the companion sent it from its drawing thread, "
        "which kept the host's drawing thread waiting for the reply",
        requestNameOfCode(code), millisecondsBetween(repliedNs, ended),
        static_cast<double>(holdLimitNs_) / 1e6);
  }
}

void CommandServer::serve() {
  CommandArea command{};
  ReplyArea reply{};
  bool held = false;
  std::uint64_t turn = 0;
  for (;;) {
    // Hands in the reply to the previous command (the first call hands in an empty one that
    // nobody waits for) and blocks until the next command or host end.
    const std::int64_t replied = monotonicNanoseconds();
    std::thread judge;
    if (held) {
      const std::uint32_t code = command.commandCode;
      judge = std::thread([this, code, turn, replied] { judgeHeldRequest(code, turn, replied); });
    }
    HX_CommandHandler(&command, 0, &reply);
    if (judge.joinable()) judge.join();
    if (hostEnding_.load()) return;  // host end returns the last command once more
    const std::int64_t arrived = monotonicNanoseconds();
    turn = turn_.number();
    held = turn_.stillOn(turn) && holdDuringTurn(turn);
    // A turn that outlasted the hold is watched from now: a turn that waits for this reply
    // cannot end before it.
    if (held) turn_.watch(turn);
    reply = answer(command);
    const std::int64_t answeredAt = monotonicNanoseconds();
    handling_.add(millisecondsBetween(arrived, answeredAt));
    lastCommandNs_.store(answeredAt);
    answeredSoFar_.fetch_add(1);
  }
}

ReplyArea CommandServer::answer(const CommandArea& command) {
  ReplyArea reply{};
  reply.replyResult = 1;
  const std::uint32_t code = command.commandCode;
  ++answered_;
  std::uint32_t ofThisKind = answered_;
  if (code < answeredByCode_.size()) ofThisKind = ++answeredByCode_[code];
  const bool show = worthShowing(ofThisKind, kShowEveryCommand);
  switch (code) {
    case ZEM_CMD_TARGET_ADD:
      answerTargetAdd(command, show, reply);
      break;
    case ZEM_CMD_GET_COORDINATES:
      answerCoordinates(command, show, reply);
      break;
    case ZEM_CMD_ROUTE_CALCULATE:
      answerRouteCalculate(show, reply);
      break;
    case ZEM_CMD_TARGET_CLEAR:
      targets_.clear();
      [[fallthrough]];
    default:
      if (show) {
        timeline_.event("command %u  %s (code %u) acknowledged", answered_, requestNameOfCode(code),
                        code);
      }
      break;
  }
  if (const ReplyRule* rule = ruleFor(code)) {
    reply.replyResult = rule->result;
    if (rule->x) reply.replyX = *rule->x;
    if (rule->y) reply.replyY = *rule->y;
    if (rule->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule->delayMs));
    if (show) {
      timeline_.event("command %u  answered as the script says: result %u, (%d,%d), after %u ms",
                      answered_, reply.replyResult, reply.replyX, reply.replyY, rule->delayMs);
    }
  }
  return reply;
}

// Both a target and a coordinate query name a screen point of a frame the host drew; the
// reply carries the map point under it in that frame's view.
MapPoint CommandServer::replyWithMapPoint(MapPoint screen, std::uint32_t frame,
                                          ReplyArea& reply) const {
  const MapPoint world = toWorld(viewOfFrame(frame, framesPerSecond_), screen);
  reply.replyX = world.x;
  reply.replyY = world.y;
  return world;
}

void CommandServer::answerTargetAdd(const CommandArea& command, bool show, ReplyArea& reply) {
  const SimTarget target = fromTargetRecord(command.commandTarget);
  const MapPoint world = replyWithMapPoint(target.screen, target.frame, reply);
  targets_.push_back(Target{toUtf8(target.name, 64), world});
  if (show) {
    timeline_.event(
        "command %u  PLUGIN_Target_Add: \"%s\", screen (%d,%d) of frame %u = map (%d,%d); "
        "route has %zu target(s)",
        answered_, targets_.back().name.c_str(), target.screen.x, target.screen.y, target.frame,
        world.x, world.y, targets_.size());
  }
}

void CommandServer::answerCoordinates(const CommandArea& command, bool show, ReplyArea& reply) {
  CoordinateQuery query;
  std::memcpy(&query, command.commandTarget.bytes, sizeof query);
  const MapPoint screen = queriedScreenPoint(query);
  const std::uint32_t frame = query.words[2];
  const MapPoint world = replyWithMapPoint(screen, frame, reply);
  if (show) {
    timeline_.event(
        "command %u  PLUGIN_GetCoordinates #%u: screen (%d,%d) of frame %u -> map "
        "(%d,%d)",
        answered_, query.words[3], screen.x, screen.y, frame, world.x, world.y);
  }
}

void CommandServer::answerRouteCalculate(bool show, ReplyArea& reply) {
  const MapPoint vehicle = viewOfFrame(currentFrame_.load(), framesPerSecond_).center;
  if (targets_.empty()) {
    reply.replyResult = 0;
    if (show) {
      timeline_.event("command %u  PLUGIN_Route_Calculate: no target to route to, result 0",
                      answered_);
    }
    return;
  }
  const Target& target = targets_.back();
  const std::int32_t metres = metresBetween(vehicle, target.world);
  reply.replyX = metres;
  reply.replyY = static_cast<std::int32_t>(targets_.size());
  if (show) {
    timeline_.event(
        "command %u  PLUGIN_Route_Calculate: %d m from the vehicle at map (%d,%d) to \"%s\"",
        answered_, metres, vehicle.x, vehicle.y, target.name.c_str());
  }
}

}  // namespace zemcom::sim
