/*
 * Takes one command at a time on a thread of its own, works out the reply and hands it in with the
 * next wait. Target and coordinate requests turn a screen point into a map point through the view
 * of the frame they name; added targets stay in a list, which route requests measure against and a
 * clear request empties. Of the fields that change while it runs, only the end flag and the last
 * command's time are atomic, so the counts, list and timings rely on join() before another thread
 * reads them.
 */
#include "host_commands.h"

#include "demo_text.h"

namespace zemcom::demo {
namespace {

// Commands of one kind get a line each for the first three, then one for every hundredth.
constexpr std::uint64_t kShowEveryCommand = 100;

}  // namespace

const char* requestNameOf(std::uint32_t code) {
  switch (code) {
    case ZEM_CMD_TARGET_CLEAR:
      return "PLUGIN_Target_Clear";
    case ZEM_CMD_TARGET_ADD:
      return "PLUGIN_Target_Add";
    case ZEM_CMD_ROUTE_OPTIONS:
      return "PLUGIN_Route_Options";
    case ZEM_CMD_ROUTE_CALCULATE:
      return "PLUGIN_Route_Calculate";
    case ZEM_CMD_ROUTE_SHOW:
      return "PLUGIN_Route_Show";
    case ZEM_CMD_FOCUS_TO:
      return "PLUGIN_Focus_To";
    case ZEM_CMD_MONITORING_ACTIVATED:
      return "PLUGIN_Monitoring_Activated";
    case ZEM_CMD_MONITORING_STOPPED:
      return "PLUGIN_Monitoring_Stopped";
    case ZEM_CMD_GET_COORDINATES:
      return "PLUGIN_GetCoordinates";
    case ZEM_CMD_SHUT_DOWN:
      return "PLUGIN_ShutDown";
    case ZEM_CMD_REFRESH_MAP:
      return "PLUGIN_RefreshMap";
    default:
      return "an unknown request";
  }
}

// Keeps references to the timeline and the frame counter, so both must outlive the thread.
CommandServer::CommandServer(const Timeline& timeline, double framesPerSecond,
                             const std::atomic<std::uint32_t>& currentFrame)
    : timeline_(timeline), framesPerSecond_(framesPerSecond), currentFrame_(currentFrame) {}

CommandServer::~CommandServer() {
  // Destroying a joinable thread would terminate the process. This blocks until serve() returns,
  // so the host end must already be under way.
  if (thread_.joinable()) thread_.join();
}

void CommandServer::start() {
  thread_ = std::thread([this] { serve(); });
}

void CommandServer::join() {
  if (thread_.joinable()) thread_.join();
}

std::uint32_t CommandServer::answeredWithCode(std::uint32_t code) const {
  // Codes past the table are counted in the total alone, so they give 0 here.
  return code < answeredByCode_.size() ? answeredByCode_[code] : 0;
}

void CommandServer::serve() {
  CommandArea command{};
  ReplyArea reply{};
  for (;;) {
    // Hands in the reply to the previous command (the first call hands in an empty one that
    // nobody waits for) and blocks until the next command or host end.
    HX_CommandHandler(&command, 0, &reply);
    // Checked before answering, so the repeated command is neither counted nor carried out twice.
    if (hostEnding_.load()) return;  // host end returns the last command once more
    // Timed around answer() alone, which keeps the wait for a command out of the samples.
    const std::int64_t arrived = monotonicNanoseconds();
    reply = answer(command);
    const std::int64_t answeredAt = monotonicNanoseconds();
    handling_.add(millisecondsBetween(arrived, answeredAt));
    lastCommandNs_.store(answeredAt);
  }
}

ReplyArea CommandServer::answer(const CommandArea& command) {
  ReplyArea reply{};
  // Success unless a route calculation finds no target and sets 0.
  reply.replyResult = 1;
  const std::uint32_t code = command.commandCode;
  ++answered_;
  std::uint32_t ofThisKind = answered_;
  // Codes from 16 up have no counter and go by the total: code 20 arriving as the seventh command
  // counts as number 7.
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
        timeline_.event("command %u  %s (code %u) acknowledged, result 1", answered_,
                        requestNameOf(code), code);
      }
      break;
  }
  return reply;
}

void CommandServer::answerTargetAdd(const CommandArea& command, bool show, ReplyArea& reply) {
  const DemoTarget target = fromTargetRecord(command.commandTarget);
  // Uses the view of the frame named in the record, not the current one, because the screen point
  // belongs to that frame. Later route requests need only the stored map point.
  const MapPoint world = toWorld(viewOfFrame(target.frame, framesPerSecond_), target.screen);
  targets_.push_back(Target{toUtf8(target.name, 64), world});
  reply.replyX = world.x;
  reply.replyY = world.y;
  if (show) {
    timeline_.event(
        "command %u  PLUGIN_Target_Add: \"%s\", screen (%d,%d) of frame %u = map (%d,%d); "
        "route has %zu target(s), result 1",
        answered_, targets_.back().name.c_str(), target.screen.x, target.screen.y, target.frame,
        world.x, world.y, targets_.size());
  }
}

void CommandServer::answerCoordinates(const CommandArea& command, bool show, ReplyArea& reply) {
  CoordinateQuery query;
  // This request carries its own layout in the target record's bytes; copying avoids reading them
  // through a pointer of another type.
  std::memcpy(&query, command.commandTarget.bytes, sizeof query);
  const MapPoint screen = queriedScreenPoint(query);
  const std::uint32_t frame = query.words[2];
  const MapPoint world = toWorld(viewOfFrame(frame, framesPerSecond_), screen);
  reply.replyX = world.x;
  reply.replyY = world.y;
  if (show) {
    timeline_.event(
        "command %u  PLUGIN_GetCoordinates #%u: screen (%d,%d) of frame %u -> map (%d,%d), "
        "result 1",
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
  // Measures to the target added last; earlier ones count only in replyY. After adding A, then B,
  // the distance is to B and replyY is 2.
  const Target& target = targets_.back();
  const std::int32_t metres = metresBetween(vehicle, target.world);
  reply.replyX = metres;
  reply.replyY = static_cast<std::int32_t>(targets_.size());
  if (show) {
    timeline_.event(
        "command %u  PLUGIN_Route_Calculate: %d m from the vehicle at map (%d,%d) to \"%s\", "
        "result 1",
        answered_, metres, vehicle.x, vehicle.y, target.name.c_str());
  }
}

}  // namespace zemcom::demo
