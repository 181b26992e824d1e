// Exported entry points: the command channel.
#include <zemcom/zemcom.h>

#include "exchange/command_channel.h"
#include "exchange/export_support.h"
#include "exchange/participant_roles.h"

using zemcom::Instance;
using zemcom::withInstance;
namespace commands = zemcom::commands;

namespace {

// A request: the companion's part, taken by its first one.
template <typename Action>
std::int32_t request(Action action) noexcept {
  // The 0 covers both a process without an instance and an action that threw. It equals
  // kNotAnswered, so the caller sees either case as a request that got no reply.
  return withInstance(0, [&](Instance& i) {
    // Comes before the action, so the role is already taken when the command is written and the
    // host is woken.
    zemcom::roles::takeCompanionRole(i);
    return action(i);
  });
}

}  // namespace

extern "C" {

ZEM_API int32_t ZEM_CALL PLUGIN_Target_Clear(void) {
  return request([](Instance& i) { return commands::targetClear(i); });
}

ZEM_API int32_t ZEM_CALL PLUGIN_Target_Add(const TargetRecord* target) {
  return request([&](Instance& i) { return commands::targetAdd(i, target); });
}

ZEM_API int32_t ZEM_CALL PLUGIN_Route_Options(const RouteOptionsRecord* options) {
  return request([&](Instance& i) { return commands::routeOptions(i, options); });
}

ZEM_API int32_t ZEM_CALL PLUGIN_Route_Calculate(void) {
  return request([](Instance& i) { return commands::routeCalculate(i); });
}

ZEM_API int32_t ZEM_CALL PLUGIN_Route_Show(void) {
  return request([](Instance& i) { return commands::routeShow(i); });
}

ZEM_API int32_t ZEM_CALL PLUGIN_Focus_To(const TargetRecord* target, const uint32_t* param) {
  return request([&](Instance& i) { return commands::focusTo(i, target, param); });
}

// A result of 0 does not mean that the flag stayed as it was: after a request that timed out,
// HX_IsTarvexActivated still gives 1.
ZEM_API int32_t ZEM_CALL PLUGIN_Monitoring_Activated(void) {
  return request([](Instance& i) { return commands::monitoringActivated(i); });
}

ZEM_API int32_t ZEM_CALL PLUGIN_Monitoring_Stopped(void) {
  return request([](Instance& i) { return commands::monitoringStopped(i); });
}

// On 0 the answer may hold an earlier reply's values, or be untouched when there was no instance,
// so use it only after a 1.
ZEM_API int32_t ZEM_CALL PLUGIN_GetCoordinates(const CoordinateQuery* query, int32_t* answer) {
  return request([&](Instance& i) { return commands::getCoordinates(i, *query, answer); });
}

ZEM_API int32_t ZEM_CALL PLUGIN_ShutDown(void) {
  return request([](Instance& i) { return commands::shutDown(i); });
}

ZEM_API int32_t ZEM_CALL PLUGIN_RefreshMap(void) {
  return request([](Instance& i) { return commands::refreshMap(i); });
}

// Bypasses request(): reading the target sends no command, waits for no reply and does not take
// the companion's role.
ZEM_API TargetRecord ZEM_CALL PLUGIN_Get_Target(void) {
  return withInstance(TargetRecord{}, [](Instance& i) { return commands::currentTarget(i); });
}

ZEM_API int32_t ZEM_CALL HX_IsTarvexActivated(void) {
  return withInstance(0, [](Instance& i) { return commands::monitoringActive(i); });
}

// Called in a loop by the host: each call delivers the reply to the command that the previous call
// handed out, then blocks until the next one. A return does not prove that a command came, since
// host end also releases the call.
ZEM_API void ZEM_CALL HX_CommandHandler(CommandArea* nextCommand, uint32_t /*ignored*/,
                                        const ReplyArea* reply) {
  withInstance([&](Instance& i) { commands::serveCommands(i, *nextCommand, *reply); });
}

}  // extern "C"
