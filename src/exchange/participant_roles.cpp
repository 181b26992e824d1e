/*
 * Claims a role through participation() and turns its answer into a journal event and, on request,
 * a diagnostic line; at host end it wakes the companions counted in their paint call.
 */
#include "exchange/participant_roles.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exchange/paint_events.h"
#include "journal/event_codes.h"
#include "journal/event_point.h"

namespace zemcom::roles {
namespace {

bool debugRequested() {
  const char* debug = std::getenv("ZEMCOM_DEBUG");  // NOLINT(concurrency-mt-unsafe)
  // Unset, empty and exactly "0" mean off; other text, even "00" or "false", means on.
  return debug != nullptr && debug[0] != '\0' && std::string_view(debug) != "0";
}

}  // namespace

void take(Instance& instance, std::uint32_t role) {
  const auto others = instance.participation().takeRole(role);
  if (!others) return;
  const bool host = role == participants::kHostRole;
  ZEMCOM_EVENT(instance, roleTaken, 0,
               host ? journal::codes::kHostRole : journal::codes::kCompanionRole, others->count);
  // The count comes first, so the environment is read only when another process holds the role.
  if (others->count > 0 && debugRequested()) {
    platform::writeDiagnostic(std::string("zemcom: a second ") + (host ? "host" : "companion") +
                              ": process " + std::to_string(platform::currentProcessId()) +
                              " takes part beside process " + std::to_string(others->firstId) +
                              (others->count > 1 ? " and others" : "") + "\n");
  }
}

void releaseWaitingCompanions(Instance& instance) {
  // A count of 0 still gives one wake-up, 3 gives three.
  const std::uint32_t waiting =
      std::max<std::uint32_t>(1, instance.participation().companionsInPaintCall());
  for (std::uint32_t i = 0; i < waiting; ++i) wakeCompanion(instance);
}

}  // namespace zemcom::roles
