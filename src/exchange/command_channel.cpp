#include "exchange/command_channel.h"

#include <chrono>
#include <cstring>

#include "journal/event_point.h"
#include "platform/deadline.h"
#include "platform/kill_points.h"
#include "state/block_access.h"

namespace zemcom::commands {

namespace {

// Tags are even and never 0; a tag plus 1 marks its command as being written.
constexpr std::uint32_t kBeingWritten = 1U;

std::uint32_t takeTag(CommandTags& tags) {
  for (;;) {
    const std::uint32_t tag = tags.nextTag.fetch_add(2, std::memory_order_relaxed) + 2;
    if (tag != 0 && (tag & kBeingWritten) == 0) return tag;
  }
}

void readAnswer(const StatusBlock& block, std::int32_t* answer) {
  if (answer == nullptr) return;
  answer[0] = loadShared(block.replyArea.replyX);
  answer[1] = loadShared(block.replyArea.replyY);
}

// Waits for the reply to this request, at most kReplyTimeout in all. With tags, a release is
// this request's only when the reply names its tag: the reply is read between two reads of the
// tag, and since a reply is written before its tag and a host's first call marks the area as
// answering nothing before it writes it, a tag that is this request's on both sides vouches for
// what was read between. A release by a host that answers without tags answers whoever waits.
// Any other release is a late reply to another command: the request waits on for what remains.
bool awaitReply(Instance& instance, CommandTags* tags, std::uint32_t tag, std::int32_t* answer) {
  const platform::Deadline deadline(kReplyTimeout);
  const StatusBlock& block = instance.block();
  for (;;) {
    const auto remaining = std::chrono::ceil<platform::Milliseconds>(deadline.remaining());
    if (instance.handlerFinishEvent().wait(remaining) != platform::WaitResult::signalled) {
      return false;
    }
    const std::uint32_t before =
        tags != nullptr ? tags->replyTag.load(std::memory_order_acquire) : 0;
    readAnswer(block, answer);
    if (tags == nullptr) return true;
    if (before == tag && tags->replyTag.load(std::memory_order_acquire) == tag) return true;
    if (tags->taggedHost.load(std::memory_order_acquire) == 0) return true;
  }
}

// A host that answered with tags and has died since is forgotten, so that a host of another
// build, which writes no tags, is answered again.
void forgetDeadTaggedHost(CommandTags& tags) {
  std::uint32_t host = tags.taggedHost.load(std::memory_order_acquire);
  if (host != 0 && !platform::processExists(host)) {
    tags.taggedHost.compare_exchange_strong(host, 0, std::memory_order_acq_rel);
  }
}

}  // namespace

std::int32_t sendCommand(Instance& instance, const TargetRecord* target,
                         const RouteOptionsRecord* options, const std::uint32_t* param,
                         std::uint32_t code, std::int32_t* answer) {
  CommandArea& area = instance.block().commandArea;
  CommandTags* tags = instance.commandTags();
  std::uint32_t tag = 0;
  if (tags != nullptr) {
    // A release left from an earlier reply goes before the command is written: a host that
    // serves this command at once (woken by a signal that a killed requester left) answers
    // after this point.
    instance.handlerFinishEvent().reset();
    tag = takeTag(*tags);
    tags->requestTag.store(tag | kBeingWritten, std::memory_order_release);
  }
  storeShared(area.commandCode, code);
  if (target != nullptr) copyShared(&area.commandTarget, target, sizeof(TargetRecord));
  if (options != nullptr) copyShared(&area.routeOptions, options, sizeof(RouteOptionsRecord));
  if (param != nullptr) storeShared(area.commandParam, *param);
  // Release: a host that reads this tag reads the command written before it.
  if (tags != nullptr) tags->requestTag.store(tag, std::memory_order_release);
  ZEMCOM_KILL_POINT(requestWritten);
  // Without tags, a release left from an earlier reply (the host's first call, or a reply that
  // came after its requester gave up) must not end this request: it goes now.
  if (tags == nullptr) instance.handlerFinishEvent().reset();
  ZEMCOM_KILL_POINT(requestFinishDropped);
  const auto journalled = static_cast<std::int32_t>(code);
  ZEMCOM_EVENT(instance, commandSent, 0, journalled, 0);
  const std::int64_t sent = instance.journal().startTime();
  instance.handlerStartEvent().set();
  ZEMCOM_KILL_POINT(requestSignalled);
  const bool answered = awaitReply(instance, tags, tag, answer);
  ZEMCOM_KILL_POINT(requestWaited);
  if (answered) {
    ZEMCOM_EVENT(instance, commandAnswered, 0, journalled, journal::Journal::since(sent));
    return kAnswered;
  }
  ZEMCOM_EVENT(instance, commandTimedOut, 0, journalled, journal::Journal::since(sent));
  // Nobody took the command: it is withdrawn, so that a host that starts later does not serve
  // it as pending and answer a request that has given up.
  instance.handlerStartEvent().reset();
  if (tags != nullptr) forgetDeadTaggedHost(*tags);
  // Unanswered, the answer words hold what the last reply written left.
  readAnswer(instance.block(), answer);
  return kNotAnswered;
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
  return sendCommand(instance, &area, nullptr, nullptr, ZEM_CMD_GET_COORDINATES, answer);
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

namespace {

// Whether `command` is what the area held when the host received the command tagged `tag`.
bool receivedAlready(const CommandTags& tags, std::uint32_t tag, const CommandArea& command) {
  if (tags.servedTag.load(std::memory_order_acquire) != tag) return false;
  CommandArea served;
  copyShared(&served, &tags.servedArea, sizeof served);
  return std::memcmp(&served, &command, sizeof served) == 0;
}

// Takes the command that woke the command service into `nextCommand`; its tag (0 without
// tags) in `tag`. False when the signal was not a command: with tags, the command is read
// between two reads of its tag, and a signal whose command is still being written, or was
// received already (a host end, or a request that a killed process left behind), is none; the
// command's own signal comes after it.
bool takeCommand(Instance& instance, CommandArea& nextCommand, std::uint32_t& tag) {
  const CommandTags* tags = instance.commandTags();
  const CommandArea& area = instance.block().commandArea;
  if (tags == nullptr) {
    copyShared(&nextCommand, &area, sizeof(CommandArea));
    tag = 0;
    return true;
  }
  tag = tags->requestTag.load(std::memory_order_acquire);
  copyShared(&nextCommand, &area, sizeof(CommandArea));
  if ((tag & kBeingWritten) != 0 || tags->requestTag.load(std::memory_order_acquire) != tag) {
    return false;
  }
  // A peer of another build writes no tags: a new command of its own shows in the area, and
  // once one of its commands was received, every signal with that tag is its next one (it may
  // repeat the command before it).
  return tags->servedUntagged.load(std::memory_order_acquire) != 0 ||
         !receivedAlready(*tags, tag, nextCommand);
}

}  // namespace

void serveCommands(Instance& instance, CommandArea& nextCommand, const ReplyArea& reply) {
  const auto running = instance.hostCalls().commandServiceCall();
  CommandServiceState& service = instance.commandService();
  CommandTags* tags = instance.commandTags();
  StatusBlock& block = instance.block();
  if (tags != nullptr) {
    // Written when it changes only: the word shares its line with the tags a request writes.
    const std::uint32_t self = service.processId();
    if (tags->taggedHost.load(std::memory_order_relaxed) != self) {
      tags->taggedHost.store(self, std::memory_order_release);
    }
  }
  if (service.awaitingReply()) {
    copyShared(&block.replyArea, &reply, sizeof(ReplyArea));
    // Release: a requester that reads the tag reads the reply written before it.
    if (tags != nullptr) tags->replyTag.store(service.answering(), std::memory_order_release);
    ZEMCOM_KILL_POINT(handlerReplyWritten);
    // Without tags a pending command signal cannot be told from a stale one, so command
    // signals go, before the requester is released: a companion that sends its next request
    // the moment it has its reply signals after this point, so that request is kept. With
    // tags every signal is looked at, and none is dropped.
    if (tags == nullptr) instance.handlerStartEvent().reset();
    ZEMCOM_KILL_POINT(handlerStartsDropped);
    ZEMCOM_EVENT(instance, commandReplied, 0,
                 static_cast<std::int32_t>(loadShared(block.commandArea.commandCode)),
                 reply.replyResult);
    instance.handlerFinishEvent().set();
    ZEMCOM_KILL_POINT(handlerReleased);
  } else {
    // The first call of a process (a host that starts, or restarts after a crash) has no
    // command to answer: it writes its reply, which a request that times out reads replyX and
    // replyY from, and releases nobody. With tags, the area says first that it answers no
    // command, so that a requester released just before never takes this reply for its own.
    if (tags != nullptr) tags->replyTag.store(0, std::memory_order_release);
    copyShared(&block.replyArea, &reply, sizeof(ReplyArea));
  }
  service.setAwaitingReply(false);
  const std::int64_t waitStart = instance.journal().startTime();
  std::uint32_t tag = 0;
  for (;;) {
    // Host end releases this process's command service once: the call that waits when it
    // comes or, when none waits (the thread is between two calls), the next one. So a command
    // thread always sees its host's end, whenever that comes.
    if (service.takeHostEnd()) {
      copyShared(&nextCommand, &block.commandArea, sizeof(CommandArea));
      return;
    }
    if (instance.handlerStartEvent().wait(kCommandWaitRenewal) == platform::WaitResult::signalled &&
        takeCommand(instance, nextCommand, tag)) {
      break;
    }
  }
  ZEMCOM_KILL_POINT(handlerWoken);
  ZEMCOM_KILL_POINT(handlerCopied);
  // Released by host end (with whatever the area holds), this call has no command to answer.
  const bool command = !service.takeHostEnd();
  service.setAwaitingReply(command);
  if (!command) return;
  if (tags != nullptr) {
    // A tag that did not move on since the command received before (or was never taken) is
    // no request's own: its requester writes no tags.
    const bool untagged = tag == 0 || tag == tags->servedTag.load(std::memory_order_relaxed);
    tags->servedUntagged.store(untagged ? 1 : 0, std::memory_order_relaxed);
    tags->servedTag.store(tag, std::memory_order_release);
    copyShared(&tags->servedArea, &nextCommand, sizeof(CommandArea));
  }
  service.setAnswering(tag);
  ZEMCOM_EVENT(instance, commandReceived, 0, static_cast<std::int32_t>(nextCommand.commandCode),
               journal::Journal::since(waitStart));
}

}  // namespace zemcom::commands
