// Exported entry points: host start and stop, host notices.
#include <zemcom/zemcom.h>

#include "exchange/export_support.h"
#include "exchange/host_lifecycle.h"
#include "exchange/host_notices.h"
#include "exchange/participant_roles.h"

using zemcom::Instance;
using zemcom::withInstance;
namespace notices = zemcom::notices;

extern "C" {

// The host's role is taken before the launcher runs, which records its start in this process's
// slot, and given up once host end has released everybody.
ZEM_API void ZEM_CALL HX_Init_V01(void) {
  withInstance([](Instance& i) {
    zemcom::roles::takeHostRole(i);
    zemcom::host::init(i);
  });
}

ZEM_API void ZEM_CALL HX_Exit_V01(void) {
  withInstance([](Instance& i) {
    zemcom::host::exit(i);
    zemcom::roles::dropHostRole(i);
  });
}

ZEM_API void ZEM_CALL HX_Notify_Click_V02(const ClickRecord* record, const int32_t* x,
                                          const int32_t* y) {
  withInstance([&](Instance& i) { notices::notifyClick(i, *record, *x, *y); });
}

ZEM_API void ZEM_CALL HX_Notify_Click_POS_V02(int32_t x, int32_t y) {
  withInstance([&](Instance& i) { notices::notifyClickPosition(i, x, y); });
}

ZEM_API void ZEM_CALL HX_ShowGreenState(uint32_t on) {
  withInstance([&](Instance& i) { notices::showGreenState(i, on); });
}

ZEM_API void ZEM_CALL HX_SetPosition(PositionRecord position) {
  withInstance([&](Instance& i) { notices::setPosition(i, position); });
}

}  // extern "C"
