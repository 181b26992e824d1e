#include "exchange/command_channel.h"

#include <cstring>

#include "journal/event_point.h"
#include "platform/kill_points.h"
#include "state/block_access.h"

namespace zemcom::commands {

std::int32_t sendCommand(Instance& instance, const TargetRecord* target,
                         const RouteOptionsRecord* options, const std::uint32_t* param,
                         std::uint32_t code) {
  CommandArea& area = instance.block().commandArea;
  storeShared(area.commandCode, code);
  if (target != nullptr) copyShared(&area.commandTarget, target, sizeof(TargetRecord));
  if (options != nullptr) copyShared(&area.routeOptions, options, sizeof(RouteOptionsRecord));
  if (param != nullptr) storeShared(area.commandParam, *param);
  ZEMCOM_KILL_POINT(requestWritten);
  // A release left from an earlier reply (the host's first call, or a reply that came after its
  // requester gave up) must not end this request.
  instance.handlerFinishEvent().reset();
  ZEMCOM_KILL_POINT(requestFinishDropped);
  const auto journalled = static_cast<std::int32_t>(code);
  ZEMCOM_EVENT(instance, commandSent, 0, journalled, 0);
  const std::int64_t sent = instance.journal().startTime();
  instance.handlerStartEvent().set();
  ZEMCOM_KILL_POINT(requestSignalled);
  const bool answered =
      instance.handlerFinishEvent().wait(kReplyTimeout) == platform::WaitResult::signalled;
  ZEMCOM_KILL_POINT(requestWaited);
  if (answered) {
    ZEMCOM_EVENT(instance, commandAnswered, 0, journalled, journal::Journal::since(sent));
  } else {
    ZEMCOM_EVENT(instance, commandTimedOut, 0, journalled, journal::Journal::since(sent));
  }
  if (!answered) {
    // Nobody took the command: it is withdrawn, so that a host that starts later does not serve
    // it as pending and answer a request that has given up.
    instance.handlerStartEvent().reset();
  }
  return answered ? kAnswered : kNotAnswered;
}

std::int32_t targetClear(Instance& instance) {
  return sendCommand(instance, nullptr, nullptr, nullptr, ZEM_CMD_TARGET_CLEAR);
}

std::int32_t targetAdd(Instance& instance, const TargetRecord* target) {
  return sendCommand(instance, target, nullptr, nullptr, ZEM_CMD_TARGET_ADD);
}

std::int32_t routeOptions(Instance& instance, const RouteOptionsRecord* options) {
  return sendCommand(instance, nullptr, options, nullptr, ZEM_CMD_ROUTE_OPTIONS);
}

std::int32_t routeCalculate(Instance& instance) {
  return sendCommand(instance, nullptr, nullptr, nullptr, ZEM_CMD_ROUTE_CALCULATE);
}

std::int32_t routeShow(Instance& instance) {
  return sendCommand(instance, nullptr, nullptr, nullptr, ZEM_CMD_ROUTE_SHOW);
}

std::int32_t focusTo(Instance& instance, const TargetRecord* target, const std::uint32_t* param) {
  return sendCommand(instance, target, nullptr, param, ZEM_CMD_FOCUS_TO);
}

std::int32_t monitoringActivated(Instance& instance) {
  storeShared(instance.block().monitoringActive, std::uint8_t{1});
  return sendCommand(instance, nullptr, nullptr, nullptr, ZEM_CMD_MONITORING_ACTIVATED);
}

std::int32_t monitoringStopped(Instance& instance) {
  storeShared(instance.block().monitoringActive, std::uint8_t{0});
  return sendCommand(instance, nullptr, nullptr, nullptr, ZEM_CMD_MONITORING_STOPPED);
}

std::int32_t getCoordinates(Instance& instance, const CoordinateQuery& query,
                            std::int32_t* answer) {
  TargetRecord area{};
  std::memcpy(area.bytes, &query, sizeof query);
  const std::int32_t result =
      sendCommand(instance, &area, nullptr, nullptr, ZEM_CMD_GET_COORDINATES);
  const ReplyArea& reply = instance.block().replyArea;
  answer[0] = loadShared(reply.replyX);
  answer[1] = loadShared(reply.replyY);
  return result;
}

std::int32_t shutDown(Instance& instance) {
  return sendCommand(instance, nullptr, nullptr, nullptr, ZEM_CMD_SHUT_DOWN);
}

std::int32_t refreshMap(Instance& instance) {
  return sendCommand(instance, nullptr, nullptr, nullptr, ZEM_CMD_REFRESH_MAP);
}

TargetRecord currentTarget(Instance& instance) {
  TargetRecord target;
  copyShared(&target, &instance.block().commandArea.commandTarget, sizeof target);
  return target;
}

std::int32_t monitoringActive(Instance& instance) {
  return loadShared(instance.block().monitoringActive);
}

void serveCommands(Instance& instance, CommandArea& nextCommand, const ReplyArea& reply) {
  const auto running = instance.hostCalls().commandServiceCall();
  CommandServiceState& service = instance.commandService();
  // Only a call that follows a command this process received answers it. The first call of a
  // process (a host that starts, or restarts after a crash) has no command to answer: it
  // releases nobody, and a command that is pending is served, since it is the newest and
  // nobody else will serve it.
  if (service.awaitingReply()) {
    copyShared(&instance.block().replyArea, &reply, sizeof(ReplyArea));
    ZEMCOM_KILL_POINT(handlerReplyWritten);
    // Command signals go before the requester is released: a companion that sends its next
    // request the moment it has its reply signals after this point, so that request is kept.
    instance.handlerStartEvent().reset();
    ZEMCOM_KILL_POINT(handlerStartsDropped);
    ZEMCOM_EVENT(instance, commandReplied, 0,
                 static_cast<std::int32_t>(loadShared(instance.block().commandArea.commandCode)),
                 reply.replyResult);
    instance.handlerFinishEvent().set();
    ZEMCOM_KILL_POINT(handlerReleased);
  }
  service.setAwaitingReply(false);
  const std::int64_t waitStart = instance.journal().startTime();
  for (;;) {
    // Host end releases this process's command service once: the call that waits when it
    // comes or, when none waits (the thread is between two calls), the next one. So a command
    // thread always sees its host's end, whenever that comes.
    if (service.takeHostEnd()) {
      copyShared(&nextCommand, &instance.block().commandArea, sizeof(CommandArea));
      return;
    }
    if (instance.handlerStartEvent().wait(kCommandWaitRenewal) == platform::WaitResult::signalled) {
      break;
    }
  }
  ZEMCOM_KILL_POINT(handlerWoken);
  copyShared(&nextCommand, &instance.block().commandArea, sizeof(CommandArea));
  ZEMCOM_KILL_POINT(handlerCopied);
  // Released by host end (with whatever the area holds), this call has no command to answer.
  const bool command = !service.takeHostEnd();
  service.setAwaitingReply(command);
  if (command) {
    ZEMCOM_EVENT(instance, commandReceived, 0, static_cast<std::int32_t>(nextCommand.commandCode),
                 journal::Journal::since(waitStart));
  }
}

}  // namespace zemcom::commands
