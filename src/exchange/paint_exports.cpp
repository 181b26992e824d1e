// Exported entry points: the paint handshake.
#include <zemcom/zemcom.h>

#include "exchange/export_support.h"
#include "exchange/paint_handshake.h"
#include "exchange/participant_roles.h"

using zemcom::AccessWords;
using zemcom::Instance;
using zemcom::withInstance;
namespace paint = zemcom::paint;

extern "C" {

ZEM_API void ZEM_CALL HX_StartExternalPaintNow_V01(const PaintInfo* paintInfo) {
  withInstance([&](Instance& i) { paint::hostPaint(i, paintInfo); });
}

// `snapshot` is the caller's result storage itself (named return value), so it is written
// only by the copy at the end of the call.
ZEM_API StatusBlock ZEM_CALL TARVEX_PaintFinishedGiveNext_V01(uint32_t access1, uint32_t access2,
                                                              uint32_t access3, int32_t* counter) {
  StatusBlock snapshot;
  withInstance([&](Instance& i) {
    zemcom::roles::takeCompanionRole(i);
    const zemcom::roles::PaintCallScope waiting(i);
    paint::companionPaintFinishedGiveNext(i, AccessWords{access1, access2, access3}, counter,
                                          snapshot);
  });
  return snapshot;
}

ZEM_API uint8_t ZEM_CALL TARVEX_PaintAllowed_V01(int32_t counter) {
  return withInstance(std::uint8_t{0}, [&](Instance& i) {
    return static_cast<std::uint8_t>(paint::paintAllowed(i, counter) ? 1 : 0);
  });
}

ZEM_API uint8_t ZEM_CALL TARVEX_IsHXRunning_V01(void) {
  return withInstance(std::uint8_t{0}, [](Instance& i) { return paint::hostRunning(i); });
}

}  // extern "C"
