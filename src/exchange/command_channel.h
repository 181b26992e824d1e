// The command channel: the companion's requests to the host and the host's replies. One
// command travels at a time; the library carries codes, records and replies without giving
// them a meaning. The command is written before handlerStartEvent is signalled, the reply
// before handlerFinishEvent.
#pragma once

#include <zemcom/zemcom.h>

#include <cstdint>

#include "platform/platform.h"
#include "state/instance.h"

namespace zemcom::commands {

inline constexpr platform::Milliseconds kReplyTimeout{5000};
// The host's wait for a command has no limit; it is made of timed waits of this length.
inline constexpr platform::Milliseconds kCommandWaitRenewal{6222};

// Request results.
inline constexpr std::int32_t kAnswered = 1;
inline constexpr std::int32_t kNotAnswered = 0;

// Writes the code and each given record into the CommandArea (a null pointer leaves its field
// as an earlier request left it), wakes the host's command thread and waits up to 5000 ms for
// the reply to this command: kAnswered when it came, kNotAnswered when it did not (a failed
// wait included). With the command tags, only the reply that names this command's tag answers
// it; a late reply to another command does not. A request that was not answered withdraws its
// command signal. `answer`, when given, receives replyX and replyY: of this command's reply
// when answered, else as the last reply written left them.
std::int32_t sendCommand(Instance& instance, const TargetRecord* target,
                         const RouteOptionsRecord* options, const std::uint32_t* param,
                         std::uint32_t code, std::int32_t* answer = nullptr);

std::int32_t targetClear(Instance& instance);
std::int32_t targetAdd(Instance& instance, const TargetRecord* target);
std::int32_t routeOptions(Instance& instance, const RouteOptionsRecord* options);
std::int32_t routeCalculate(Instance& instance);
std::int32_t routeShow(Instance& instance);
std::int32_t focusTo(Instance& instance, const TargetRecord* target, const std::uint32_t* param);
// Set monitoringActive (1 or 0) before sending, whatever the request's result.
std::int32_t monitoringActivated(Instance& instance);
std::int32_t monitoringStopped(Instance& instance);
// Sends the query in the first 16 bytes of the target, zeros behind it, and writes replyX and
// replyY to answer[0] and answer[1], whatever the result: its own reply's when answered, else
// those of the last reply written.
std::int32_t getCoordinates(Instance& instance, const CoordinateQuery& query, std::int32_t* answer);
std::int32_t shutDown(Instance& instance);
std::int32_t refreshMap(Instance& instance);

// A copy of commandTarget: the target of the most recent request that wrote one.
[[nodiscard]] TargetRecord currentTarget(Instance& instance);

// monitoringActive, 0 or 1.
[[nodiscard]] std::int32_t monitoringActive(Instance& instance);

// Host command thread. When the previous call of this process handed out a command, puts
// `reply` (the answer to it) into the ReplyArea and releases the requester waiting for that
// reply; without the command tags it drops command signals given so far before that. The first
// call of a process, and the first after a release by host end, write the reply but release
// nobody and keep a pending command. Then waits without limit for the next command and copies
// the whole CommandArea to `nextCommand`; with tags, a signal whose command was received
// already, or is still being written, does not end the wait. Host end releases one call of this
// process: the one that waits, or else the next (it returns at once). The call counts as running
// (HostCalls) throughout.
void serveCommands(Instance& instance, CommandArea& nextCommand, const ReplyArea& reply);

}  // namespace zemcom::commands
