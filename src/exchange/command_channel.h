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
// its reply: kAnswered when it came, kNotAnswered when it did not (a failed wait included). A
// request that was not answered withdraws its command signal.
std::int32_t sendCommand(Instance& instance, const TargetRecord* target,
                         const RouteOptionsRecord* options, const std::uint32_t* param,
                         std::uint32_t code);

std::int32_t targetClear(Instance& instance);
std::int32_t targetAdd(Instance& instance, const TargetRecord* target);
std::int32_t routeOptions(Instance& instance, const RouteOptionsRecord* options);
std::int32_t routeCalculate(Instance& instance);
std::int32_t routeShow(Instance& instance);
std::int32_t focusTo(Instance& instance, const TargetRecord* target, const std::uint32_t* param);
// Set monitoringActive (1 or 0) before sending, whatever the request's result.
std::int32_t monitoringActivated(Instance& instance);
std::int32_t monitoringStopped(Instance& instance);
// Sends the query in the first 16 bytes of the target, zeros behind it; then writes replyX and
// replyY as the block holds them to answer[0] and answer[1], whatever the result.
std::int32_t getCoordinates(Instance& instance, const CoordinateQuery& query, std::int32_t* answer);
std::int32_t shutDown(Instance& instance);
std::int32_t refreshMap(Instance& instance);

// A copy of commandTarget: the target of the most recent request that wrote one.
[[nodiscard]] TargetRecord currentTarget(Instance& instance);

// monitoringActive, 0 or 1.
[[nodiscard]] std::int32_t monitoringActive(Instance& instance);

// Host command thread. When the previous call of this process handed out a command, puts
// `reply` (the answer to it) into the ReplyArea, drops command signals given so far and releases
// the requester waiting for that reply; the first call of a process, and the first after a
// release by host end, release nobody and keep a pending command. Then waits without limit for
// the next command and copies the whole CommandArea to `nextCommand`. Host end releases one call
// of this process: the one that waits, or else the next (it returns at once). The call counts as
// running (HostCalls) throughout.
void serveCommands(Instance& instance, CommandArea& nextCommand, const ReplyArea& reply);

}  // namespace zemcom::commands
